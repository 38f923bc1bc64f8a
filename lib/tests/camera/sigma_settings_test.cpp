// The Sigma settings: the four exposure tables and their grid over a body's range, the descriptor
// builders from the offered values, and every kind of setting request as the simulated body
// receives it, with the refusals while the camera has control.
#include <gtest/gtest.h>

#include "camera/camera_settings.h"
#include "camera/sigma_rig.h"
#include "support/log_capture.h"

namespace {

using namespace zqtest;
using zq::SettingKindId;
using zq::SigmaExposureTable;
namespace sc = sigmacode;

// Builds a target that names an option by its key and carries no raw value, so the driver has to
// find the option among the offered keys.
zq::SettingTarget key(const char* k)
{
    return zq::SettingTarget{zq::String(k), std::nullopt};
}

// Builds a target with a raw number and no key; the white balance case below shows that a kind
// that needs a key refuses such a target.
zq::SettingTarget raw(uint64_t v)
{
    return zq::SettingTarget{std::nullopt, v};
}

// Descriptors store their kind as a plain uint16_t, so every comparison against a SettingKindId
// goes through this cast.
uint16_t kindOf(SettingKindId k)
{
    return static_cast<uint16_t>(k);
}

// Copies the option keys in the order the descriptor lists them, so a whole option list can be
// compared with a literal vector, order included.
std::vector<std::string> keysOf(const zq::SettingDescriptor& d)
{
    std::vector<std::string> out;
    for (const auto& o : d.options)
        out.push_back(o.key.str());
    return out;
}

// Linear search that returns the first descriptor of that kind, or nullptr when the body offered
// none; the pointer points into `list` and is valid only as long as that vector lives.
const zq::SettingDescriptor* find(const std::vector<zq::SettingDescriptor>& list, SettingKindId kind)
{
    for (const auto& d : list)
        if (d.kind == kindOf(kind))
            return &d;
    return nullptr;
}

// The code is cast to uint16_t so that signed compensation codes match the stored form; for
// example, -51 becomes 0xFFCD before the comparison.
const zq::SigmaExposureRow* rowOf(SigmaExposureTable table, int code)
{
    for (const auto& r : zq::sigmaExposureRows(table))
        if (r.code == static_cast<uint16_t>(code))
            return &r;
    return nullptr;
}

// The spot values follow one scale per table: shutter in ten-thousandths of a second (30 s is
// 300000, and 1/160 is 62.5, which rounds to 62), aperture as the f-number times 100, and
// compensation in thousandths of a stop (-19/3 is -6333).
TEST(SigmaSettings, TheFourExposureTables)
{
    EXPECT_EQ(zq::sigmaExposureRows(SigmaExposureTable::ShutterSpeed).size(), 73u);
    EXPECT_EQ(zq::sigmaExposureRows(SigmaExposureTable::Aperture).size(), 69u);
    EXPECT_EQ(zq::sigmaExposureRows(SigmaExposureTable::Iso).size(), 43u);
    EXPECT_EQ(zq::sigmaExposureRows(SigmaExposureTable::Compensation).size(), 45u);

    struct Spot {
        const char* name;
        SigmaExposureTable table;
        int code;
        const char* label;
        int64_t value;
    };
    const Spot spots[] = {
        {"30 seconds", SigmaExposureTable::ShutterSpeed, 0x10, "30\"", 300000},
        {"20 seconds on the half stop", SigmaExposureTable::ShutterSpeed, 0x15, "20\"", 200000},
        {"0.3 seconds", SigmaExposureTable::ShutterSpeed, 0x44, "0.3\"", 3000},
        {"1/160 rounds half to even", SigmaExposureTable::ShutterSpeed, 0x73, "1/160", 62},
        {"1/800", SigmaExposureTable::ShutterSpeed, 0x85, "1/800", 12},
        {"1/4000", SigmaExposureTable::ShutterSpeed, 0x98, "1/4000", 2},
        {"1/8000", SigmaExposureTable::ShutterSpeed, 0xA0, "1/8000", 1},
        {"f/1.0", SigmaExposureTable::Aperture, 0x08, "f/1.0", 100},
        {"f/2.8", SigmaExposureTable::Aperture, 0x20, "f/2.8", 280},
        {"f/362", SigmaExposureTable::Aperture, 0x90, "f/362", 36200},
        {"ISO 6", SigmaExposureTable::Iso, 0x00, "6", 6},
        {"ISO 100", SigmaExposureTable::Iso, 0x20, "100", 100},
        {"ISO 102400", SigmaExposureTable::Iso, 0x70, "102400", 102400},
        {"-6.3 in exact thirds", SigmaExposureTable::Compensation, -51, "-6.3", -6333},
        {"-2.5", SigmaExposureTable::Compensation, -20, "-2.5", -2500},
        {"+0.7", SigmaExposureTable::Compensation, 5, "+0.7", 667},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.name);
        const zq::SigmaExposureRow* row = rowOf(s.table, s.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->label, s.label);
        EXPECT_EQ(row->value, s.value);
    }
    // Compensation codes read as signed bytes, so 0xFD, which is 253 - 256, gives -3. The ISO
    // table keeps the unsigned code, so the same byte stays 253.
    EXPECT_EQ(zq::sigmaExposureCodeValue(SigmaExposureTable::Compensation, 0xFD), -3);
    EXPECT_EQ(zq::sigmaExposureCodeValue(SigmaExposureTable::Iso, 0xFD), 0xFD);
}

