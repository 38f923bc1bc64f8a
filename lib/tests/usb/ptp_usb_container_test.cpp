// Containers as a USB camera sends them, read by the port's one parser: what is taken, what is
// refused, and that no parameter past the fifth is read.
#include <gtest/gtest.h>

#include "support/byte_writer.h"
#include "usb/ptp_usb_port.h"

namespace {

using zqtest::Blob;

// Lays out a container the way the parser reads it, every field little-endian: a 32-bit length,
// 16-bit type, 16-bit code, 32-bit transaction id, then each parameter as 32 bits. The length
// field is written as given rather than counted, so a case can claim more or fewer bytes than
// actually follow.
Blob container(uint32_t length, uint16_t type, uint16_t code, uint32_t tid, std::vector<uint32_t> params)
{
    Blob b;
    // Appends the low byte first, one byte per shift of 8 bits.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(length);
    b.push_back(static_cast<uint8_t>(type));
    b.push_back(static_cast<uint8_t>(type >> 8));
    b.push_back(static_cast<uint8_t>(code));
    b.push_back(static_cast<uint8_t>(code >> 8));
    u32(tid);
    for (uint32_t p : params)
        u32(p);
    return b;
}

TEST(PtpUsbContainer, ParserTakesWhatTheLengthCoversAndRefusesTheRest)
{
    struct Case {
        const char* name;
        Blob bytes;
        bool taken;
        uint8_t paramCount;
        uint32_t firstParam = 1;
        uint32_t lastParam = 0; // the last one taken, when any
    };
    // A header is 12 bytes, so seven parameters make 12 + 28 = 40 and the parser still keeps only
    // five. Length 11 is below a header. Length 24 with one parameter claims 12 parameter bytes
    // but only 4 follow, so it is refused. The event row's 24 covers exactly its three.
    const Case cases[] = {
        {"response with seven parameters keeps five", container(40, 3, 0x2001, 9, {1, 2, 3, 4, 5, 6, 7}), true, 5, 1,
         5},
        {"response without parameters", container(12, 3, 0x2001, 9, {}), true, 0},
        {"length shorter than a header", container(11, 3, 0x2001, 9, {}), false, 0},
        {"length claims bytes that never came", container(24, 3, 0x2001, 9, {1}), false, 0},
        {"header cut short", Blob{12, 0, 0, 0, 3, 0}, false, 0},
        {"a parameter cut in half is not read",
         [] {
             // Length 18 covers the header and six more bytes. The first four read as 0x04030201;
             // the last two are half a parameter and are dropped, which leaves a count of one.
             Blob b = container(18, 3, 0x2001, 9, {});
             b.insert(b.end(), {1, 2, 3, 4, 5, 6});
             return b;
         }(),
         true, 1, 0x04030201},
        {"data container of unknown length", container(0xFFFFFFFF, 2, 0x1009, 9, {}), true, 0},
        {"event with three parameters", container(24, 4, 0x4002, 0xFFFFFFFF, {1, 2, 3}), true, 3, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = zq::ptpUsbParseContainer(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.taken);
        if (parsed) {
            EXPECT_EQ(parsed->paramCount, c.paramCount);
            // The default firstParam of 1 is compared only when the container had parameters, and
            // a lastParam of 0 skips the last-parameter check.
            if (parsed->paramCount > 0) {
                EXPECT_EQ(parsed->params[0], c.firstParam);
            }
            if (c.lastParam != 0) {
                EXPECT_EQ(parsed->params[parsed->paramCount - 1], c.lastParam);
            }
        }
    }
}

} // namespace
