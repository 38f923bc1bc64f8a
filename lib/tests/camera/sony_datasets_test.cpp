// The Sony extension's datasets from golden bytes, and its operations against the simulated body:
// what each sends and how each answer reads.
#include <gtest/gtest.h>

#include "camera/ptp/makers/sony_driver.h"
#include "ptp/sony_datasets.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_sony.h"

namespace zqtest {
namespace {

using zq::PtpReader;
namespace sc = sonycode;

// One enumerated UINT8 record: 0xD253, settable, factory 3, current 2, lists {1,2,3} and {2,3}.
const Blob FILE_TYPE_RECORD = {0x53, 0xD2, 0x02, 0x00, 0x01, 0x01, 0x03, 0x02, 0x02,
                               0x03, 0x00, 0x01, 0x02, 0x03, 0x02, 0x00, 0x02, 0x03};
// The same record as bodies before 2024 send it: the first list alone.
const Blob FILE_TYPE_RECORD_ONE_LIST = {0x53, 0xD2, 0x02, 0x00, 0x01, 0x01, 0x03,
                                        0x02, 0x02, 0x03, 0x00, 0x01, 0x02, 0x03};
// An enumerated UINT16 record of one list whose code, 0x500A, a reader expecting a second list
// would take as a count of 20490.
const Blob FOCUS_MODE_RECORD_ONE_LIST = {0x0A, 0x50, 0x04, 0x00, 0x01, 0x01, 0x02, 0x00, 0x02,
                                         0x00, 0x02, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
// A UINT16 range record: 0xD2A0, read-only, factory 5, current 7, range 0..10 step 1.
const Blob RANGE_RECORD = {0xA0, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x07,
                           0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00};

// Drops the last n bytes to make a truncated record; callers pass an n no larger than the blob.
Blob withoutTail(Blob b, size_t n)
{
    b.resize(b.size() - n);
    return b;
}

// Writes the u64 count little-endian, then the records back to back. The count is independent of
// the records, so a test can claim more or fewer records than it supplies.
Blob allProps(uint64_t count, std::initializer_list<Blob> records)
{
    ByteWriter w(zq::Endian::Little);
    w.u64(count);
    for (const Blob& r : records)
        w.bytes(r);
    return w.take();
}

TEST(SonyDatasets, OneRecordReadsEachForm)
{
    // The record reads its code, DataType, both flags, factory and current values, and then both
    // value lists.
    PtpReader enumerated(FILE_TYPE_RECORD);
    const auto e = zq::sonyReadExtDevicePropInfo(enumerated);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 0xD253);
    EXPECT_EQ(e->dataType, zq::PTP_DT_UINT8);
    EXPECT_TRUE(e->settable);
    EXPECT_TRUE(e->secondFlag);
    EXPECT_EQ(zq::sonyUnsigned(e->factoryValue), 3u);
    EXPECT_EQ(zq::sonyUnsigned(e->currentValue), 2u);
    const auto* lists = std::get_if<zq::SonyPropEnumeration>(&e->form);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->first.size(), 3u);
    ASSERT_EQ(lists->second.size(), 2u);
    EXPECT_EQ(zq::sonyUnsigned(lists->second[0]), 2u);

    PtpReader ranged(RANGE_RECORD);
    const auto r = zq::sonyReadExtDevicePropInfo(ranged);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->settable);
    const auto* range = std::get_if<zq::PtpPropRange>(&r->form);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(zq::sonyUnsigned(range->maximum), 10u);
}

