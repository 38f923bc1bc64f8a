// Camera property decode (pure; any thread): the core's verified reader, as plain texts.
#include "kit/camera_property_data.h"

#include "messages/camera_property_state.h"

namespace zq::kit {

std::optional<CameraPropertyView> decodeCameraProperty(std::string_view blob)
{
    const auto state = zq::readCameraPropertyState(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    if (!state)
        return std::nullopt;
    CameraPropertyView view;
    view.key = std::string(state->setting.view());
    view.label = std::string(state->label.view());
    view.settable = state->settable;
    view.value = std::string(state->value.view());
    view.valueLabel = view.value;
    view.choices.reserve(state->choices.size());
    for (const auto& choice : state->choices) {
        view.choices.push_back({std::string(choice.value.view()), std::string(choice.text.view())});
        // An absent value and an empty one are the same here: both match a choice of "".
        if (view.choices.back().value == view.value)
            view.valueLabel = view.choices.back().label;
    }
    return view;
}

} // namespace zq::kit
