// The setting vocabulary's tables and the image-quality key functions. Constant data; any thread.
#include "camera/camera_settings.h"

#include <array>
#include <string>

#include "camera/camera_driver.h"

namespace zq {

namespace {

// Holds the constant tables of setting kinds, named setting values and image-quality parts, and
// answers lookups on them by linear search. Setting kinds map both ways between a numeric kind and
// its key, and a value's label is found by kind and key together. Image quality is three codes,
// kind, size and chroma, which qualityKey and qualityLabel join into text and parseQualityKey
// splits back by rebuilding every combination. Unknown quality codes fall back to the first row of
// their table rather than failing.
constexpr std::array<SettingKind, 13> KINDS{{
    {0, "aperture", "Aperture"},
    {1, "shutter-speed", "Shutter Speed"},
    {2, "iso", "ISO"},
    {3, "exposure-compensation", "Exposure Compensation"},
    {4, "image-quality", "Image Quality"},
    {5, "white-balance", "White Balance"},
    {6, "focus-mode", "Focus Mode"},
    {7, "drive-mode", "Drive Mode"},
    {8, "metering-mode", "Metering Mode"},
    {9, "program-mode", "Program Mode"},
    {10, "storage-mode", "Storage Mode"},
    {11, "control-mode", "Control Mode"},
    {12, "color-temperature", "Color Temperature"},
}};

// The same key can belong to several kinds, as "manual" and "auto" do for kinds 5, 6 and 9, so a
// value is identified only by the kind and key pair.
constexpr std::array<SettingValue, 32> VALUES{{
    {10, "card", "Card"},
    {10, "host", "Host (computer)"},
    {10, "both", "Card + Host"},
    {5, "auto", "Auto"},
    {5, "manual", "Manual"},
    {5, "auto-onepush", "One-push Auto"},
    {5, "daylight", "Daylight"},
    {5, "fluorescent", "Fluorescent"},
    {5, "tungsten", "Tungsten"},
    {5, "flash", "Flash"},
    {6, "manual", "Manual"},
    {6, "auto", "Auto"},
    {6, "auto-macro", "Auto Macro"},
    {8, "average", "Average"},
    {8, "center-weighted", "Center-weighted"},
    {8, "multi-spot", "Multi-spot"},
    {8, "center-spot", "Center-spot"},
    {9, "manual", "Manual"},
    {9, "auto", "Auto"},
    {9, "aperture-priority", "Aperture Priority"},
    {9, "shutter-priority", "Shutter Priority"},
    {9, "program-creative", "Program Creative"},
    {9, "program-action", "Program Action"},
    {9, "portrait", "Portrait"},
    {7, "single", "Single"},
    {7, "continuous", "Continuous"},
    {7, "timelapse", "Time-lapse"},
    {7, "continuous-high", "Continuous (High)"},
    {7, "continuous-medium", "Continuous (Medium)"},
    {7, "continuous-low", "Continuous (Low)"},
    {11, "computer", "Computer"},
    {11, "camera", "Camera"},
}};

// Row 0 doubles as the fallback for unknown kinds in qualityKindOrRaw, which is why an unknown
// kind reads as raw.
constexpr std::array<QualityKind, 8> QUALITY_KINDS{{
    {0, "raw", "RAW", false, false},
    {1, "craw", "CRAW", false, false},
    {2, "raw-jpeg", "RAW + JPEG", true, false},
    {3, "craw-jpeg", "CRAW + JPEG", true, false},
    {4, "jpeg", "JPEG", true, false},
    {5, "raw-heif", "RAW + HEIF", true, true},
    {6, "craw-heif", "CRAW + HEIF", true, true},
    {7, "heif", "HEIF", true, true},
}};

// The code-0 row with empty key and label is the "none" that rowOrNone falls back to; buildKey and
// qualityLabel skip empty parts.
constexpr std::array<QualitySize, 4> QUALITY_SIZES{{
    {0, "", ""},
    {1, "large", "Large"},
    {2, "medium", "Medium"},
    {3, "small", "Small"},
}};

constexpr std::array<QualityChroma, 3> QUALITY_CHROMAS{{
    {0, "", ""},
    {1, "422", "4:2:2"},
    {2, "420", "4:2:0"},
}};

const QualityKind* findQualityKind(uint8_t code)
{
    for (const QualityKind& row : QUALITY_KINDS) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

// Unlike findQualityKind this never returns nothing: code 42 gives the raw row.
const QualityKind& qualityKindOrRaw(uint8_t code)
{
    const QualityKind* row = findQualityKind(code);
    return row ? *row : QUALITY_KINDS[0];
}

// Returns the first row whose code matches, or row 0 for an unknown code, so size 9 reads as no
// size.
template <typename Row, size_t N> const Row& rowOrNone(const std::array<Row, N>& table, uint8_t code)
{
    for (const Row& row : table) {
        if (row.code == code)
            return row;
    }
    return table[0];
}

// Chroma comes before size: kind 7, chroma 2, size 3 builds "heif-420-small", and kind 2 with size
// 1 and no chroma builds "raw-jpeg-large".
std::string buildKey(const QualityKind& kind, const QualitySize& size, const QualityChroma& chroma)
{
    std::string key(kind.key);
    if (!chroma.key.empty()) {
        key += '-';
        key += chroma.key;
    }
    if (!size.key.empty()) {
        key += '-';
        key += size.key;
    }
    return key;
}

} // namespace

std::span<const SettingKind> settingKinds()
{
    return KINDS;
}
std::span<const SettingValue> settingValues()
{
    return VALUES;
}
std::span<const QualityKind> qualityKinds()
{
    return QUALITY_KINDS;
}
std::span<const QualitySize> qualitySizes()
{
    return QUALITY_SIZES;
}
std::span<const QualityChroma> qualityChromas()
{
    return QUALITY_CHROMAS;
}

// The returned views point into string literals, so they stay valid for the program's whole life.
std::string_view settingKindKey(uint16_t kind)
{
    for (const SettingKind& row : KINDS) {
        if (row.kind == kind)
            return row.key;
    }
    return {};
}

std::string_view settingKindLabel(uint16_t kind)
{
    for (const SettingKind& row : KINDS) {
        if (row.kind == kind)
            return row.label;
    }
    return {};
}

// The inverse of settingKindKey; "ISO" finds nothing because only "iso" matches.
std::optional<uint16_t> settingKindOf(std::string_view key)
{
    for (const SettingKind& row : KINDS) {
        if (row.key == key)
            return row.kind;
    }
    return std::nullopt;
}

std::string_view settingValueLabel(uint16_t kind, std::string_view key)
{
    for (const SettingValue& row : VALUES) {
        if (row.kind == kind && row.key == key)
            return row.label;
    }
    return {};
}

// An unknown code answers false here, even though qualityKey would read the same code as raw.
bool qualityIsHeif(uint8_t kind)
{
    const QualityKind* row = findQualityKind(kind);
    return row && row->isHeif;
}

bool qualityHasProcessed(uint8_t kind)
{
    const QualityKind* row = findQualityKind(kind);
    return row && row->hasProcessedImage;
}

String qualityKey(uint8_t kind, uint8_t size, uint8_t chroma)
{
    return String(buildKey(qualityKindOrRaw(kind), rowOrNone(QUALITY_SIZES, size), rowOrNone(QUALITY_CHROMAS, chroma)));
}

// Kind 7, size 3, chroma 2 gives "HEIF 4:2:0 (Small)"; with no size the parentheses are left out
// entirely.
String qualityLabel(uint8_t kind, uint8_t size, uint8_t chroma)
{
    const QualitySize& sizeRow = rowOrNone(QUALITY_SIZES, size);
    const QualityChroma& chromaRow = rowOrNone(QUALITY_CHROMAS, chroma);
    std::string label(qualityKindOrRaw(kind).label);
    if (!chromaRow.label.empty()) {
        label += ' ';
        label += chromaRow.label;
    }
    if (!sizeRow.label.empty()) {
        label += " (";
        label += sizeRow.label;
        label += ')';
    }
    return String(std::move(label));
}

QualitySpec parseQualityKey(std::string_view key)
{
    // 96 candidates at most; the first equal one wins, so the table order decides ties.
    for (const QualityKind& kind : QUALITY_KINDS) {
        // The prefix test only prunes: "raw" is also a prefix of "raw-jpeg", so a kind that passes
        // it can still build no match, and the search moves on.
        if (!key.starts_with(kind.key))
            continue;
        for (const QualityChroma& chroma : QUALITY_CHROMAS) {
            for (const QualitySize& size : QUALITY_SIZES) {
                if (buildKey(kind, size, chroma) == key)
                    return {kind.code, size.code, chroma.code, true};
            }
        }
    }
    // A default QualitySpec has found false, so its zero codes must not be read as raw with no
    // size.
    return {};
}

// Only key and label are set; the option's other fields keep their defaults.
SettingOption qualityOption(uint8_t kind, uint8_t size, uint8_t chroma)
{
    SettingOption option;
    option.key = qualityKey(kind, size, chroma);
    option.label = qualityLabel(kind, size, chroma);
    return option;
}

} // namespace zq
