// PtpReader and PtpBuffer against golden bytes: sticky failure, the element-count rule, PTP
// strings both ways, and the buffer's header reserve, growth and clearing.
#include <gtest/gtest.h>

#include <string>

#include "ptp/ptp_buffer.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

namespace {

using Blob = std::vector<uint8_t>;
using namespace std::string_literals;

// Each read starts where the last one stopped, and every width is little-endian. The widths
// 1+2+4+8+16+2+8 add up to the 41 bytes given, so a remaining() of zero shows that no read skipped
// a byte or read one twice.
TEST(PtpReader, ReadsLittleEndianNumbersInOrder)
{
    // Thirty-three ascending bytes feed the unsigned reads and the two raw bytes. The eight 0xFF
    // bytes at the end are what readI64 turns into -1 as two's complement.
    const Blob bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                        0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                        0x1D, 0x1E, 0x1F, 0x20, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    zq::PtpReader r(bytes);
    EXPECT_EQ(r.readU8(), 0x01);
    EXPECT_EQ(r.readU16(), 0x0302);
    EXPECT_EQ(r.readU32(), 0x07060504u);
    EXPECT_EQ(r.readU64(), 0x0F0E0D0C0B0A0908ull);
    // PtpU128 is compared as {first eight bytes, next eight bytes}, so bytes 0x10..0x17 land in
    // the first member as 0x1716151413121110.
    EXPECT_EQ(r.readU128(), (zq::PtpU128{0x1716151413121110ull, 0x1F1E1D1C1B1A1918ull}));
    EXPECT_EQ(r.readBytes(2), (Blob{0x20, 0x21}));
    EXPECT_EQ(r.readI64(), -1);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

// A read that needs more bytes than remain returns zero, marks the reader failed and leaves
// position() where it was. From then on every read returns zero or empty, even one that would fit.
TEST(PtpReader, AShortReadFailsForGoodWithoutMoving)
{
    const Blob three = {1, 2, 3};
    zq::PtpReader r(three);
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), 0u);
    // A byte is left, but a failed reader gives nothing more.
    EXPECT_EQ(r.readU8(), 0u);
    // Byte, string and array reads obey the failed state as well, not only the fixed-width
    // numbers.
    EXPECT_TRUE(r.readBytes(1).empty());
    EXPECT_TRUE(r.readString().empty());
    EXPECT_TRUE(r.readU8Array().empty());
    EXPECT_FALSE(r.ok());

    // A 128-bit read with only its low half present must not consume the half.
    const Blob eight(8, 0xAA);
    // The length check covers all sixteen bytes before anything is taken. With only eight present,
    // the low half is not consumed and the result is the zero value.
    zq::PtpReader half(eight);
    EXPECT_EQ(half.readU128(), zq::PtpU128{});
    EXPECT_EQ(half.position(), 0u);
    EXPECT_FALSE(half.ok());

    // An empty span fails on the very first byte.
    zq::PtpReader empty{std::span<const uint8_t>()};
    EXPECT_EQ(empty.readU8(), 0u);
    EXPECT_FALSE(empty.ok());
}