// Each range is {minimum, maximum, step...} in steps of 256 per whole stop, as the aperture case
// shows. A step of 128 gives half stops and 85 gives thirds. The same shutter range yields 55 rows
// in thirds and 37 in halves.
TEST(SigmaSettings, TheGridSelectsRowsWithinTheBodysRange)
{
    struct Case {
        const char* name;
        SigmaExposureTable table;
        std::vector<int64_t> range;
        size_t options;
        // The codes are compared as int16_t so that the compensation grid's ends can be written as
        // -24 and 24.
        int first, last; // codes as signed numbers
    };
    const Case cases[] = {
        {"shutter in thirds", SigmaExposureTable::ShutterSpeed, {-1280, 3328, 85}, 55, 0x10, 0xA0},
        {"shutter in halves", SigmaExposureTable::ShutterSpeed, {-1280, 3328, 128}, 37, 0x10, 0xA0},
        {"the smallest positive step counts",
         SigmaExposureTable::ShutterSpeed,
         {-1280, 3328, 0, 256, 128},
         37,
         0x10,
         0xA0},
        {"quarter stops are not understood", SigmaExposureTable::ShutterSpeed, {-1280, 3328, 64}, 0, 0, 0},
        {"maximum below minimum", SigmaExposureTable::ShutterSpeed, {3328, -1280, 85}, 0, 0, 0},
        {"two values", SigmaExposureTable::ShutterSpeed, {-1280, 3328}, 0, 0, 0},
        {"compensation in thirds", SigmaExposureTable::Compensation, {-768, 768, 85}, 19, -24, 24},
        {"aperture f/2.8 to f/22 in whole stops", SigmaExposureTable::Aperture, {768, 2304, 256}, 7, 0x20, 0x50},
        {"ISO 100 to 102400 in thirds", SigmaExposureTable::Iso, {1280, 3840, 85}, 31, 0x20, 0x70},
        {"a range as wide as 32 bits is bounded by the table",
         SigmaExposureTable::Iso,
         {INT32_MIN, INT32_MAX, 85},
         43,
         0x00,
         0x70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = zq::sigmaExposureOptions(c.table, c.range);
        ASSERT_EQ(rows.size(), c.options);
        // A case that expects no rows stops here because front() and back() need at least one row.
        if (rows.empty())
            continue;
        EXPECT_EQ(static_cast<int16_t>(rows.front().code), c.first);
        EXPECT_EQ(static_cast<int16_t>(rows.back().code), c.last);
        for (const auto& r : rows) {
            // In a half-stop grid, every code's low three bits must be 0 or 4. A thirds grid must
            // never land on a code whose low bits are 4.
            if (c.range.size() == 3 && c.range[2] == 128) {
                EXPECT_TRUE((r.code & 7) == 0 || (r.code & 7) == 4) << r.code;
            }
            if (c.range.size() == 3 && c.range[2] == 85) {
                EXPECT_NE(r.code & 7, 4) << "no half-stop codes in thirds";
            }
        }
    }
}

TEST(SigmaSettings, VocabularyDriveQualityAndColourTemperatureDescriptors)
{
    const int64_t wb[] = {1, 3, 6};
    // With an empty row table nothing is offered, even though the current value 15 and the offered
    // list {1, 3, 6} are given.
    auto d = zq::sigmaVocabularyDescriptor(kindOf(SettingKindId::WhiteBalance), std::span<const zq::SigmaSettingRow>(),
                                           15, wb);
    EXPECT_TRUE(d.options.empty()) << "an empty table offers nothing";

    struct Drive {
        const char* name;
        std::vector<int64_t> modes, speeds;
        std::optional<uint64_t> drive, speed;
        std::vector<std::string> keys;
        std::string current;
    };
    // When the body offers speeds, the single "continuous" key is replaced by one key per offered
    // speed, and the current key combines the drive with the current speed. Without speeds, the
    // drive value alone chooses the key.
    const Drive drives[] = {
        {"speeds replace continuous", {1, 2}, {1, 3}, 1, 1, {"single", "continuous-high", "continuous-low"}, "single"},
        {"no speeds: continuous itself", {1, 2}, {}, 2, std::nullopt, {"single", "continuous"}, "continuous"},
        {"continuous at medium speed",
         {1, 2},
         {1, 2, 3},
         2,
         2,
         {"single", "continuous-high", "continuous-medium", "continuous-low"},
         "continuous-medium"},
        {"interval timer", {5}, {}, 7, std::nullopt, {"timelapse"}, "timelapse"},
    };
    for (const Drive& c : drives) {
        SCOPED_TRACE(c.name);
        const auto dd = zq::sigmaDriveModeDescriptor(c.drive, c.speed, c.modes, c.speeds);
        EXPECT_EQ(keysOf(dd), c.keys);
        EXPECT_EQ(dd.value.str(), c.current);
        EXPECT_TRUE(dd.settable);
    }
    // The label is the shared vocabulary's label, even when the current drive is something else.
    EXPECT_EQ(zq::sigmaDriveModeDescriptor(1, 1, std::vector<int64_t>{5}, std::vector<int64_t>{}).options[0].label,
              zq::String("Time-lapse"))
        << "the shared vocabulary's label";

    struct Quality {
        const char* name;
        std::vector<int64_t> types, sizes;
        std::optional<uint64_t> files, size;
        std::vector<std::string> keys;
        std::string current;
    };
    // File types and sizes multiply: raw has no size, and each jpeg-bearing type gets one key per
    // offered size. When no sizes are offered, the options have no size, but the current key still
    // comes from the size field. A file type the driver does not know leaves the current key
    // empty.
    const Quality qualities[] = {
        {"raw only", {2}, {1, 2, 3}, 16, 1, {"raw"}, "raw"},
        {"every kind and size",
         {2, 18, 16},
         {1, 3},
         18,
         4,
         {"raw", "raw-jpeg-large", "raw-jpeg-small", "jpeg-large", "jpeg-small"},
         "raw-jpeg-small"},
        {"no sizes offered", {16}, {}, 2, 255, {"jpeg"}, "jpeg-large"},
        {"an unknown file type has no current key", {16}, {}, 7, 1, {"jpeg"}, ""},
    };
    for (const Quality& c : qualities) {
        SCOPED_TRACE(c.name);
        const auto q = zq::sigmaQualityDescriptor(c.files, c.size, c.types, c.sizes);
        EXPECT_EQ(keysOf(q), c.keys);
        EXPECT_EQ(q.value.str(), c.current);
    }

    // At a step of 10 K, 2000..10000 would give 801 options. The step grows to 50 K, which gives
    // (10000 - 2000) / 50 + 1 = 161 options, so option 1 is 2050.
    const int64_t kelvin[] = {2000, 10000, 10};
    const auto ct = zq::sigmaColorTemperatureDescriptor(5500, kelvin);
    ASSERT_EQ(ct.options.size(), 161u) << "the step grows to 50 K so that at most 200 remain";
    EXPECT_EQ(ct.options[1].key, zq::String("2050"));
    EXPECT_EQ(ct.options[1].label, zq::String("2050K"));
    EXPECT_EQ(ct.options.back().raw, 10000u);
    EXPECT_EQ(ct.value, zq::String("5500"));
    EXPECT_EQ(ct.exposure, 1);
    const int64_t wide[] = {1, INT32_MAX, 1};
    EXPECT_LE(zq::sigmaColorTemperatureDescriptor(0, wide).options.size(), 200u)
        << "the step is found from the table's limit, not by a loop over the body's range";
    // A range that starts at 0 K offers nothing at all.
    const int64_t bad[] = {0, 10000, 10};
    EXPECT_TRUE(zq::sigmaColorTemperatureDescriptor(0, bad).options.empty());
}

TEST(SigmaSettings, TheDescriptorListFromTheBody)
{
    // The offered white balance values and a compensation field of 0xFD are set before connect, so
    // the first describeSettings reads them.
    SigmaRig r;
    r.body->setOffered(301, SimIfdValue{3, {1, 3, 6}, {}});
    r.body->setField(1, 5, 0xFD);
    ASSERT_TRUE(r.connect());
    const auto list = r.driver().describeSettings();
    std::vector<uint16_t> kinds;
    for (const auto& d : list)
        kinds.push_back(d.kind);
    // The list comes in the driver's own order, not sorted by kind: kind 12 sits between 5 and 6.
    EXPECT_EQ(kinds, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 12, 6, 7, 8, 9, 10, 11}));

    const auto* comp = find(list, SettingKindId::ExposureCompensation);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->value, zq::String("-3"));
    EXPECT_EQ(comp->exposure, 1);
    const auto* shutter = find(list, SettingKindId::ShutterSpeed);
    EXPECT_EQ(shutter->value, zq::String("112")) << "1/125 is code 0x70";
    const auto* iso = find(list, SettingKindId::Iso);
    ASSERT_FALSE(iso->options.empty());
    EXPECT_EQ(iso->options[0].key, zq::String("auto")) << "auto first when the body offers it";
    const auto* wb = find(list, SettingKindId::WhiteBalance);
    EXPECT_EQ(keysOf(*wb), (std::vector<std::string>{"auto", "daylight", "tungsten"}));
    EXPECT_EQ(wb->options[2].label, zq::String("Tungsten"));
    EXPECT_EQ(wb->value, zq::String("auto"));
    const auto* program = find(list, SettingKindId::ProgramMode);
    EXPECT_EQ(program->value, zq::String("manual")) << "the low four bits of 0x14";
    const auto* storage = find(list, SettingKindId::StorageMode);
    EXPECT_EQ(storage->value, zq::String("host"));
    EXPECT_FALSE(storage->settable);
    EXPECT_TRUE(find(list, SettingKindId::ControlMode)->settable);

    struct Current {
        const char* name;
        uint64_t field13;
        const char* key;
    };
    // The current white balance is the row's key when that key is a name. It falls back to the
    // field's number when the row key is numeric or when no row matches.
    const Current currents[] = {{"a numeric row key", 15, "15"}, {"no row", 99, "99"}, {"a named row", 5, "tungsten"}};
    for (const Current& c : currents) {
        SCOPED_TRACE(c.name);
        // The field is changed after connect, and each describeSettings reads it again, so one rig
        // serves all three cases.
        r.body->setField(2, 13, c.field13);
        EXPECT_EQ(find(r.driver().describeSettings(), SettingKindId::WhiteBalance)->value, zq::String(c.key));
    }
}

