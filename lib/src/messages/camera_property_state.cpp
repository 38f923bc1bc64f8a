// Writing and reading camera property state blobs. Stateless; any thread.
#include "messages/camera_property_state.h"

#include "camera_property_state_generated.h"
#include "messages/message_verify.h"

namespace zq {

namespace {

using Fbb = flatbuffers::FlatBufferBuilder;
using StringOffset = flatbuffers::Offset<flatbuffers::String>;

// Absent (offset 0) for empty text, so that it reads back as absent.
StringOffset optionalText(Fbb& fbb, const String& s)
{
    // An empty string gives a null offset, and the builder's add_ calls skip null offsets, so the
    // field is left out of the blob.
    return s.empty() ? StringOffset() : fbb.CreateString(s.data(), s.size());
}

// An absent field arrives as null and reads back as an empty String.
String textOf(const flatbuffers::String* s)
{
    return s ? String(s->string_view()) : String();
}

} // namespace

Bytes encodeCameraPropertyState(const CameraPropertyStateData& state)
{
    Fbb fbb(1024);
    // All strings are created before the table builder starts, because a flatbuffers table must be
    // finished before another object is built in the same buffer.
    const StringOffset camera = optionalText(fbb, state.camera);
    const StringOffset setting = optionalText(fbb, state.setting);
    const StringOffset label = optionalText(fbb, state.label);
    const StringOffset value = optionalText(fbb, state.value);
    // A default offset is 0, so add_choices below leaves the field out when there are no choices.
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<CameraPropertyChoice>>> choices;
    if (!state.choices.empty()) {
        std::vector<flatbuffers::Offset<CameraPropertyChoice>> offsets;
        offsets.reserve(state.choices.size());
        for (const CameraPropertyChoiceData& choice : state.choices) {
            // These strings are made before this choice's builder opens, for the same reason as
            // above.
            const StringOffset choiceValue = optionalText(fbb, choice.value);
            const StringOffset choiceLabel = optionalText(fbb, choice.label);
            CameraPropertyChoiceBuilder b(fbb);
            if (choice.raw)
                b.add_raw(*choice.raw);
            b.add_label(choiceLabel);
            b.add_value(choiceValue);
            offsets.push_back(b.Finish());
        }
        choices = fbb.CreateVector(offsets);
    }
    CameraPropertyStateBuilder b(fbb);
    b.add_choices(choices);
    b.add_value(value);
    b.add_label(label);
    b.add_setting(setting);
    b.add_camera(camera);
    b.add_exposure(state.exposure);
    b.add_settable(state.settable);
    fbb.Finish(b.Finish());
    // The builder owns its buffer and dies on return, so the finished bytes are copied out.
    return Bytes(fbb.GetBufferPointer(), fbb.GetSize());
}

std::optional<CameraPropertyView> readCameraPropertyState(std::span<const uint8_t> blob)
{
    // A misaligned blob is copied here, so verifyMessageRoot's 8-byte alignment check passes.
    const AlignedMessage message(blob);
    const CameraPropertyState* state = verifyMessageRoot<CameraPropertyState>(message.data(), message.size());
    if (!state || !state->setting())
        return std::nullopt;
    CameraPropertyView view;
    view.camera = textOf(state->camera());
    view.setting = textOf(state->setting());
    view.label = state->label() ? textOf(state->label()) : view.setting;
    view.settable = state->settable();
    view.exposure = state->exposure();
    view.value = textOf(state->value());
    // Starts as the raw key; a matching choice below replaces it with that choice's text.
    view.valueText = view.value;
    if (const auto* choices = state->choices()) {
        view.choices.reserve(choices->size());
        for (const CameraPropertyChoice* choice : *choices) {
            if (!choice->value())
                continue;
            CameraPropertyChoiceView item;
            item.value = textOf(choice->value());
            item.text = choice->label() ? textOf(choice->label()) : item.value;
            item.raw = choice->raw();
            // Later matches overwrite earlier ones. For value "iso100" and the choice ("iso100",
            // "ISO 100"), valueText becomes "ISO 100".
            if (state->value() && item.value.view() == state->value()->string_view())
                view.valueText = item.text;
            view.choices.push_back(std::move(item));
        }
    }
    return view;
}

} // namespace zq