// An array starts with a four-byte little-endian count. That count is checked against the bytes
// left, divided by the smallest element width, before any vector is sized. A count that is too
// large logs one warning and fails the reader.
TEST(PtpReader, ElementCountIsCheckedAgainstTheBytesLeftBeforeAnythingIsSized)
{
    struct Case {
        const char* name;
        Blob bytes;
        bool accepted;
        std::string warning;
    } cases[] = {
        {"count 3 of u16 in 5 bytes is refused (5/2 = 2)",
         {3, 0, 0, 0, 1, 0, 2, 0, 3},
         false,
         "ptp: element count 3 (2B/element min) exceeds 5 remaining bytes; aborting read"},
        {"count 3 of u16 in 6 bytes is read", {3, 0, 0, 0, 1, 0, 2, 0, 3, 0}, true, ""},
        {"a count near 2^32 with a few bytes is refused, not allocated",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
         false,
         "ptp: element count 4294967295 (2B/element min) exceeds 2 remaining bytes; aborting read"},
        {"fewer than four bytes for the count fails quietly", {3, 0, 0}, false, ""},
        {"count 0 with nothing after it is an empty list", {0, 0, 0, 0}, true, ""},
    };
    // First case: nine bytes, four of them the count, leave 5. At two bytes per u16 only 2
    // elements fit, so a count of 3 is refused. With a tenth byte, 6 bytes hold all 3. The count
    // near 2^32 is refused by the same arithmetic instead of being allocated.
    for (const Case& c : cases) {
        // The capture is made inside the loop, so each case's warnings are counted on their own.
        zqtest::LogCapture log;
        zq::PtpReader r(c.bytes);
        const std::vector<uint16_t> values = r.readU16Array();
        EXPECT_EQ(r.ok(), c.accepted) << c.name;
        if (c.accepted) {
            // Only the low byte of the count is compared, which is the whole count for the small
            // counts used here.
            EXPECT_EQ(values.size(), c.bytes[0]) << c.name;
        } else {
            EXPECT_TRUE(values.empty()) << c.name;
        }
        // The three-byte case fails on the count itself, an ordinary short read that logs nothing.
        // Only a count that fails the size check warns.
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.warning.empty() ? 0u : 1u) << c.name;
        if (!c.warning.empty()) {
            EXPECT_EQ(log.count(c.warning), 1u) << c.name;
        }
    }
}