TEST(SigmaSettings, RequestsWriteTheFieldsTheyName)
{
    struct Case {
        const char* name;
        SettingKindId kind;
        zq::SettingTarget target;
        zq::DriverOutcome outcome;
        std::vector<std::string> writes; // payloads of the SetCamDataGrp blocks, in hex
        uint16_t code;                   // the one SetCamDataGrp operation, 0 for none
    };
    // Cases that end Failed or Unsupported expect no data group write at all, so a refusal must
    // come before anything is sent.
    const Case cases[] = {
        {"aperture by key", SettingKindId::Aperture, key("40"), zq::DriverOutcome::Ok, {"0200 28"}, sc::SetDataGroup1},
        {"shutter by the nearest value",
         SettingKindId::ShutterSpeed,
         raw(650),
         zq::DriverOutcome::Ok,
         {"0100 58"},
         sc::SetDataGroup1},
        {"negative compensation",
         SettingKindId::ExposureCompensation,
         key("-3"),
         zq::DriverOutcome::Ok,
         {"2000 FD"},
         sc::SetDataGroup1},
        {"iso auto writes field 3 alone",
         SettingKindId::Iso,
         key("auto"),
         zq::DriverOutcome::Ok,
         {"0800 01"},
         sc::SetDataGroup1},
        {"iso 200 writes fields 3 and 4 at once",
         SettingKindId::Iso,
         key("40"),
         zq::DriverOutcome::Ok,
         {"1800 00 28"},
         sc::SetDataGroup1},
        {"an aperture the lens does not offer", SettingKindId::Aperture, key("8"), zq::DriverOutcome::Failed, {}, 0},
        {"jpeg without a size writes field 15 alone",
         SettingKindId::ImageQuality,
         key("jpeg"),
         zq::DriverOutcome::Ok,
         {"0080 02"},
         sc::SetDataGroup2},
        {"raw-jpeg small writes size and file type",
         SettingKindId::ImageQuality,
         key("raw-jpeg-small"),
         zq::DriverOutcome::Ok,
         {"00C0 04 12"},
         sc::SetDataGroup2},
        {"heif is no Sigma file type", SettingKindId::ImageQuality, key("heif"), zq::DriverOutcome::Failed, {}, 0},
        {"white balance",
         SettingKindId::WhiteBalance,
         key("daylight"),
         zq::DriverOutcome::Ok,
         {"0020 02"},
         sc::SetDataGroup2},
        {"white balance without a key", SettingKindId::WhiteBalance, raw(2), zq::DriverOutcome::Failed, {}, 0},
        {"continuous low writes the drive then the speed",
         SettingKindId::DriveMode,
         key("continuous-low"),
         zq::DriverOutcome::Ok,
         {"0100 02", "8000 03"},
         0},
        {"interval timer",
         SettingKindId::DriveMode,
         key("timelapse"),
         zq::DriverOutcome::Ok,
         {"0100 07"},
         sc::SetDataGroup2},
        {"metering",
         SettingKindId::MeteringMode,
         key("center-spot"),
         zq::DriverOutcome::Ok,
         {"0800 04"},
         sc::SetDataGroup2},
        {"program",
         SettingKindId::ProgramMode,
         key("aperture-priority"),
         zq::DriverOutcome::Ok,
         {"0400 02"},
         sc::SetDataGroup2},
        {"storage on the host",
         SettingKindId::StorageMode,
         key("host"),
         zq::DriverOutcome::Ok,
         {"0080 02"},
         sc::SetDataGroup3},
        {"storage on the card", SettingKindId::StorageMode, key("card"), zq::DriverOutcome::Unsupported, {}, 0},
        {"colour temperature",
         SettingKindId::ColorTemperature,
         key("6000"),
         zq::DriverOutcome::Ok,
         {"0200 7017"},
         sc::SetDataGroup5},
        {"a kind the body lacks", static_cast<SettingKindId>(40), key("x"), zq::DriverOutcome::Failed, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh rig, so `sent`, `events` and the body's fields do not carry over
        // between cases, and outcomes(5) sees only this case's request.
        SigmaRig r;
        ASSERT_TRUE(r.connect());
        LogCapture log;
        r.rig.ptp.applySetting(5, kindOf(c.kind), c.target);
        r.collect();
        // Exactly one outcome is expected, so a request that finished twice or not at all fails
        // the case.
        EXPECT_EQ(r.outcomes(5), std::vector<zq::DriverOutcome>{c.outcome});
        std::vector<std::string> writes;
        for (const Blob& w : r.dataGroupWrites()) {
            std::string hex;
            for (uint8_t b : w)
                hex += fmt::format("{:02X}", b);
            writes.push_back(hex);
        }
        std::vector<std::string> expected;
        // The expected strings go through sigmaHex and are rendered just like the captured blobs,
        // so the comparison is on bytes, not on how the literals are spaced.
        for (const std::string& w : c.writes) {
            const Blob b = sigmaHex(w);
            std::string hex;
            for (uint8_t x : b)
                hex += fmt::format("{:02X}", x);
            expected.push_back(hex);
        }
        EXPECT_EQ(writes, expected);
        // A case with code 0 skips this count, either because nothing is written or, for the drive
        // mode, because there are two writes.
        if (c.code != 0) {
            EXPECT_EQ(r.count(c.code), 1u);
        }
    }

    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.body->setField(2, 0, 0); // nothing reads back focus: it is an IFD write alone
    // Focus goes through SetIfd9032 and no data group: "manual" sets the body's focus mode to 1
    // and "auto" sets it to 2, two commands in all.
    r.rig.ptp.applySetting(6, kindOf(SettingKindId::FocusMode), key("manual"));
    r.collect();
    EXPECT_EQ(r.outcomes(6), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok});
    EXPECT_EQ(r.body->focusMode(), 1);
    r.rig.ptp.applySetting(7, kindOf(SettingKindId::FocusMode), key("auto"));
    r.collect();
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok});
    EXPECT_EQ(r.body->focusMode(), 2) << "tag 1 = 2";
    EXPECT_EQ(r.count(sc::SetIfd9032), 2u);
    EXPECT_TRUE(r.dataGroupWrites().empty());
}

