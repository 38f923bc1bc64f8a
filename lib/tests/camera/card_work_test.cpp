// The card object's keys and rows: handles written as decimal text and read back, and whether a
// handle still names the object a listing recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/card_work.h"

namespace {

// Only a leading run of decimal digits is read, and a value past 32 bits gives 0 instead of
// wrapping. "4294967296" is one more than the largest handle 4294967295, so its row expects 0,
// while "12x" stops at the x and gives 12.
TEST(CardWork, AKeyIsReadBackAsTheHandleOfItsLeadingDigits)
{
    struct Row {
        const char* name; // the fault the row would catch
        const char* key;
        uint32_t handle;
    };
    const Row rows[] = {
        {"a plain handle", "4711", 4711},
        {"the largest handle", "4294967295", 4294967295u},
        {"one past 32 bits is no handle, not a wrapped one", "4294967296", 0},
        {"a long run of digits does not overflow into a small number", "184467440737095516170", 0},
        {"no digits", "", 0},
        {"text first", "x12", 0},
        {"digits then text", "12x", 12},
        {"a sign is not a digit", "-5", 0},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE prints the row's name with any failure inside the loop, so a failing
        // expectation shows which case broke.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zq::cardHandleOfKey(row.key), row.handle);
    }
    // The key cardKeyOf writes for the largest 32-bit handle reads back as that same handle.
    EXPECT_EQ(zq::cardHandleOfKey(zq::cardKeyOf(4294967295u).view()), 4294967295u);
}

TEST(CardWork, AKindNoFileHasIsOther)
{
    zq::CardObjectInfo info;
    // Kinds 0 to 3 are copied into the row's format unchanged, while kind 200 is recorded as 0.
    for (const uint8_t kind : {0, 1, 2, 3}) {
        info.kind = kind;
        EXPECT_EQ(zq::cardObjectRow("camera:x", "x", info, "").format, kind);
    }
    info.kind = 200;
    EXPECT_EQ(zq::cardObjectRow("camera:x", "x", info, "").format, 0)
        << "an unknown kind is not recorded as a photo format";
}

// A capture time inside the rows' range is kept as given, while a negative time or INT64_MAX is
// stored as 0.
TEST(CardWork, ACaptureTimeOutsideTheCalendarIsUnknown)
{
    struct Row {
        const char* name;
        int64_t given;
        int64_t kept;
    };
    const Row rows[] = {
        {"an ordinary time", 1'715'954'602'000'000, 1'715'954'602'000'000},
        {"the last moment of year 9999", 253'402'300'799'999'999, 253'402'300'799'999'999},
        {"past year 9999 would overflow the pairing window", INT64_MAX, 0},
        {"before 1970", -1, 0},
        {"the most negative time", INT64_MIN, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zq::CardObjectInfo info;
        info.captureTime = row.given;
        EXPECT_EQ(zq::cardObjectRow("camera:x", "x", info, "").capturedAt, row.kept);
    }
}

TEST(CardWork, AHandleStillNamesItsObjectOnlyWithTheSameNameSizeAndStorage)
{
    zq::CardObjectInfo info;
    info.handle = 7;
    info.storage = 0x10001;
    info.fileName = "IMG_0001.NEF";
    info.kind = 2;
    info.size = 1000;
    // Handle 7 and storage 0x10001 come back as the decimal text keys "7" and "65537". The freshly
    // built row matches the info it was made from.
    const zq::ImportObjectRow row = zq::cardObjectRow("camera:x", "x", info, "100TEST");
    EXPECT_EQ(row.key.view(), "7");
    EXPECT_EQ(row.volume.view(), "65537");
    EXPECT_TRUE(zq::cardObjectMatches(row, info));

    struct Row {
        const char* name;
        void (*change)(zq::CardObjectInfo&);
    };
    const Row rows[] = {
        {"another file under the handle", [](zq::CardObjectInfo& i) { i.fileName = "IMG_0002.NEF"; }},
        {"the same name with another size", [](zq::CardObjectInfo& i) { i.size = 999; }},
        {"the same name on the other card", [](zq::CardObjectInfo& i) { i.storage = 0x20001; }},
        {"a folder now", [](zq::CardObjectInfo& i) { i.isFolder = true; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case alters its own copy of info, so exactly one field differs from the recorded
        // row, and that one difference alone must break the match.
        zq::CardObjectInfo changed = info;
        r.change(changed);
        EXPECT_FALSE(zq::cardObjectMatches(row, changed));
    }
}

} // namespace