TEST(SonyDatasets, DamagedRecordsAreRefused)
{
    struct Row {
        const char* name;
        Blob bytes;
        bool parses;
    };
    // Dropping seven bytes leaves the record ending after its current value, as a later row's name
    // says. The appended byte then stands where the form flag goes, and flag3 changes only that
    // byte.
    Blob flag0 = withoutTail(RANGE_RECORD, 7);
    flag0.push_back(0x00);
    Blob flag3 = flag0;
    flag3.back() = 0x03;
    const std::vector<Row> rows = {
        {"form flag 0: no form", flag0, true},
        {"form flag 3: no form", flag3, true},
        {"ends after its current value", withoutTail(RANGE_RECORD, 7), false},
        {"range cut in its step", withoutTail(RANGE_RECORD, 1), false},
        {"second list cut", withoutTail(FILE_TYPE_RECORD, 1), false},
        {"first list cut", withoutTail(FILE_TYPE_RECORD_ONE_LIST, 1), false},
        {"first count larger than the bytes", Blob{0x53, 0xD2, 0x02, 0x00, 0x01, 0x01, 0x03, 0x02, 0x02, 0xFF, 0xFF},
         false},
        {"fewer than six bytes", Blob{0x53, 0xD2, 0x02, 0x00, 0x01}, false},
        {"unknown DataType", Blob{0x53, 0xD2, 0x77, 0x00, 0x01, 0x01, 0x03, 0x02, 0x00}, false},
    };
    for (const Row& row : rows) {
        PtpReader reader(row.bytes);
        const auto record = zq::sonyReadExtDevicePropInfo(reader);
        EXPECT_EQ(record.has_value(), row.parses) << row.name;
        // Only rows that parse are checked, and their form must be empty: flags 0 and 3 both give
        // a record without a form rather than a failure.
        if (record && row.parses) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(record->form)) << row.name;
        }
    }
}

// A value that does not read as unsigned becomes all ones instead of being dropped, so a mismatch
// still shows in the compared vector.
std::vector<uint64_t> numbers(const std::vector<zq::PtpValue>& values)
{
    std::vector<uint64_t> out;
    for (const zq::PtpValue& v : values)
        out.push_back(zq::sonyUnsigned(v).value_or(~uint64_t(0)));
    return out;
}