TEST(SigmaSettings, WhileTheCameraHasControlOnlyTheControlModeChanges)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    // Permission 1 is set after connect, so describeSettings and the requests below see the camera
    // holding control.
    r.body->setOpPermission(1);
    const auto list = r.driver().describeSettings();
    for (const auto& d : list) {
        SCOPED_TRACE(d.kind);
        // Every kind except ControlMode must turn read-only, and ControlMode must stay settable.
        EXPECT_EQ(d.settable, d.kind == kindOf(SettingKindId::ControlMode));
    }
    EXPECT_EQ(find(list, SettingKindId::ControlMode)->value, zq::String("camera"));

    LogCapture log;
    r.rig.ptp.applySetting(5, kindOf(SettingKindId::WhiteBalance), key("daylight"));
    r.collect();
    // The refusal is reported as Failed, logs exactly one line and sends no write.
    EXPECT_EQ(r.outcomes(5), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    EXPECT_EQ(log.count("ptp/sigma: the camera has control - settings are changed on the body"), 1u);
    EXPECT_TRUE(r.dataGroupWrites().empty());

    // The order matters: request 7 succeeds only because request 6 first set the body's permission
    // back to 0.
    r.rig.ptp.applySetting(6, kindOf(SettingKindId::ControlMode), key("computer"));
    r.collect();
    EXPECT_EQ(r.outcomes(6), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok});
    EXPECT_EQ(r.body->opPermission(), 0);
    r.rig.ptp.applySetting(7, kindOf(SettingKindId::WhiteBalance), key("daylight"));
    r.collect();
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok});
}

} // namespace
