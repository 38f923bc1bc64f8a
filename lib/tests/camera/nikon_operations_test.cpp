// Nikon's event list read from golden bytes, and the words for the body's answers.
#include <gtest/gtest.h>

#include "camera/ptp/makers/nikon_operations.h"
#include "ptp/ptp_context.h"
#include "support/ptp_profiles_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The payload begins with a little-endian 16-bit record count, followed by 6-byte records, each a
// little-endian 16-bit code and then a 32-bit parameter. In the RAW+JPEG row, the bytes 03 00 give
// a count of 3, and 01 C1 10 00 FF FF reads as code 0xC101 with parameter 0xFFFF0010. The reader
// stops at whichever comes first: the count or the last whole record. So a count of 0xFFFF over
// one record yields one event, and a 3-byte tail is dropped.
TEST(NikonOperations, TheEventListIsReadRecordByRecordWithinItsData)
{
    struct Row {
        const char* name;
        Bytes payload;
        std::vector<std::pair<uint16_t, uint32_t>> expected;
    };
    const Row rows[] = {
        {"no data: no events", {}, {}},
        {"one byte: no events", {0x01}, {}},
        {"a count of 0", {0x00, 0x00}, {}},
        {"a RAW+JPEG shot and its end",
         {0x03, 0x00, 0x01, 0xC1, 0x10, 0x00, 0xFF, 0xFF, 0x01, 0xC1,
          0x11, 0x00, 0xFF, 0xFF, 0x02, 0xC1, 0x00, 0x00, 0x00, 0x00},
         {{0xC101, 0xFFFF0010}, {0xC101, 0xFFFF0011}, {0xC102, 0}}},
        {"a count past the data gives the records present",
         {0xFF, 0xFF, 0x01, 0xC1, 0x10, 0x00, 0x00, 0x00},
         {{0xC101, 0x10}}},
        {"a torn last record is left out",
         {0x02, 0x00, 0x01, 0xC1, 0x10, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x11},
         {{0xC101, 0x10}}},
        {"bytes past the count are ignored",
         {0x01, 0x00, 0x02, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x11, 0x00, 0x00, 0x00},
         {{0xC102, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<uint16_t, uint32_t>> got;
        // Each event is reduced to a (code, param) pair, so a single EXPECT_EQ compares the whole
        // list in order and reports every difference at once.
        for (const zq::PtpNikonEvent& e : zq::nikonReadEventList(row.payload))
            got.emplace_back(e.code, e.param);
        EXPECT_EQ(got, row.expected);
    }
}

// The profile is chosen by the vendor extension id on the DeviceInfo. A code the profile names
// reads as "Name (0xCODE)", an unnamed code falls back to its hex alone, and a missing response
// reads "no answer".
TEST(NikonOperations, AnswersAreNamedByTheProfileElseByTheirCode)
{
    zqtest::ScopedPtpProfiles profiles;
    zq::PtpDeviceInfo info;
    info.vendorExtensionId = 10;
    const zq::PtpProfile profile = zq::ptpProfileFor(info);
    EXPECT_EQ(zq::nikonResponseText(std::nullopt, profile).str(), "no answer");
    EXPECT_EQ(zq::nikonResponseText(0xA002, profile).str(), "OutOfFocus (0xA002)");
    EXPECT_EQ(zq::nikonResponseText(0x2019, profile).str(), "DeviceBusy (0x2019)");
    EXPECT_EQ(zq::nikonResponseText(0xA004, profile).str(), "InvalidStatus (0xA004)");
    EXPECT_EQ(zq::nikonResponseText(0xA0FF, profile).str(), "0xA0FF");
}

} // namespace
