// Arbitrary bytes as a stored camera setting: the decode must refuse what does not verify and
// read what it accepts without leaving the blob.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/camera_property_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto view = zq::kit::decodeCameraProperty(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!view)
        return 0;
    volatile size_t sink = view->key.size() + view->label.size() + view->value.size() + view->valueLabel.size();
    for (const auto& choice : view->choices)
        sink = sink + choice.value.size() + choice.label.size();
    (void)sink;
    return 0;
}
