// The setting vocabulary shared by the engine, the drivers and the stored property states: the
// setting kinds, the named setting values and the image-quality keys and labels. Constant tables,
// read-only from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/string.h"

namespace zq {

struct SettingOption;

enum class SettingKindId : uint16_t {
    Aperture = 0,
    ShutterSpeed = 1,
    Iso = 2,
    ExposureCompensation = 3,
    ImageQuality = 4,
    WhiteBalance = 5,
    FocusMode = 6,
    DriveMode = 7,
    MeteringMode = 8,
    ProgramMode = 9,
    StorageMode = 10,
    ControlMode = 11,
    ColorTemperature = 12,
};

struct SettingKind {
    uint16_t kind;
    std::string_view key;
    std::string_view label;
};

struct SettingValue {
    uint16_t kind;
    std::string_view key;
    std::string_view label;
};

struct QualityKind {
    uint8_t code;
    std::string_view key;
    std::string_view label;
    bool hasProcessedImage;
    bool isHeif;
};

struct QualitySize {
    uint8_t code;
    std::string_view key;
    std::string_view label;
};

struct QualityChroma {
    uint8_t code;
    std::string_view key;
    std::string_view label;
};

// The result of parsing a quality key; the codes mean nothing unless found.
struct QualitySpec {
    uint8_t kind = 0;
    uint8_t size = 0;
    uint8_t chroma = 0;
    bool found = false;
};

std::span<const SettingKind> settingKinds();
std::span<const SettingValue> settingValues();
std::span<const QualityKind> qualityKinds();
std::span<const QualitySize> qualitySizes();
std::span<const QualityChroma> qualityChromas();

// Kinds 0 to 3 are the exposure settings.
constexpr bool isExposureSetting(uint16_t kind)
{
    return kind <= 3;
}

// Empty key and label for a kind outside the table.
std::string_view settingKindKey(uint16_t kind);
std::string_view settingKindLabel(uint16_t kind);
// Exact, case-sensitive match of a setting kind's key.
std::optional<uint16_t> settingKindOf(std::string_view key);
// The label of the value (kind, key); empty when the pair is not in the table.
std::string_view settingValueLabel(uint16_t kind, std::string_view key);

bool qualityIsHeif(uint8_t kind);
bool qualityHasProcessed(uint8_t kind);
// Kind, then chroma, then size, joined by '-'; an unknown kind reads as raw, an unknown size or
// chroma as none.
String qualityKey(uint8_t kind, uint8_t size, uint8_t chroma);
String qualityLabel(uint8_t kind, uint8_t size, uint8_t chroma);
// Exact inverse of qualityKey: no case folding, no other order of the parts.
QualitySpec parseQualityKey(std::string_view key);
SettingOption qualityOption(uint8_t kind, uint8_t size, uint8_t chroma);

} // namespace zq
