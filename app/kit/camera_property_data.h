// A camera setting's stored state (one blob of the "camera_properties" query) as the pages show
// it: key, label, settable flag, value with its label, and the offered choices. Pure and free of
// Qt (the fuzz target links it alone); any thread. Texts stay UTF-8, byte for byte as stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::kit {

struct CameraPropertyChoice {
    std::string value;
    std::string label; // its value when the blob has no label
};

struct CameraPropertyView {
    std::string key;
    std::string label; // the key when the blob has no label
    bool settable = false;
    std::string value;
    std::string valueLabel;                    // the label of the last choice with this value, else the value
    std::vector<CameraPropertyChoice> choices; // choices without a value are left out
};

// Nothing for a blob that does not verify as a CameraPropertyState or has no key.
std::optional<CameraPropertyView> decodeCameraProperty(std::string_view blob);

} // namespace zq::kit