// Bodies before 2024 send one value list, newer ones two; both in one dataset read record by record.
TEST(SonyDatasets, EnumerationsOfOneListAndOfTwo)
{
    struct Row {
        const char* name;
        Blob bytes;
        std::vector<uint16_t> codes;
        std::vector<uint64_t> firstOfFirst;
        std::vector<uint64_t> secondOfFirst;
    };
    // In the third row the first record is a range, so the list checks are skipped. The row shows
    // that a one-list record at the very end of the dataset still reads.
    const std::vector<Row> rows = {
        {"one list each",
         allProps(3, {FILE_TYPE_RECORD_ONE_LIST, FOCUS_MODE_RECORD_ONE_LIST, RANGE_RECORD}),
         {0xD253, 0x500A, 0xD2A0},
         {1, 2, 3},
         {}},
        {"two lists each", allProps(2, {FILE_TYPE_RECORD, FILE_TYPE_RECORD}), {0xD253, 0xD253}, {1, 2, 3}, {2, 3}},
        {"one list, the dataset's last",
         allProps(2, {RANGE_RECORD, FILE_TYPE_RECORD_ONE_LIST}),
         {0xD2A0, 0xD253},
         {},
         {}},
    };
    for (const Row& row : rows) {
        PtpReader reader(row.bytes);
        const auto list = zq::sonyReadAllExtDevicePropInfo(reader);
        ASSERT_TRUE(list) << row.name;
        std::vector<uint16_t> codes;
        for (const zq::SonyExtPropInfo& r : *list)
            codes.push_back(r.code);
        EXPECT_EQ(codes, row.codes) << row.name;
        // front() assumes at least one record, which each row's codes guarantee.
        const auto* lists = std::get_if<zq::SonyPropEnumeration>(&list->front().form);
        if (!row.firstOfFirst.empty()) {
            ASSERT_NE(lists, nullptr) << row.name;
            EXPECT_EQ(numbers(lists->first), row.firstOfFirst) << row.name;
            EXPECT_EQ(numbers(lists->second), row.secondOfFirst) << row.name;
        }
    }

    PtpReader lone(FILE_TYPE_RECORD_ONE_LIST);
    const auto record = zq::sonyReadExtDevicePropInfo(lone);
    ASSERT_TRUE(record);
    // For a one-list record, the property's values are those of the first list.
    EXPECT_EQ(zq::sonyPropertyValues(&*record), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(SonyDatasets, AllPropertiesKeepTheRecordsBeforeDamage)
{
    struct Row {
        const char* name;
        Blob bytes;
        std::optional<size_t> records;
    };
    // Records read before any damage are kept, and the count only limits how many are tried. Only
    // a count that cannot itself be read makes the whole read fail.
    const std::vector<Row> rows = {
        {"two whole records", allProps(2, {FILE_TYPE_RECORD, RANGE_RECORD}), 2},
        {"none", allProps(0, {}), 0},
        {"count says 10, three whole and a broken fourth",
         allProps(10, {FILE_TYPE_RECORD, RANGE_RECORD, FILE_TYPE_RECORD, withoutTail(RANGE_RECORD, 3)}), 3},
        {"last record cut", allProps(2, {FILE_TYPE_RECORD, withoutTail(RANGE_RECORD, 1)}), 1},
        {"only record cut", allProps(1, {withoutTail(FILE_TYPE_RECORD_ONE_LIST, 2)}), 0},
        {"count past what the bytes can hold", allProps(~uint64_t(0), {FILE_TYPE_RECORD}), 1},
        {"count cut", Blob{0x01, 0x00, 0x00}, std::nullopt},
        // Bytes after the counted records are not the dataset's.
        {"trailing bytes",
         [] {
             Blob b = allProps(1, {RANGE_RECORD});
             b.push_back(0xEE);
             return b;
         }(),
         1},
    };
    for (const Row& row : rows) {
        PtpReader reader(row.bytes);
        const auto list = zq::sonyReadAllExtDevicePropInfo(reader);
        ASSERT_EQ(list.has_value(), row.records.has_value()) << row.name;
        if (list) {
            EXPECT_EQ(list->size(), *row.records) << row.name;
        }
    }
}

TEST(SonyDatasets, ExtendedDeviceInfoKeepsWhatReads)
{
    // A whole dataset: the version, then two code arrays, each with its own count.
    const Blob whole = {0x2C, 0x01, 0x02, 0x00, 0x00, 0x00, 0x22, 0xD2, 0x53, 0xD2, 0x01, 0x00, 0x00, 0x00, 0xC2, 0xD2};
    PtpReader reader(whole);
    const auto info = zq::sonyReadExtDeviceInfo(reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 300);
    EXPECT_EQ(info->firstCodes, (std::vector<uint16_t>{0xD222, 0xD253}));
    EXPECT_EQ(info->secondCodes, (std::vector<uint16_t>{0xD2C2}));

    // A count larger than the bytes fails its array, which reads as empty; the info stays.
    const Blob badCount = {0x2C, 0x01, 0x09, 0x00, 0x00, 0x00, 0x22, 0xD2};
    PtpReader bad(badCount);
    // The version read before the bad array survives, and the array that failed comes back empty.
    const auto partial = zq::sonyReadExtDeviceInfo(bad);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->version, 300);
    EXPECT_TRUE(partial->firstCodes.empty());

    const Blob oneByte = {0x2C};
    PtpReader tooShort(oneByte);
    // A single byte cannot hold the version, so the whole read fails.
    EXPECT_FALSE(zq::sonyReadExtDeviceInfo(tooShort));
}

// The members are initialised in declaration order: the rig's simulated body takes `state`, and
// `session` refers into the rig. Reordering them would use a member before it exists. Tests read
// and change `state` to steer the body.
struct SonyOps : ::testing::Test {
    std::shared_ptr<SimSonyState> state = std::make_shared<SimSonyState>();
    PtpDeviceRig rig{sonyBody(state)};
    zq::PtpSession& session = rig.device.session();

    // Each of the three connect phases must answer 0x2001, the PTP OK code, before a test runs.
    void SetUp() override
    {
        // The session alone; the driver's handshake is tested with the driver.
        ASSERT_TRUE(session.open());
        for (uint32_t phase = 1; phase <= 3; ++phase)
            ASSERT_EQ(zq::sonySdioConnect(session, phase), 0x2001);
    }

    // Returns the simulated body's newest logged command; callers use it only after issuing one.
    SimLogEntry last() const { return rig.camera->log().back(); }
};

TEST_F(SonyOps, WritesSendTheirValuesAtTheRightWidths)
{
    // A control's value goes as two bytes, as libgphoto2 sends its shutter presses (library.c,
    // ptp_sony_setdevicecontrolvalueb with PTP_DTC_UINT16).
    for (const uint16_t control : {sc::ShutterHalf, sc::Shutter}) {
        // Each control must be answered OK, sent with the control code as its one parameter and
        // carry a two-byte data phase.
        EXPECT_EQ(zq::sonyControlDevice(session, control, 2), 0x2001);
        EXPECT_EQ(last().params, std::vector<uint32_t>({control}));
        EXPECT_EQ(last().dataOutBytes, 2u);
    }
    // A control the body does not know is answered with DevicePropNotSupported, not with OK.
    EXPECT_EQ(zq::sonyControlDevice(session, 0xD2FF, 1), ptpcode::DevicePropNotSupported);

    const zq::PtpValue size{uint64_t(sc::SizeSmall), zq::PTP_DT_UINT8};
    EXPECT_EQ(zq::sonySetExtDevicePropValue(session, sc::ImageSize, size), 0x2001);
    // A UINT8 property sends a one-byte data phase, and the body stores the new size.
    EXPECT_EQ(last().dataOutBytes, 1u);
    EXPECT_EQ(state->value(sc::ImageSize), sc::SizeSmall);
    // A value that does not encode under its DataType sends nothing.
    const size_t before = rig.camera->log().size();
    EXPECT_FALSE(zq::sonySetExtDevicePropValue(session, sc::ImageSize, zq::PtpValue{zq::String("x"), 0x0002}));
    // The command log has the same size, so no command went out for the value that could not be
    // encoded.
    EXPECT_EQ(rig.camera->log().size(), before);
}

TEST_F(SonyOps, ReadsAnswerOnlyOnOk)
{
    const auto record = zq::sonyGetExtDevicePropInfo(session, sc::FileType);
    ASSERT_TRUE(record);
    // A result is returned only on OK: the unknown code, the injected busy answer and the missing
    // response all give no result.
    EXPECT_EQ(zq::sonyUnsigned(record->currentValue), sc::TypeRawJpeg);
    EXPECT_FALSE(zq::sonyGetExtDevicePropInfo(session, 0xD2EE));
    const auto all = zq::sonyGetAllExtDevicePropInfo(session);
    ASSERT_TRUE(all);
    // The simulated body answers with five records.
    EXPECT_EQ(all->size(), 5u);
    rig.camera->inject(SimFault::respond(sc::GetAllExtDevicePropInfo, ptpcode::DeviceBusy));
    EXPECT_FALSE(zq::sonyGetAllExtDevicePropInfo(session));
    rig.camera->inject(SimFault::noResponse(sc::SdioConnect));
    EXPECT_FALSE(zq::sonySdioConnect(session, 1));
}

TEST_F(SonyOps, ExtendedInfoWithoutDataIsEmptyNotMissing)
{
    const auto info = zq::sonyGetExtDeviceInfo(session);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 300);
    EXPECT_EQ(info->secondCodes, (std::vector<uint16_t>{sc::ShutterHalf, sc::Shutter}));
    // The request carries 300 as its only parameter.
    EXPECT_EQ(last().params, std::vector<uint32_t>({300}));

    // An OK answer with no data phase still yields an info, with version 0 and both lists empty.
    // Only unreadable data, as with the single byte, or a refusal gives no info.
    state->answerExtDeviceInfoWith(std::nullopt);
    const auto bare = zq::sonyGetExtDeviceInfo(session);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, 0);
    EXPECT_TRUE(bare->firstCodes.empty() && bare->secondCodes.empty());
    state->answerExtDeviceInfoWith(Blob{0x2C});
    EXPECT_FALSE(zq::sonyGetExtDeviceInfo(session));
    state->refuseExtDeviceInfo();
    EXPECT_FALSE(zq::sonyGetExtDeviceInfo(session));
}

} // namespace
} // namespace zqtest
