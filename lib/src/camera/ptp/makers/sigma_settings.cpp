// The Sigma driver's settings: the four exposure tables and their grid over a body's range, the
// vocabulary tables, the descriptor list and the dispatch of a setting request. Tables are
// constant; the driver's parts run on its device thread only.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "camera/camera_settings.h"
#include "camera/ptp/makers/sigma_driver.h"
#include "camera/ptp/makers/sigma_operations.h"

namespace zq {

namespace {

// Pairs a body's exposure code with its printed label; the code is a plain int because
// compensation codes run below zero.
struct CodeLabel {
    int code;
    std::string_view label;
};

// Codes rise by 8 per whole stop, and the low part 3, 4 or 5 marks a third, half or two-thirds
// step, as sigmaExposureOptions rebuilds them; for example 0x10 is 8*2+0 and 0x13 is 8*2+3. Two
// codes may share one label.
constexpr CodeLabel SHUTTER[] = {
    {0x10, "30\""},   {0x13, "25\""},   {0x14, "20\""},   {0x15, "20\""},   {0x18, "15\""},   {0x1B, "13\""},
    {0x1C, "10\""},   {0x1D, "10\""},   {0x20, "8\""},    {0x23, "6\""},    {0x24, "6\""},    {0x25, "5\""},
    {0x28, "4\""},    {0x2B, "3.2\""},  {0x2C, "3\""},    {0x2D, "2.5\""},  {0x30, "2\""},    {0x33, "1.6\""},
    {0x34, "1.5\""},  {0x35, "1.3\""},  {0x38, "1\""},    {0x3B, "0.8\""},  {0x3C, "0.7\""},  {0x3D, "0.6\""},
    {0x40, "0.5\""},  {0x43, "0.4\""},  {0x44, "0.3\""},  {0x45, "0.3\""},  {0x48, "1/4"},    {0x4B, "1/5"},
    {0x4C, "1/6"},    {0x4D, "1/6"},    {0x50, "1/8"},    {0x53, "1/10"},   {0x54, "1/10"},   {0x55, "1/13"},
    {0x58, "1/15"},   {0x5B, "1/20"},   {0x5C, "1/20"},   {0x5D, "1/25"},   {0x60, "1/30"},   {0x63, "1/40"},
    {0x64, "1/45"},   {0x65, "1/50"},   {0x68, "1/60"},   {0x6B, "1/80"},   {0x6C, "1/90"},   {0x6D, "1/100"},
    {0x70, "1/125"},  {0x73, "1/160"},  {0x74, "1/180"},  {0x75, "1/200"},  {0x78, "1/250"},  {0x7B, "1/320"},
    {0x7C, "1/350"},  {0x7D, "1/400"},  {0x80, "1/500"},  {0x83, "1/640"},  {0x84, "1/750"},  {0x85, "1/800"},
    {0x88, "1/1000"}, {0x8B, "1/1250"}, {0x8C, "1/1500"}, {0x8D, "1/1600"}, {0x90, "1/2000"}, {0x93, "1/2500"},
    {0x94, "1/3000"}, {0x95, "1/3200"}, {0x98, "1/4000"}, {0x9B, "1/5000"}, {0x9C, "1/6000"}, {0x9D, "1/6400"},
    {0xA0, "1/8000"},
};

// Same code layout as SHUTTER: 8 per stop plus 0, 3, 4 or 5 for the step inside the stop.
constexpr CodeLabel APERTURE[] = {
    {0x08, "f/1.0"}, {0x0B, "f/1.1"}, {0x0C, "f/1.2"}, {0x0D, "f/1.2"}, {0x10, "f/1.4"}, {0x13, "f/1.6"},
    {0x14, "f/1.7"}, {0x15, "f/1.8"}, {0x18, "f/2.0"}, {0x1B, "f/2.2"}, {0x1C, "f/2.4"}, {0x1D, "f/2.5"},
    {0x20, "f/2.8"}, {0x23, "f/3.2"}, {0x24, "f/3.3"}, {0x25, "f/3.5"}, {0x28, "f/4.0"}, {0x2B, "f/4.5"},
    {0x2C, "f/4.8"}, {0x2D, "f/5.0"}, {0x30, "f/5.6"}, {0x33, "f/6.3"}, {0x34, "f/6.7"}, {0x35, "f/7.1"},
    {0x38, "f/8.0"}, {0x3B, "f/9.0"}, {0x3C, "f/9.5"}, {0x3D, "f/10"},  {0x40, "f/11"},  {0x43, "f/13"},
    {0x44, "f/13"},  {0x45, "f/14"},  {0x48, "f/16"},  {0x4B, "f/18"},  {0x4C, "f/19"},  {0x4D, "f/20"},
    {0x50, "f/22"},  {0x53, "f/25"},  {0x54, "f/27"},  {0x55, "f/29"},  {0x58, "f/32"},  {0x5B, "f/36"},
    {0x5C, "f/38"},  {0x5D, "f/40"},  {0x60, "f/45"},  {0x63, "f/51"},  {0x64, "f/54"},  {0x65, "f/57"},
    {0x68, "f/64"},  {0x6B, "f/72"},  {0x6C, "f/76"},  {0x6D, "f/81"},  {0x70, "f/91"},  {0x73, "f/102"},
    {0x74, "f/108"}, {0x75, "f/114"}, {0x78, "f/128"}, {0x7B, "f/144"}, {0x7C, "f/152"}, {0x7D, "f/161"},
    {0x80, "f/181"}, {0x83, "f/203"}, {0x84, "f/215"}, {0x85, "f/228"}, {0x88, "f/256"}, {0x8B, "f/287"},
    {0x8C, "f/304"}, {0x8D, "f/323"}, {0x90, "f/362"},
};

// Same code layout, in thirds only; there are no half-stop codes ending in 4 or 12.
constexpr CodeLabel ISO[] = {
    {0x00, "6"},      {0x03, "8"},     {0x05, "10"},    {0x08, "12"},    {0x0B, "16"},    {0x0D, "20"},
    {0x10, "25"},     {0x13, "32"},    {0x15, "40"},    {0x18, "50"},    {0x1B, "64"},    {0x1D, "80"},
    {0x20, "100"},    {0x23, "125"},   {0x25, "160"},   {0x28, "200"},   {0x2B, "250"},   {0x2D, "320"},
    {0x30, "400"},    {0x33, "500"},   {0x35, "640"},   {0x38, "800"},   {0x3B, "1000"},  {0x3D, "1250"},
    {0x40, "1600"},   {0x43, "2000"},  {0x45, "2500"},  {0x48, "3200"},  {0x4B, "4000"},  {0x4D, "5000"},
    {0x50, "6400"},   {0x53, "8000"},  {0x55, "10000"}, {0x58, "12800"}, {0x5B, "16000"}, {0x5D, "20000"},
    {0x60, "25600"},  {0x63, "32000"}, {0x65, "40000"}, {0x68, "51200"}, {0x6B, "64000"}, {0x6D, "80000"},
    {0x70, "102400"},
};

// Signed codes on the same 8-per-stop layout; negative ones are split by floor division, so -3 is
// 8*(-1)+5 and reads as -0.3.
constexpr CodeLabel COMPENSATION[] = {
    {-51, "-6.3"}, {-48, "-6.0"}, {-45, "-5.7"}, {-43, "-5.3"}, {-40, "-5.0"}, {-37, "-4.7"}, {-35, "-4.3"},
    {-32, "-4.0"}, {-29, "-3.7"}, {-27, "-3.3"}, {-24, "-3.0"}, {-21, "-2.7"}, {-20, "-2.5"}, {-19, "-2.3"},
    {-16, "-2.0"}, {-13, "-1.7"}, {-12, "-1.5"}, {-11, "-1.3"}, {-8, "-1.0"},  {-5, "-0.7"},  {-4, "-0.5"},
    {-3, "-0.3"},  {0, "0.0"},    {3, "+0.3"},   {4, "+0.5"},   {5, "+0.7"},   {8, "+1.0"},   {11, "+1.3"},
    {12, "+1.5"},  {13, "+1.7"},  {16, "+2.0"},  {19, "+2.3"},  {20, "+2.5"},  {21, "+2.7"},  {24, "+3.0"},
    {27, "+3.3"},  {29, "+3.7"},  {32, "+4.0"},  {35, "+4.3"},  {37, "+4.7"},  {40, "+5.0"},  {43, "+5.3"},
    {45, "+5.7"},  {48, "+6.0"},  {51, "+6.3"},
};

// Decimal text "a.b" as a whole part and its first decimal; the sign is the caller's.
std::pair<int64_t, int64_t> decimalOf(std::string_view text)
{
    // Either part stays 0 when its digits are missing, so "30" gives {30, 0} and "3.2" gives {3,
    // 2}.
    int64_t whole = 0;
    int64_t tenth = 0;
    const size_t dot = text.find('.');
    // Only the digits before the dot go to from_chars; if there are none, whole keeps its 0.
    std::from_chars(text.data(), text.data() + (dot == std::string_view::npos ? text.size() : dot), whole);
    // Only the first digit after the dot counts: "6.3" gives a tenth of 3.
    if (dot != std::string_view::npos && dot + 1 < text.size())
        tenth = text[dot + 1] - '0';
    return {whole, tenth};
}

// Nearest-integer division with ties going to the even quotient; it expects a non-negative
// numerator and a positive denominator. For 10000/3000 the remainder 1000 doubled is 2000, below
// 3000, so the result is 3.
int64_t roundHalfEven(int64_t numerator, int64_t denominator)
{
    const int64_t q = numerator / denominator;
    const int64_t r = numerator % denominator;
    if (2 * r > denominator || (2 * r == denominator && (q % 2) != 0))
        return q + 1;
    return q;
}

// The value of a row in its table's unit, from its label.
int64_t valueOf(SigmaExposureTable table, std::string_view label)
{
    switch (table) {
    case SigmaExposureTable::ShutterSpeed: {
        // "1/250" gives 10000/250 = 40; "1/6400" gives 10000/6400, which rounds to 2.
        if (label.starts_with("1/")) {
            int64_t d = 1;
            std::from_chars(label.data() + 2, label.data() + label.size(), d);
            return roundHalfEven(10000, d);
        }
        // Drops the trailing second mark, so "3.2\"" reads as 3.2 and gives 32000.
        const auto [whole, tenth] = decimalOf(label.substr(0, label.size() - 1));
        return whole * 10000 + tenth * 1000;
    }
    case SigmaExposureTable::Aperture: {
        // Skips the "f/" prefix, so "f/5.6" gives 5*100 + 6*10 = 560.
        const auto [whole, tenth] = decimalOf(label.substr(2));
        return whole * 100 + tenth * 10;
    }
    // ISO labels are plain integers, so "3200" gives 3200.
    case SigmaExposureTable::Iso: {
        int64_t v = 0;
        std::from_chars(label.data(), label.data() + label.size(), v);
        return v;
    }
    case SigmaExposureTable::Compensation:
    default: {
        const bool negative = label.starts_with("-");
        // The sign is stripped before parsing and put back through negative, so "-1.3" parses as
        // {1, 3}.
        const auto [whole, tenth] = decimalOf(label.substr(label[0] == '-' || label[0] == '+' ? 1 : 0));
        // Thirds of a stop are exact: .3 is one third, .7 two.
        const int64_t fraction = tenth == 3 ? 333 : tenth == 7 ? 667 : tenth * 100;
        // "-0.7" gives 0*1000 + 667 and is returned as -667; "+2.5" gives 2500.
        const int64_t v = whole * 1000 + fraction;
        return negative ? -v : v;
    }
    }
}

// Keeps the table's order. Codes go through int16 before uint16, so -3 becomes 0xFFFD, which is
// the same form that sigmaExposureOptions builds.
std::vector<SigmaExposureRow> buildTable(SigmaExposureTable table, std::span<const CodeLabel> rows)
{
    std::vector<SigmaExposureRow> out;
    for (const CodeLabel& r : rows)
        out.push_back({r.label, valueOf(table, r.label), static_cast<uint16_t>(static_cast<int16_t>(r.code))});
    return out;
}

// Division that rounds toward negative infinity: floorDiv(-3, 8) is -1, where plain division gives
// 0.
int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds the quotient to the nearest integer, with halves going away from zero; it expects a
// positive denominator. With a numerator of 256: a denominator of 85 gives (512+85)/170 = 3, 128
// gives 2, and 256 gives 1.
int64_t roundHalfAway(int64_t numerator, int64_t denominator)
{
    const int64_t twice = 2 * numerator;
    return twice >= 0 ? (twice + denominator) / (2 * denominator) : -((-twice + denominator) / (2 * denominator));
}

// Each row holds a request key, a fallback label, the number the body offers the row under, and
// the value read back and written. sigmaVocabularyDescriptor matches the offered list against the
// one number and the current field against the other, so the two may differ.
constexpr SigmaSettingRow WHITE_BALANCE[] = {
    {"auto", "Auto", 1, 1},
    {"15", "Auto (light source priority)", 2, 15},
    {"daylight", "Daylight", 3, 2},
    {"3", "Shade", 4, 3},
    {"4", "Overcast", 5, 4},
    {"tungsten", "Incandescent", 6, 5},
    {"fluorescent", "Fluorescent", 7, 6},
    {"flash", "Flash", 8, 7},
    {"14", "Color temperature", 9, 14},
    {"8", "Custom 1", 10, 8},
    {"10", "Custom 2", 11, 10},
    {"12", "Custom 3", 12, 12},
};
constexpr SigmaSettingRow FOCUS[] = {
    {"manual", "Manual", 1, 1}, {"auto", "Auto", 2, 2}, {"3", "AF-S", 3, 3}, {"4", "AF-C", 4, 4}};
constexpr SigmaSettingRow DRIVE[] = {{"single", "Single", 1, 1},
                                     {"continuous", "Continuous", 2, 2},
                                     {"3", "Self-timer (2s)", 3, 3},
                                     {"4", "Self-timer (10s)", 4, 4},
                                     {"timelapse", "Interval timer", 5, 7}};
constexpr SigmaSettingRow CONTINUOUS_SPEED[] = {{"continuous-high", "Continuous (High)", 1, 1},
                                                {"continuous-medium", "Continuous (Medium)", 2, 2},
                                                {"continuous-low", "Continuous (Low)", 3, 3}};
constexpr SigmaSettingRow METERING[] = {
    {"multi-spot", "Evaluative", 1, 1}, {"center-weighted", "Center-weighted", 2, 2}, {"center-spot", "Spot", 3, 4}};
constexpr SigmaSettingRow PROGRAM[] = {{"auto", "Program", 1, 1},
                                       {"aperture-priority", "Aperture priority", 2, 2},
                                       {"shutter-priority", "Shutter priority", 3, 3},
                                       {"manual", "Manual", 4, 4}};
// Only the host destination is described; buildSettings offers just this row and marks it
// unsettable.
constexpr SigmaSettingRow STORAGE[] = {{"host", "Host (computer)", 2, 2}};
constexpr SigmaSettingRow CONTROL[] = {{"computer", "Computer", 0, 0}, {"camera", "Camera", 1, 1}};

// JPEG sizes: the image-quality vocabulary's size code, the offered number and the DataGroup value.
struct JpegSize {
    uint8_t size;
    uint16_t offered;
    uint16_t value;
};
// The offered number and the DataGroup value of a size can differ: the medium size is offered as 2
// but written as 3.
constexpr JpegSize JPEG_SIZES[] = {{1, 1, 1}, {2, 2, 3}, {3, 3, 4}};

// Image-quality kinds of the shared vocabulary and the DataGroup file-type codes.
constexpr uint8_t KIND_RAW = 0, KIND_RAW_JPEG = 2, KIND_JPEG = 4;
constexpr uint16_t FILES_RAW = 16, FILES_JPEG = 2, FILES_RAW_JPEG = 18;
// The offered-values IFD numbers the same file types differently.
constexpr int64_t OFFER_RAW = 2, OFFER_RAW_JPEG = 18, OFFER_JPEG = 16;

constexpr uint16_t kindOf(SettingKindId k)
{
    return static_cast<uint16_t>(k);
}

bool contains(std::span<const int64_t> values, int64_t v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

String decimal(int64_t v)
{
    return String(std::to_string(v));
}

} // namespace

// The four tables are built once, on the first call. The array order must match the enum's values,
// because the enum is the index; the mask keeps any value inside the four.
std::span<const SigmaExposureRow> sigmaExposureRows(SigmaExposureTable table)
{
    static const std::vector<SigmaExposureRow> tables[] = {
        buildTable(SigmaExposureTable::ShutterSpeed, SHUTTER),
        buildTable(SigmaExposureTable::Aperture, APERTURE),
        buildTable(SigmaExposureTable::Iso, ISO),
        buildTable(SigmaExposureTable::Compensation, COMPENSATION),
    };
    return tables[static_cast<size_t>(table) & 3];
}

// The shift between a grid stop and a code's group of eight: code = 8*(stop + offset) + step. For
// shutter, stop -5 gives 8*2 = 0x10; for aperture, stop 0 gives 0x08.
int sigmaExposureCodeOffset(SigmaExposureTable table)
{
    switch (table) {
    case SigmaExposureTable::ShutterSpeed:
        return 7;
    case SigmaExposureTable::Aperture:
        return 1;
    case SigmaExposureTable::Iso:
        return -1;
    default:
        return 0;
    }
}

// Compensation bytes are signed, so 0xFD reads as -3; the other tables read the byte as unsigned.
int64_t sigmaExposureCodeValue(SigmaExposureTable table, uint8_t code)
{
    return table == SigmaExposureTable::Compensation ? static_cast<int8_t>(code) : code;
}

// range holds the minimum, then the maximum, then one or more step sizes, all in 1/256 of a stop.
// The result lists the table rows that fall on the body's grid inside that range, in rising order
// of grid step.
std::vector<SigmaExposureRow> sigmaExposureOptions(SigmaExposureTable table, std::span<const int64_t> range)
{
    std::vector<SigmaExposureRow> out;
    // Without a step entry there is no grid, so the result is empty.
    if (range.size() < 3)
        return out;
    int64_t step = 0;
    // When several steps are given, the finest positive one sets the grid.
    for (size_t i = 2; i < range.size(); ++i)
        if (range[i] > 0 && (step == 0 || range[i] < step))
            step = range[i];
    if (step == 0)
        return out;
    // n is the number of grid steps per stop. A step of 85 gives 3 (thirds), 128 gives 2 and 256
    // gives 1; any step that rounds outside 1 to 3 yields no options.
    const int64_t n = roundHalfAway(256, step);
    if (n < 1 || n > 3)
        return out;
    // Range values are at most 32 bits wide on the wire; keep the products well inside 64 bits.
    const int64_t minimum = std::clamp<int64_t>(range[0], INT32_MIN, INT32_MAX);
    const int64_t maximum = std::clamp<int64_t>(range[1], INT32_MIN, INT32_MAX);
    // from and to become grid indices: with thirds, a minimum of -768 (three stops down) gives
    // from = -9.
    int64_t from = roundHalfAway(minimum * n, 256);
    int64_t to = roundHalfAway(maximum * n, 256);
    // An inverted range yields no options.
    if (to < from)
        return out;
    const std::span<const SigmaExposureRow> rows = sigmaExposureRows(table);
    const int offset = sigmaExposureCodeOffset(table);
    // Each grid step spans 2, 3 or 6 sixths of a stop, so thirds and halves share one arithmetic.
    const int64_t sixths = 6 / n;
    // Only steps whose codes can name a row of the table are walked: the table bounds the loop,
    // not the body's range.
    int64_t lowCode = INT64_MAX, highCode = INT64_MIN;
    for (const SigmaExposureRow& r : rows) {
        // Compensation codes are read as signed, so negative codes sort below zero when finding
        // the table's ends.
        const int64_t c = table == SigmaExposureTable::Compensation ? static_cast<int16_t>(r.code) : r.code;
        lowCode = std::min(lowCode, c);
        highCode = std::max(highCode, c);
    }
    // Turns the lowest and highest codes back into grid stops, the inverse of the offset in
    // sigmaExposureCodeOffset.
    const int64_t lowStop = floorDiv(lowCode, 8) - offset;
    const int64_t highStop = floorDiv(highCode, 8) - offset;
    // The +5 lets the last stop's fractional steps in: with thirds and highStop 10, to is at most
    // floorDiv(65, 2) = 32, which is stop 10 plus two thirds.
    from = std::max(from, floorDiv(6 * lowStop, sixths));
    to = std::min(to, floorDiv(6 * highStop + 5, sixths));
    // The loop also ends once it has as many rows as the table holds, so a range wider than the
    // table cannot run long.
    for (int64_t i = from; i <= to && out.size() < rows.size(); ++i) {
        const int64_t g = i * sixths;
        // s is the whole stop and r the remainder in sixths. For i = -1 with thirds, g is -2, s is
        // -1 and r is 4.
        const int64_t s = floorDiv(g, 6);
        const int64_t r = g - 6 * s;
        int f = 0;
        // The remainder picks the code's low part: 2 sixths (a third) gives 3, 3 sixths (a half)
        // gives 4, and 4 sixths (two thirds) gives 5.
        switch (r) {
        case 0:
            f = 0;
            break;
        case 2:
            f = 3;
            break;
        case 3:
            f = 4;
            break;
        case 4:
            f = 5;
            break;
        default:
            continue;
        }
        // Negative codes wrap to uint16 just as in buildTable, so compensation -1/3 gives 8*(-1)+5
        // = -3, which becomes 0xFFFD and matches the table's row.
        const auto code = static_cast<uint16_t>(8 * (s + offset) + f);
        // A grid step with no row in the table is skipped without a placeholder.
        for (const SigmaExposureRow& row : rows)
            if (row.code == code) {
                out.push_back(row);
                break;
            }
    }
    return out;
}

// A text target matches an option's key exactly, and the last equal key wins. A raw-only target
// picks the option whose raw value is nearest, keeping the first on a tie and ignoring options
// without a raw value. The chosen key is returned only if it is an optional '-' followed by
// digits: "-3" gives -3, while "auto" gives nothing.
std::optional<int64_t> findOptionByKey(const SettingDescriptor& descriptor, const SettingTarget& target)
{
    const SettingOption* chosen = nullptr;
    if (target.value) {
        for (const SettingOption& o : descriptor.options)
            if (o.key.view() == target.value->view())
                chosen = &o;
    } else if (target.raw) {
        uint64_t best = UINT64_MAX;
        const auto want = static_cast<int64_t>(*target.raw);
        for (const SettingOption& o : descriptor.options) {
            if (!o.raw)
                continue;
            const auto have = static_cast<int64_t>(*o.raw);
            // The distance is taken in unsigned 64 bits, so values at opposite ends of int64
            // cannot overflow the subtraction.
            const uint64_t distance = have > want ? static_cast<uint64_t>(have) - static_cast<uint64_t>(want)
                                                  : static_cast<uint64_t>(want) - static_cast<uint64_t>(have);
            if (distance < best) {
                best = distance;
                chosen = &o;
            }
        }
    }
    if (!chosen)
        return std::nullopt;
    const std::string_view key = chosen->key.view();
    const size_t digits = key.starts_with("-") ? 1 : 0;
    // An empty key or a lone "-" fails here, before from_chars sees it.
    if (key.size() == digits ||
        !std::all_of(key.begin() + digits, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    // A key too long for int64 fails through ec rather than wrapping.
    if (ec != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return value;
}

// The shared vocabulary's label for this kind and key wins; the row's own label is used only when
// the vocabulary has none. No raw value is set, so these options can be chosen by key only.
SettingOption sigmaMakeOption(uint16_t kind, const SigmaSettingRow& row)
{
    const std::string_view shared = settingValueLabel(kind, row.key);
    return SettingOption{String(row.key), String(shared.empty() ? row.label : shared), std::nullopt};
}

// Only text targets can match, and the first row with an equal key is returned; a raw-only target
// gets null.
const SigmaSettingRow* sigmaFindOptionByKey(std::span<const SigmaSettingRow> table, const SettingTarget& target)
{
    if (!target.value)
        return nullptr;
    for (const SigmaSettingRow& row : table)
        if (row.key == target.value->view())
            return &row;
    return nullptr;
}

// Options follow the order of the offered list, and each offered number adds every row carrying
// it. The current value keeps its low 16 bits and is shown as that decimal unless a row's value
// matches it; for example white balance 2 shows "daylight" and an unknown 9 shows "9".
SettingDescriptor sigmaVocabularyDescriptor(uint16_t kind, std::span<const SigmaSettingRow> table,
                                            std::optional<uint64_t> current, std::span<const int64_t> offered)
{
    SettingDescriptor d;
    d.kind = kind;
    for (int64_t v : offered)
        for (const SigmaSettingRow& row : table)
            if (row.offered == v)
                d.options.push_back(sigmaMakeOption(kind, row));
    // Nothing offered means nothing can be set, even when a current value is shown.
    d.settable = !offered.empty();
    if (current) {
        const uint64_t v = *current & 0xFFFF;
        d.value = decimal(static_cast<int64_t>(v));
        for (const SigmaSettingRow& row : table)
            if (row.value == v)
                d.value = String(row.key);
    }
    return d;
}

SettingDescriptor sigmaDriveModeDescriptor(std::optional<uint64_t> drive, std::optional<uint64_t> speed,
                                           std::span<const int64_t> modes, std::span<const int64_t> speeds)
{
    const uint16_t kind = kindOf(SettingKindId::DriveMode);
    // An empty offered list here yields only the current value's key; the options are then added
    // in the body's own order below.
    SettingDescriptor d = sigmaVocabularyDescriptor(kind, DRIVE, drive, {});
    d.settable = !modes.empty();
    auto addSpeeds = [&] {
        size_t added = 0;
        for (const SigmaSettingRow& row : CONTINUOUS_SPEED)
            if (contains(speeds, row.offered)) {
                d.options.push_back(sigmaMakeOption(kind, row));
                ++added;
            }
        return added;
    };
    // Continuous mode, offered as 2, is split into the offered speed rows, with the plain
    // Continuous row used only when no speed is offered.
    for (int64_t mode : modes) {
        if (mode == 2) {
            if (addSpeeds() == 0)
                d.options.push_back(sigmaMakeOption(kind, DRIVE[1]));
            continue;
        }
        for (const SigmaSettingRow& row : DRIVE)
            if (row.offered == mode)
                d.options.push_back(sigmaMakeOption(kind, row));
    }
    // Offered speeds are still appended at the end when the mode list lacks continuous.
    if (!modes.empty() && !contains(modes, 2))
        addSpeeds();
    // While drive is continuous and a speed is known, the value becomes the speed's key, so it
    // matches one of the speed options.
    if (drive && *drive == 2 && speed)
        for (const SigmaSettingRow& row : CONTINUOUS_SPEED)
            if (row.value == *speed)
                d.value = String(row.key);
    return d;
}

// Options come in a fixed order: RAW, then RAW+JPEG, then JPEG, each only when offered. A kind
// with a processed image gets one option per offered size; any other kind gets a single option
// with size 0.
SettingDescriptor sigmaQualityDescriptor(std::optional<uint64_t> fileTypes, std::optional<uint64_t> jpegSize,
                                         std::span<const int64_t> offeredTypes, std::span<const int64_t> offeredSizes)
{
    SettingDescriptor d;
    d.kind = kindOf(SettingKindId::ImageQuality);
    d.settable = !offeredTypes.empty();
    std::vector<uint8_t> sizes;
    for (const JpegSize& s : JPEG_SIZES)
        if (contains(offeredSizes, s.offered))
            sizes.push_back(s.size);
    auto addKind = [&](uint8_t kind) {
        if (qualityHasProcessed(kind) && !sizes.empty()) {
            for (uint8_t size : sizes)
                d.options.push_back(qualityOption(kind, size, 0));
        } else {
            d.options.push_back(qualityOption(kind, 0, 0));
        }
    };
    if (contains(offeredTypes, OFFER_RAW))
        addKind(KIND_RAW);
    if (contains(offeredTypes, OFFER_RAW_JPEG))
        addKind(KIND_RAW_JPEG);
    if (contains(offeredTypes, OFFER_JPEG))
        addKind(KIND_JPEG);
    // An unknown file-type code leaves the value empty.
    if (fileTypes) {
        std::optional<uint8_t> kind;
        if (*fileTypes == FILES_JPEG)
            kind = KIND_JPEG;
        else if (*fileTypes == FILES_RAW)
            kind = KIND_RAW;
        else if (*fileTypes == FILES_RAW_JPEG)
            kind = KIND_RAW_JPEG;
        if (kind) {
            uint8_t size = 0;
            if (qualityHasProcessed(*kind) && jpegSize) {
                // 255 defaults to size 1; the loop below replaces it if a size's DataGroup value
                // matches.
                if (*jpegSize == 255)
                    size = 1;
                for (const JpegSize& s : JPEG_SIZES)
                    if (s.value == *jpegSize)
                        size = s.size;
            }
            d.value = qualityKey(*kind, size, 0);
        }
    }
    return d;
}

// range is the minimum, maximum and step in kelvin, and all must be positive with the maximum not
// below the minimum; otherwise there are no options and the setting cannot be set.
SettingDescriptor sigmaColorTemperatureDescriptor(std::optional<uint64_t> kelvin, std::span<const int64_t> range)
{
    SettingDescriptor d;
    d.kind = kindOf(SettingKindId::ColorTemperature);
    d.exposure = 1;
    if (range.size() >= 3 && range[0] > 0 && range[1] >= range[0] && range[2] > 0) {
        const int64_t minimum = range[0], maximum = range[1], step = range[2];
        // The smallest multiple of the step that leaves at most 200 options, found at once rather
        // than by a loop as long as the body's range.
        const int64_t multiple = (maximum - minimum) / (200 * step) + 1;
        const int64_t stride = step * multiple;
        for (int64_t v = minimum; v <= maximum; v += stride)
            d.options.push_back(SettingOption{decimal(v), String(fmt::format("{}K", v)), static_cast<uint64_t>(v)});
    }
    d.settable = !d.options.empty();
    // A reading of 0 leaves the value empty.
    if (kelvin && *kelvin != 0)
        d.value = decimal(static_cast<int64_t>(*kelvin & 0xFFFF));
    return d;
}

// A tag the body did not report reads as an empty list, which later means the setting is not
// offered.
std::vector<int64_t> PtpSigmaDriver::offered(uint16_t tag) const
{
    const auto it = m_offered.find(tag);
    return it == m_offered.end() ? std::vector<int64_t>() : sigmaIfdEntryValues(it->second);
}

// Option keys are the codes as signed decimals (compensation -3 is "-3"), and raw values are the
// derived values from valueOf. Because of this, findOptionByKey can turn either a key or a nearest
// raw value back into a code. For example, a raw target of 550 on aperture picks f/5.6 (560) over
// f/5.0 (500).
SettingDescriptor PtpSigmaDriver::exposureDescriptor(uint16_t kind, SigmaExposureTable table,
                                                     std::optional<uint64_t> current,
                                                     std::span<const int64_t> range) const
{
    SettingDescriptor d;
    d.kind = kind;
    d.exposure = 1;
    for (const SigmaExposureRow& row : sigmaExposureOptions(table, range))
        d.options.push_back(SettingOption{decimal(static_cast<int16_t>(row.code)), String(row.label),
                                          static_cast<uint64_t>(row.value)});
    d.settable = !d.options.empty();
    if (current)
        d.value = decimal(sigmaExposureCodeValue(table, static_cast<uint8_t>(*current)));
    return d;
}

// Reads only the cached groups, offered lists and focus entries, never the device, so callers
// refresh first. The field numbers read here must stay in step with the writes in applyExposure
// and applyOther: group 0 holds shutter 0, aperture 1, auto-ISO 3, ISO 4 and compensation 5; group
// 1 holds drive 0, program 2, metering 3, white balance 13, size 14 and file types 15.
std::vector<SettingDescriptor> PtpSigmaDriver::buildSettings() const
{
    const SigmaDataGroup& g1 = m_groups[0];
    const SigmaDataGroup& g2 = m_groups[1];
    std::vector<SettingDescriptor> out;
    out.push_back(
        exposureDescriptor(kindOf(SettingKindId::Aperture), SigmaExposureTable::Aperture, g1.field(1), offered(210)));
    out.push_back(exposureDescriptor(kindOf(SettingKindId::ShutterSpeed), SigmaExposureTable::ShutterSpeed, g1.field(0),
                                     offered(212)));
    SettingDescriptor iso =
        exposureDescriptor(kindOf(SettingKindId::Iso), SigmaExposureTable::Iso, g1.field(4), offered(215));
    // Auto ISO counts as offered when the third entry of tag 209 is non-zero. It is put first, and
    // it makes ISO settable even without numeric options.
    if (const std::vector<int64_t> autoIso = offered(209); autoIso.size() >= 3 && autoIso[2] != 0) {
        iso.options.insert(iso.options.begin(), SettingOption{String("auto"), String("Auto"), std::nullopt});
        iso.settable = true;
    }
    // The auto flag overrides the numeric ISO reading, which matches the write of field 3 = 1 for
    // "auto".
    if (g1.field(3) == 1u)
        iso.value = String("auto");
    out.push_back(std::move(iso));
    out.push_back(exposureDescriptor(kindOf(SettingKindId::ExposureCompensation), SigmaExposureTable::Compensation,
                                     g1.field(5), offered(217)));
    out.push_back(sigmaQualityDescriptor(g2.field(15), g2.field(14), offered(20), offered(11)));
    out.push_back(
        sigmaVocabularyDescriptor(kindOf(SettingKindId::WhiteBalance), WHITE_BALANCE, g2.field(13), offered(301)));
    out.push_back(sigmaColorTemperatureDescriptor(m_groups[4].field(1), offered(302)));
    std::optional<uint64_t> focus;
    // Focus comes from the first value of IFD entry 1, the same entry that applyOther writes.
    if (const auto it = m_focus.find(1); it != m_focus.end())
        if (const std::vector<int64_t> v = sigmaIfdEntryValues(it->second); !v.empty())
            focus = static_cast<uint64_t>(v[0]);
    out.push_back(sigmaVocabularyDescriptor(kindOf(SettingKindId::FocusMode), FOCUS, focus, offered(600)));
    out.push_back(sigmaDriveModeDescriptor(g2.field(0), m_groups[3].field(7), offered(1), offered(2)));
    out.push_back(sigmaVocabularyDescriptor(kindOf(SettingKindId::MeteringMode), METERING, g2.field(3), offered(250)));
    // Only the low four bits of the program field are matched against the table.
    const std::optional<uint64_t> program = g2.field(2) ? std::optional<uint64_t>(*g2.field(2) & 0x0F) : std::nullopt;
    out.push_back(sigmaVocabularyDescriptor(kindOf(SettingKindId::ProgramMode), PROGRAM, program, offered(200)));
    const int64_t host[] = {2};
    SettingDescriptor storage =
        sigmaVocabularyDescriptor(kindOf(SettingKindId::StorageMode), STORAGE, m_groups[2].field(15), host);
    storage.settable = false;
    out.push_back(std::move(storage));
    // While the camera holds control, every descriptor listed so far becomes unsettable. The
    // control-mode descriptor is added afterwards so that it stays settable.
    if (m_controlMode) {
        if (cameraHasControl())
            for (SettingDescriptor& d : out)
                d.settable = false;
        const int64_t modes[] = {0, 1};
        out.push_back(sigmaVocabularyDescriptor(kindOf(SettingKindId::ControlMode), CONTROL,
                                                static_cast<uint64_t>(*m_controlMode & 0x7F), modes));
    }
    // A setting with neither a current value nor options is dropped.
    std::erase_if(out, [](const SettingDescriptor& d) { return d.value.empty() && d.options.empty(); });
    return out;
}

// Rebuilds the whole list to resolve one setting and uses the first descriptor of that kind; the
// result is a parsed key, either a code or a kelvin figure.
std::optional<int64_t> PtpSigmaDriver::findOption(uint16_t kind, const SettingTarget& target) const
{
    for (const SettingDescriptor& d : buildSettings())
        if (d.kind == kind)
            return findOptionByKey(d, target);
    return std::nullopt;
}

std::vector<SettingDescriptor> PtpSigmaDriver::describeSettings()
{
    // A disconnected driver describes nothing rather than stale state.
    if (!m_connected)
        return {};
    refreshState();
    return buildSettings();
}

bool PtpSigmaDriver::writeField(unsigned group, uint8_t field, uint16_t value)
{
    const SigmaFieldWrite write{field, value};
    return setDataGroupFields(group, std::span(&write, 1));
}

// ISO "auto" is handled before any option lookup, because its option key does not parse as a
// number. Every other exposure value is resolved to its code, and the code's low byte is written,
// so compensation -3 goes out as 0xFD.
DriverOutcome PtpSigmaDriver::applyExposure(uint16_t kind, const SettingTarget& target)
{
    const auto outcome = [](bool ok) { return ok ? DriverOutcome::Ok : DriverOutcome::Failed; };
    if (kind == kindOf(SettingKindId::Iso) && target.value && target.value->view() == "auto")
        return outcome(writeField(0, 3, 1));
    const std::optional<int64_t> code = findOption(kind, target);
    if (!code)
        return DriverOutcome::Failed;
    const auto byte = static_cast<uint16_t>(static_cast<uint64_t>(*code) & 0xFF);
    switch (static_cast<SettingKindId>(kind)) {
    case SettingKindId::Aperture:
        return outcome(writeField(0, 1, byte));
    case SettingKindId::ShutterSpeed:
        return outcome(writeField(0, 0, byte));
    case SettingKindId::ExposureCompensation:
        return outcome(writeField(0, 5, byte));
    // The remaining exposure kind, ISO, clears the auto flag and sets the value in one write, so
    // the body never keeps auto with a manual number.
    default: {
        const SigmaFieldWrite writes[] = {{3, 0}, {4, byte}};
        return outcome(setDataGroupFields(0, writes));
    }
    }
}

DriverOutcome PtpSigmaDriver::applyOther(uint16_t kind, const SettingTarget& target)
{
    const auto outcome = [](bool ok) { return ok ? DriverOutcome::Ok : DriverOutcome::Failed; };
    switch (static_cast<SettingKindId>(kind)) {
    case SettingKindId::ImageQuality: {
        if (!target.value)
            return DriverOutcome::Failed;
        // Only text targets reach this point; a key the shared vocabulary cannot parse fails here.
        const QualitySpec spec = parseQualityKey(target.value->view());
        if (!spec.found)
            return DriverOutcome::Failed;
        uint16_t files = 0;
        if (spec.kind == KIND_RAW)
            files = FILES_RAW;
        else if (spec.kind == KIND_JPEG)
            files = FILES_JPEG;
        else if (spec.kind == KIND_RAW_JPEG)
            files = FILES_RAW_JPEG;
        else
            return DriverOutcome::Failed;
        // Size and file type go in one write only when a size was asked for, the kind has a
        // processed image, and the size is known; otherwise only the file type is written.
        for (const JpegSize& s : JPEG_SIZES)
            if (spec.size != 0 && s.size == spec.size && qualityHasProcessed(spec.kind)) {
                const SigmaFieldWrite writes[] = {{14, s.value}, {15, files}};
                return outcome(setDataGroupFields(1, writes));
            }
        return outcome(writeField(1, 15, files));
    }
    case SettingKindId::WhiteBalance: {
        const SigmaSettingRow* row = sigmaFindOptionByKey(WHITE_BALANCE, target);
        return row ? outcome(writeField(1, 13, row->value)) : DriverOutcome::Failed;
    }
    case SettingKindId::FocusMode: {
        const SigmaSettingRow* row = sigmaFindOptionByKey(FOCUS, target);
        if (!row)
            return DriverOutcome::Failed;
        // Focus is written through an IFD entry, not a DataGroup field, and succeeds only on
        // PTP_RC_OK.
        const SigmaIfdEntry entry = sigmaByteEntry(1, static_cast<uint8_t>(row->value));
        return outcome(sigmaSetIfd9032(m_device->session(), std::span(&entry, 1)) == PTP_RC_OK);
    }
    case SettingKindId::DriveMode: {
        // Speed keys are tried first: drive is set to continuous, and only if that succeeds is the
        // speed written.
        if (const SigmaSettingRow* speed = sigmaFindOptionByKey(CONTINUOUS_SPEED, target))
            return outcome(writeField(1, 0, 2) && writeField(3, 7, speed->value));
        const SigmaSettingRow* row = sigmaFindOptionByKey(DRIVE, target);
        return row ? outcome(writeField(1, 0, row->value)) : DriverOutcome::Failed;
    }
    case SettingKindId::MeteringMode: {
        const SigmaSettingRow* row = sigmaFindOptionByKey(METERING, target);
        return row ? outcome(writeField(1, 3, row->value)) : DriverOutcome::Failed;
    }
    case SettingKindId::ProgramMode: {
        const SigmaSettingRow* row = sigmaFindOptionByKey(PROGRAM, target);
        return row ? outcome(writeField(1, 2, row->value)) : DriverOutcome::Failed;
    }
    case SettingKindId::StorageMode:
        // Any destination other than host is reported as Unsupported, not Failed.
        if (!target.value || target.value->view() != "host")
            return DriverOutcome::Unsupported;
        return outcome(writeField(2, 15, 2));
    case SettingKindId::ColorTemperature: {
        // The option key is the kelvin figure itself, so a raw target resolves to the nearest
        // listed temperature before its low 16 bits are written.
        const std::optional<int64_t> kelvin = findOption(kind, target);
        return kelvin ? outcome(writeField(4, 1, static_cast<uint16_t>(*kelvin & 0xFFFF))) : DriverOutcome::Failed;
    }
    default:
        return DriverOutcome::Failed;
    }
}

// Each path finishes the request exactly once. State is refreshed before any lookup, because
// buildSettings reads only cached state.
void PtpSigmaDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    if (!m_connected) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    refreshState();
    // Control mode is handled before the camera-control check, so the host can ask for control
    // back while the body holds it.
    if (kind == kindOf(SettingKindId::ControlMode)) {
        m_events.finishRequest(requestId, setControlMode(target) ? DriverOutcome::Ok : DriverOutcome::Failed);
        return;
    }
    if (cameraHasControl()) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: the camera has control - settings are changed on the body");
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    const DriverOutcome outcome = isExposureSetting(kind) ? applyExposure(kind, target) : applyOther(kind, target);
    m_events.finishRequest(requestId, outcome);
}

} // namespace zq