// Each element is read at its own width and sign: 0xFF as int8 is -1, 0x8000 as int16 is -32768,
// and 0xFFFFFFFE as int32 is -2.
TEST(PtpReader, TypedArraysKeepTheirSignAndWidth)
{
    const Blob i8 = {2, 0, 0, 0, 0xFF, 0x7F};
    zq::PtpReader a(i8);
    EXPECT_EQ(a.readI8Array(), (std::vector<int8_t>{-1, 127}));

    const Blob i16 = {1, 0, 0, 0, 0x00, 0x80};
    zq::PtpReader b(i16);
    EXPECT_EQ(b.readI16Array(), (std::vector<int16_t>{-32768}));

    const Blob i32 = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    zq::PtpReader c(i32);
    EXPECT_EQ(c.readI32Array(), (std::vector<int32_t>{-2}));

    const Blob u32 = {2, 0, 0, 0, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    zq::PtpReader d(u32);
    EXPECT_EQ(d.readU32Array(), (std::vector<uint32_t>{1, 0x12345678}));

    const Blob u64 = {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    zq::PtpReader e(u64);
    EXPECT_EQ(e.readU64Array(), (std::vector<uint64_t>{0x0807060504030201ull}));

    // One element whose bytes run 1..16, so the low member is 0x0807060504030201 and the high one
    // is 0x100F0E0D0C0B0A09.
    Blob u128 = {1, 0, 0, 0};
    for (int i = 1; i <= 16; ++i)
        u128.push_back(static_cast<uint8_t>(i));
    zq::PtpReader f(u128);
    EXPECT_EQ(f.readU128Array(), (std::vector<zq::PtpU128>{{0x0807060504030201ull, 0x100F0E0D0C0B0A09ull}}));
    for (auto* r : {&a, &b, &c, &d, &e, &f})
        EXPECT_TRUE(r->ok());
}

// A PTP string is a one-byte unit count followed by that many UTF-16LE units. The reader drops the
// last unit whatever its value and decodes the rest to UTF-8. An unpaired surrogate becomes
// U+FFFD.
TEST(PtpReader, StringsDecodeUtf16WithTheirTerminatorDropped)
{
    struct Case {
        const char* name;
        Blob bytes;
        std::string text;
        bool ok;
    } cases[] = {
        {"count 0 is empty text", {0}, "", true},
        {"count 1 with the zero unit is empty text", {1, 0, 0}, "", true},
        {"the last unit is dropped whatever it is", {3, 'A', 0, 'B', 0, 'C', 0}, "AB", true},
        {"a surrogate pair is one code point", {3, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80", true},
        {"a high surrogate without its low half",
         {3, 0x3D, 0xD8, 'A', 0, 0, 0},
         "\xEF\xBF\xBD"
         "A",
         true},
        {"a lone low surrogate", {2, 0x00, 0xDE, 0, 0}, "\xEF\xBF\xBD", true},
        {"a two-byte and a three-byte code point", {3, 0xE9, 0x00, 0xAC, 0x20, 0, 0}, "\xC3\xA9\xE2\x82\xAC", true},
        {"a NUL inside is kept", {3, 'a', 0, 0, 0, 0, 0}, std::string("a\0", 2), true},
        {"units cut short fail the reader", {5, 'A', 0, 'B', 0}, "", false},
        {"no count byte fails the reader", {}, "", false},
    };
    // Example: count 3 with units D83D, DE00, 0000 drops the last unit and joins the pair into
    // U+1F600, the UTF-8 bytes F0 9F 98 80. A count of 5 needs ten unit bytes but only four
    // follow, so the text is empty and the reader fails.
    for (const Case& c : cases) {
        zq::PtpReader r(c.bytes);
        EXPECT_EQ(r.readString().view(), c.text) << c.name;
        EXPECT_EQ(r.ok(), c.ok) << c.name;
    }
}

// payload() leaves out the reserved header, so these blobs hold only what the appends wrote.
Blob written(const zq::PtpBuffer& b)
{
    return Blob(b.payload().begin(), b.payload().end());
}

// A new buffer has size 0. Its first append reserves 12 zero bytes ahead of the data, so a 2-byte
// write gives size 14.
TEST(PtpBuffer, TheFirstWriteMakesAZeroHeaderReserve)
{
    zq::PtpBuffer b;
    EXPECT_EQ(b.size(), 0u);
    b.appendU16(0xABCD);
    ASSERT_EQ(b.size(), 14u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(b.bytes()[i], 0) << i;
    EXPECT_EQ(written(b), (Blob{0xCD, 0xAB}));
}

// Expected layout: u8 01; i16 -2 as FE FF; u32 as 01 02 03 04; i64 -1 as eight FF; u128 as its low
// 8 bytes then its high 8. Each array is a four-byte count followed by its elements, 47 bytes in
// all.
TEST(PtpBuffer, AppendsGoldenBytes)
{
    zq::PtpBuffer b;
    b.appendU8(0x01);
    b.appendI16(-2);
    b.appendU32(0x04030201);
    b.appendI64(-1);
    b.appendU128({0x0102, 0x0304});
    const uint16_t u16s[] = {1, 0xABCD};
    b.appendU16Array(u16s);
    const int32_t i32s[] = {-1};
    b.appendI32Array(i32s);
    const Blob want = {0x01, 0xFE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02,
                       0x01, 0,    0,    0,    0,    0,    0,    0x04, 0x03, 0,    0,    0,    0,    0,    0,    2,
                       0,    0,    0,    0x01, 0x00, 0xCD, 0xAB, 1,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(written(b), want);
}

// The arrays take 5 + 8 + 12 + 20 + 4 bytes. The empty one still writes its four-byte zero count.
TEST(PtpBuffer, ArraysCarryTheirCountAndElementWidth)
{
    zq::PtpBuffer b;
    const uint8_t u8s[] = {0xAB};
    const uint32_t u32s[] = {0x01020304};
    const uint64_t u64s[] = {0x0102030405060708ull};
    const zq::PtpU128 u128s[] = {{1, 2}};
    b.appendU8Array(u8s);
    b.appendU32Array(u32s);
    b.appendU64Array(u64s);
    b.appendU128Array(u128s);
    b.appendU32Array({});
    const Blob want = {1, 0, 0, 0, 0xAB, 1, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,
                       1, 0, 0, 0, 1,    0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(written(b), want);
}

// clear() on a buffer that never wrote leaves size 0 and makes no reserve. After writes it keeps
// the 12-byte reserve and the allocation, so the next append lands right after the reserve.
TEST(PtpBuffer, ClearKeepsTheReserveAndTheCapacity)
{
    zq::PtpBuffer fresh;
    fresh.clear();
    EXPECT_EQ(fresh.size(), 0u);

    zq::PtpBuffer b;
    for (int i = 0; i < 7; ++i)
        b.appendU32(0xFFFFFFFF);
    // Seven u32 writes are 28 bytes, plus the 12-byte reserve.
    ASSERT_EQ(b.size(), 40u);
    const size_t capacity = b.capacity();
    EXPECT_EQ(capacity % 512, 0u);
    b.clear();
    EXPECT_EQ(b.size(), 12u);
    EXPECT_EQ(b.capacity(), capacity);
    b.appendU8(7);
    EXPECT_EQ(written(b), Blob{7});
}

// 100000 u32 writes are 400000 bytes plus the reserve. Doubling from 512 passes that at 524288
// after ten doublings, so more than twelve capacity changes would mean growth in small steps.
TEST(PtpBuffer, GrowsGeometricallyInWholeSteps)
{
    zq::PtpBuffer b;
    size_t growths = 0;
    size_t last = 0;
    for (int i = 0; i < 100000; ++i) {
        b.appendU32(static_cast<uint32_t>(i));
        if (b.capacity() != last) {
            EXPECT_EQ(b.capacity() % 512, 0u);
            last = b.capacity();
            ++growths;
        }
    }
    // 400 KB by doubling from 512 bytes: about ten growths, not thousands.
    EXPECT_LE(growths, 12u);
    // Reading everything back shows that no growth lost or reordered data.
    zq::PtpReader r(b.payload());
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(r.readU32(), static_cast<uint32_t>(i));
}

// lock(n) hands out n writable bytes past the current end and marks the buffer locked. commit(k)
// keeps the first k of them and unlocks, so the six unwritten bytes never become payload.
TEST(PtpBuffer, LockAndCommitWriteOnlyWhatWasCommitted)
{
    zq::PtpBuffer b;
    std::span<uint8_t> span = b.lock(8);
    ASSERT_EQ(span.size(), 8u);
    EXPECT_TRUE(b.locked());
    span[0] = 'x';
    span[1] = 'y';
    b.commit(2);
    EXPECT_FALSE(b.locked());
    EXPECT_EQ(written(b), (Blob{'x', 'y'}));

    // A refilled buffer never hands out the bytes of its last use.
    b.clear();
    b.appendU64(~0ull);
    b.clear();
    // After clear() the old 0xFF bytes of the u64 lie where lock hands out its span, yet lock
    // returns zeros.
    const std::span<uint8_t> again = b.lock(8);
    EXPECT_EQ(Blob(again.begin(), again.end()), Blob(8, 0));
    // Committing ends the lock before the buffer goes out of scope.
    b.commit(8);
}

// A commit longer than its lock logs one error that names the broken condition. Only the locked
// bytes are kept: 12 reserve + 1 appended + 2 locked gives size 15, and nothing of the 1000 asked
// for is exposed.
TEST(PtpBuffer, ACommitLongerThanItsLockReportsAndExposesNothing)
{
    zqtest::ExpectedErrors allow{"m_lockStart + bytes <= m_data.size()"};
    zqtest::LogCapture log;
    zq::PtpBuffer b;
    b.appendU8(1);
    b.lock(2);
    b.commit(1000);
    EXPECT_EQ(b.size(), 15u);
    EXPECT_FALSE(b.locked());
    EXPECT_EQ(log.countLevel(ZQ_LOG_ERROR), 1u);
    EXPECT_NE(log.lines().at(0).text.find("m_lockStart + bytes <= m_data.size()"), std::string::npos);
}

// Reads a PTP string's units back apart from the core's reader.
std::u16string unitsOf(const zq::PtpBuffer& b)
{
    // Skips the count byte at index 0 and joins each following byte pair, low byte first. The loop
    // bound ignores a stray odd byte at the end.
    const auto p = b.payload();
    std::u16string units;
    for (size_t i = 1; i + 1 < p.size(); i += 2)
        units.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
    return units;
}

// The written unit count includes the terminator, so the payload size is 1 + 2 × count. A
// truncated lead such as E2 82 gives two replacements: one for the lead, one for the orphaned
// continuation. An over-range or surrogate-encoding sequence gives a single U+FFFD for all its
// bytes.
TEST(PtpBuffer, StringsAreWrittenAsCountedUtf16)
{
    struct Case {
        const char* name;
        std::string text;
        std::u16string units; // including the terminator
    } cases[] = {
        {"two letters", "Hi", u"Hi\0"s},
        {"a two-byte and a three-byte sequence", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC\0"s},
        {"a four-byte sequence becomes a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00\0"s},
        {"a stray continuation byte",
         "\x80"
         "a",
         u"\xFFFD"
         "a\0"s},
        {"a lead byte cut short takes only itself", "\xE2\x82", u"\xFFFD\xFFFD\0"s},
        {"a code point past U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\0"s},
        {"the largest four-byte lead", "\xF7\xBF\xBF\xBF", u"\xFFFD\0"s},
        {"an encoded high surrogate", "\xED\xA0\x80", u"\xFFFD\0"s},
        {"an encoded low surrogate",
         "\xED\xBF\xBF"
         "b",
         u"\xFFFD"
         "b\0"s},
        {"the last code point still pairs", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF\0"s},
    };
    for (const Case& c : cases) {
        // A fresh buffer for each case, so payload()[0] is always this string's count.
        zq::PtpBuffer b;
        b.appendString(c.text);
        ASSERT_FALSE(b.payload().empty()) << c.name;
        EXPECT_EQ(b.payload()[0], c.units.size()) << c.name;
        EXPECT_EQ(b.payload().size(), 1 + 2 * c.units.size()) << c.name;
        EXPECT_EQ(unitsOf(b), c.units) << c.name;
    }

    zq::PtpBuffer hi;
    hi.appendString("Hi");
    // "Hi" becomes count 3, with the terminator unit 0000 last.
    EXPECT_EQ(written(hi), (Blob{3, 0x48, 0, 0x69, 0, 0, 0}));

    zq::PtpBuffer empty;
    empty.appendString("");
    // Empty text writes only a zero count, with no terminator unit.
    EXPECT_EQ(written(empty), Blob{0});
}

TEST(PtpBuffer, LongStringsAreCutTo254UnitsWithoutSplittingAPair)
{
    // At most 254 text units are kept, plus the terminator. 300 letters give count 255 and 1 + 510
    // payload bytes.
    zq::PtpBuffer ascii;
    ascii.appendString(std::string(300, 'a'));
    EXPECT_EQ(ascii.payload()[0], 255);
    EXPECT_EQ(ascii.payload().size(), 1u + 2 * 255);

    // 253 letters and a pair make 255 units; the cut at 254 would leave half a pair.
    zq::PtpBuffer pair;
    // The pair would need units 254 and 255, and only the first fits. The whole pair is dropped:
    // 253 letters plus the terminator make count 254.
    pair.appendString(std::string(253, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(pair.payload()[0], 254);
    const std::u16string units = unitsOf(pair);
    EXPECT_EQ(units.back(), 0);
    EXPECT_EQ(units[units.size() - 2], u'a');

    // Reading it back gives just the 253 letters.
    zq::PtpReader r(pair.payload());
    EXPECT_EQ(r.readString().view(), std::string(253, 'a'));
}

// The samples use one-, two-, three- and four-byte UTF-8 forms. A remaining() of zero shows the
// reader took exactly the count and units that were written.
TEST(PtpBuffer, StringsReadBackAsWritten)
{
    for (const char* text :
         {"IMG_0001.JPG", "Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xB7 camera", "a"}) {
        zq::PtpBuffer b;
        b.appendString(text);
        zq::PtpReader r(b.payload());
        EXPECT_EQ(r.readString().view(), text);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// formatString fills a single placeholder with the given width and case. An unmatched brace is
// copied as it stands and the argument is dropped.
TEST(PtpFormat, FillsTheOnePlaceholder)
{
    EXPECT_EQ(zq::formatString("0x{:04x}", 0x2001), zq::String("0x2001"));
    EXPECT_EQ(zq::formatString("op {:04X} done", 0xabc), zq::String("op 0ABC done"));
    EXPECT_EQ(zq::formatString("broken {", 1), zq::String("broken {"));
}

} // namespace
