// The stored state of one camera setting (one blob per camera and setting): the writer the camera
// engine uses, and the reader that turns a blob into what the window shows. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"

namespace zq {

struct CameraPropertyChoiceData {
    String value;                // the value's key; empty is not written
    String label;                // as a person reads it; empty is not written
    std::optional<uint64_t> raw; // the camera's own code, when the driver gives one (0 included)
};

struct CameraPropertyStateData {
    String camera;  // camera uuid
    String setting; // setting-kind key
    String label;   // the setting kind's display label
    bool settable = false;
    uint8_t exposure = 0;
    String value; // the current value's key
    std::vector<CameraPropertyChoiceData> choices;
};

// The blob: empty texts are left out, and so are the choices when there are none.
Bytes encodeCameraPropertyState(const CameraPropertyStateData& state);

struct CameraPropertyChoiceView {
    String value;
    String text; // its label, or its value when it has none
    std::optional<uint64_t> raw;
};

struct CameraPropertyView {
    String camera;
    String setting;
    String label; // the blob's label, or the setting key when it has none
    bool settable = false;
    uint8_t exposure = 0;
    String value;     // empty when the blob has none
    String valueText; // the text of the last choice with the same value, or the value itself
    std::vector<CameraPropertyChoiceView> choices; // choices without a value are left out
};

// Nothing for a blob that is not a CameraPropertyState or names no setting. Accepts a blob at
// any address.
std::optional<CameraPropertyView> readCameraPropertyState(std::span<const uint8_t> blob);

} // namespace zq
