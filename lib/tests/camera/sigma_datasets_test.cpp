// The Sigma datasets at byte level: golden bytes of every writer, and each reader against hex
// fixtures and the simulated body's encoders, with the malformed cases a body or a cable can send.
#include <gtest/gtest.h>

#include <cstring>

#include "ptp/sigma_datasets.h"
#include "support/log_capture.h"
#include "support/sim_ptp_sigma.h"

namespace {

using namespace zqtest;
using zq::SIGMA_GROUP_WIDTHS;

// Copies the buffer's payload view into a Blob so that a writer's output compares directly with a
// sigmaHex fixture.
Blob written(const zq::PtpBuffer& out)
{
    const auto p = out.payload();
    return Blob(p.begin(), p.end());
}

// Builds an IFD entry in the order tag, type, count, value; the count is stored exactly as given,
// so a case can make it disagree with the value's length.
zq::SigmaIfdEntry entry(uint16_t tag, uint16_t type, uint32_t count, Blob value)
{
    return zq::SigmaIfdEntry{tag, type, count, std::move(value)};
}

TEST(SigmaDatasets, WritersProduceTheGoldenBytes)
{
    zq::PtpBuffer out;
    out.clear();
    const uint8_t two[] = {0x01, 0x02};
    // Block framing is a length byte, the data, then a checksum byte that is the 8-bit sum of
    // every byte before it; here 0x02 + 0x01 + 0x02 = 0x05.
    ASSERT_TRUE(zq::sigmaWriteBlock(out, two));
    EXPECT_EQ(written(out), sigmaHex("02 01 02 05"));

    out.clear();
    ASSERT_TRUE(zq::sigmaWriteBlock(out, {}));
    EXPECT_EQ(written(out), sigmaHex("00 00")) << "an empty block is its length and its checksum";

    out.clear();
    // 255 data bytes is the largest block: 1 length byte + 255 + 1 checksum byte = 257 bytes.
    const Blob max(255, 0x01);
    EXPECT_TRUE(zq::sigmaWriteBlock(out, max));
    EXPECT_EQ(out.payload().size(), 257u);
    out.clear();
    const Blob tooLong(256, 0x01);
    EXPECT_FALSE(zq::sigmaWriteBlock(out, tooLong)) << "a length byte cannot say 256";

    out.clear();
    zq::SigmaDataGroup g;
    // Setting fields 0 and 9 sets bits 0 and 9 of FieldsPresent, written little-endian as 01 02;
    // field 0 is one byte wide (70), field 9 two (34 12), and the checksum is 0x05 + 0x01 + 0x02 +
    // 0x70 + 0x34 + 0x12 = 0xBE.
    g.set(0, 0x70);
    g.set(9, 0x1234);
    zq::sigmaWriteDataGroup(out, g, SIGMA_GROUP_WIDTHS[0]);
    EXPECT_EQ(written(out), sigmaHex("05 01 02 70 34 12 BE")) << "field 9 of DataGroup 1 is two bytes wide";

    out.clear();
    const zq::SigmaIfdEntry entries[] = {entry(1, 3, 2, {1, 0, 2, 0}), entry(2, 3, 3, {1, 0, 2, 0, 3, 0})};
    ASSERT_TRUE(zq::sigmaWriteIfd(out, entries));
    // The length 0x26 = 38 counts the count word, two 12-byte entries, the zero word and the 6
    // value bytes, but not the length field or the checksum; the checksum 0x63 = 99 is the sum of
    // every byte before it.
    EXPECT_EQ(written(out), sigmaHex("26000000 02000000"
                                     "0100 0300 02000000 01000200"
                                     "0200 0300 03000000 24000000"
                                     "00000000 010002000300 63"))
        << "four bytes stand inline, six go after the entries at offset 12n + 12";
}

TEST(SigmaDatasets, TheIfdWriterRefusesBadEntriesBeforeWritingAnything)
{
    struct Case {
        const char* name;
        zq::SigmaIfdEntry entry;
    };
    // Types 0 and 13 fall outside the types the writer takes; the last two cases fail because the
    // value must be exactly count times the element size, so 2 shorts need 4 bytes and 1 byte
    // element needs 1.
    const Case cases[] = {
        {"type 0", entry(1, 0, 1, {1})},
        {"type 13", entry(1, 13, 1, {1})},
        {"value shorter than count x size", entry(1, 3, 2, {1, 0})},
        {"value longer than count x size", entry(1, 1, 1, {1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zq::PtpBuffer out;
        out.clear();
        EXPECT_FALSE(zq::sigmaWriteIfd(out, std::span(&c.entry, 1)));
        // Validation comes before any output, so a refused entry leaves the buffer with no partial
        // bytes.
        EXPECT_TRUE(out.payload().empty());
    }
}

TEST(SigmaDatasets, BlockAndDataGroupReaders)
{
    struct Case {
        const char* name;
        Blob bytes;
        int group; // 0: a plain block
        bool accepted;
    };
    // simSigmaBlock frames a payload as a block; a DataGroup payload is the two-byte little-endian
    // FieldsPresent followed by the fields it names, and it must end exactly where those fields
    // end, so a stray byte after 00 00 is refused. DataGroup 5's field 0 is six bytes wide in
    // SIGMA_GROUP_WIDTHS, so five bytes fall short.
    const Case cases[] = {
        {"empty block", sigmaHex("00 00"), 0, true},
        {"one byte", sigmaHex("00"), 0, false},
        {"shorter than its length", sigmaHex("03 01 02 06"), 0, false},
        {"checksum mismatch", sigmaHex("02 01 02 06"), 0, false},
        {"extra bytes after the block are ignored", sigmaHex("02 01 02 05 FF FF"), 0, true},
        {"DataGroup with nothing present", simSigmaBlock(sigmaHex("00 00")), 1, true},
        {"DataGroup with nothing present and one byte more", simSigmaBlock(sigmaHex("00 00 07")), 1, false},
        {"DataGroup without FieldsPresent", simSigmaBlock(sigmaHex("01")), 1, false},
        {"DataGroup 5 field 0 takes six bytes", simSigmaBlock(sigmaHex("0100 010203040506")), 5, true},
        {"DataGroup 5 field 0 with five bytes", simSigmaBlock(sigmaHex("0100 0102030405")), 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Cases number groups from 1, so group g reads with SIGMA_GROUP_WIDTHS[g - 1]; group 0
        // means a plain block.
        const bool ok = c.group == 0 ? zq::sigmaReadBlock(c.bytes, "Test").has_value()
                                     : zq::sigmaReadDataGroup(c.bytes, SIGMA_GROUP_WIDTHS[c.group - 1]).has_value();
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.accepted ? 0u : 1u) << "one WARNING per refusal";
    }

    std::array<uint64_t, 16> values{};
    values[0] = 0x665544332211;
    values[11] = 0xDDCCBBAA;
    values[14] = 0x123456;
    // 0x4801 sets bits 0, 11 and 14, so those three fields are present and read back with their
    // values, while field 1 stays absent.
    const auto g5 = zq::sigmaReadDataGroup(simSigmaDataGroup(5, 0x4801, values), SIGMA_GROUP_WIDTHS[4]);
    ASSERT_TRUE(g5.has_value());
    EXPECT_EQ(g5->fieldsPresent, 0x4801);
    EXPECT_EQ(g5->fields[0], 0x665544332211u);
    EXPECT_EQ(g5->fields[11], 0xDDCCBBAAu);
    EXPECT_EQ(g5->fields[14], 0x123456u);
    EXPECT_FALSE(g5->has(1));

    zq::SigmaDataGroup copy;
    copy.set(1, 7);
    copy.set(0, 1);
    // The merge leaves FieldsPresent equal to 0x0003 | 0x4801 = 0x4803, takes field 0 from the
    // read and keeps field 1 at 7 because the read did not name it.
    zq::sigmaMergeDataGroup(copy, *g5);
    EXPECT_EQ(copy.fieldsPresent, 0x4803) << "a read replaces only the fields it names";
    EXPECT_EQ(copy.fields[1], 7u);
    EXPECT_EQ(copy.fields[0], 0x665544332211u);
}

TEST(SigmaDatasets, IfdBlocksAndRegions)
{
    // The writer's golden block reads back entry for entry.
    zq::PtpBuffer out;
    out.clear();
    // The third entry is six text bytes with a NUL after the third, so its string view stops at
    // the NUL and yields "abc".
    const zq::SigmaIfdEntry entries[] = {entry(1, 3, 2, {1, 0, 2, 0}), entry(2, 3, 3, {1, 0, 2, 0, 3, 0}),
                                         entry(3, 2, 6, {'a', 'b', 'c', 0, 'x', 'y'})};
    ASSERT_TRUE(zq::sigmaWriteIfd(out, entries));
    const auto back = zq::sigmaReadIfdBlock(out.payload());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->entries.size(), 3u);
    EXPECT_EQ(back->entries[0], entries[0]);
    EXPECT_EQ(back->entries[1], entries[1]);
    EXPECT_EQ(zq::sigmaIfdEntryValues(back->entries[1]), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(zq::sigmaIfdEntryString(back->entries[2]), zq::String("abc"));

    // The length counts from the count word to the end of the values, so a block with no entries
    // has length 8 and, its other bytes being zero, checksum 0x08. A count of 1 under length 8
    // declares a 12-byte entry with no room; the out-of-line case declares 3 shorts (6 bytes) at
    // offset 20 while the region ends at byte 24.
    struct Case {
        const char* name;
        Blob bytes;
        bool accepted;
        size_t entries;
    };
    // Hand-made blocks: length, count, entries, 0, values, checksum.
    const Case cases[] = {
        {"twelve bytes are too short", sigmaHex("08000000 00000000 00000000"), false, 0},
        {"no entries", sigmaHex("08000000 00000000 00000000 08"), true, 0},
        {"length past the bytes", sigmaHex("09000000 00000000 00000000 09"), false, 0},
        {"checksum mismatch", sigmaHex("08000000 00000000 00000000 09"), false, 0},
        {"more entries than fit", sigmaHex("08000000 01000000 00000000 09"), false, 0},
        {"unknown types are left out",
         sigmaHex("20000000 02000000 0100 0000 01000000 05000000"
                  "0200 0D00 01000000 05000000 00000000 3E"),
         true, 0},
        {"an out-of-line value past the region",
         sigmaHex("14000000 01000000 0100 0300 03000000 14000000"
                  "00000000 30"),
         false, 0},
        {"a signed short inline", sigmaHex("14000000 01000000 0700 0800 02000000 FFFF0200 00000000 26"), true, 1},
    };
    // Entries of unknown type (0 and 13 here) are dropped without failing the block, unlike the
    // writer, which refuses them; each refused block logs exactly one WARNING.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto ifd = zq::sigmaReadIfdBlock(c.bytes);
        EXPECT_EQ(ifd.has_value(), c.accepted);
        if (ifd) {
            EXPECT_EQ(ifd->entries.size(), c.entries);
        }
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.accepted ? 0u : 1u);
    }
    // Type 8 reads FFFF as -1; the checksum is 0x14 + 0x01 + 0x07 + 0x08 + 0x02 + 0xFF + 0xFF +
    // 0x02 = 550, and 550 mod 256 = 0x26.
    const auto signedShort = zq::sigmaReadIfdBlock(cases[7].bytes);
    ASSERT_TRUE(signedShort && signedShort->entries.size() == 1);
    EXPECT_EQ(zq::sigmaIfdEntryValues(signedShort->entries[0]), (std::vector<int64_t>{-1, 2}));
}

TEST(SigmaDatasets, ValueViewsByType)
{
    struct Case {
        const char* name;
        uint16_t type;
        Blob value;
        std::vector<int64_t> values;
    };
    // Elements are little-endian: type 1 unsigned and 6 signed bytes, 3 unsigned shorts, 4
    // unsigned and 9 signed longs; rationals (5) and text (2) yield no integers.
    const Case cases[] = {
        {"bytes unsigned", 1, {0xFF, 0x01}, {255, 1}},
        {"bytes signed", 6, {0xFF, 0x01}, {-1, 1}},
        {"shorts unsigned", 3, {0xFF, 0xFF}, {65535}},
        {"longs signed", 9, {0xFE, 0xFF, 0xFF, 0xFF}, {-2}},
        {"longs unsigned", 4, {0xFE, 0xFF, 0xFF, 0xFF}, {4294967294}},
        {"a trailing partial element is dropped", 3, {1, 0, 2}, {1}},
        {"rationals give nothing", 5, {1, 0, 0, 0, 1, 0, 0, 0}, {}},
        {"text gives nothing", 2, {'a', 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is passed as 0, so the values come from the value bytes alone and not from the
        // count.
        EXPECT_EQ(zq::sigmaIfdEntryValues(entry(1, c.type, 0, c.value)), c.values);
    }
    EXPECT_EQ(zq::sigmaIfdEntryString(entry(1, 2, 3, {'a', 'b', 'c'})), zq::String("abc")) << "no NUL: all of it";
    // Only type 2 yields text; a short-typed entry holding the same bytes gives the empty string.
    EXPECT_EQ(zq::sigmaIfdEntryString(entry(1, 3, 1, {'a', 0})), zq::String(""));
    EXPECT_EQ(zq::sigmaIfdEntryString(entry(1, 2, 0, {})), zq::String("")) << "a text of count 0";
}

TEST(SigmaDatasets, ConfigApiCamStatus2AndCaptStatus)
{
    const float version = 1.25f;
    uint32_t bits = 0;
    // The float's bit pattern goes into a 32-bit word so the IFD carries it as a raw four-byte
    // value.
    std::memcpy(&bits, &version, 4);
    // Each element gives a tag, a type, integer values and a text: tags 1 and 2 are text entries
    // and tag 5 a type-11 value, read back as model, serial number and communication version.
    const Blob config = simSigmaIfd({{1, {2, {}, "SIGMA fp"}}, {2, {2, {}, "123"}}, {5, {11, {bits}, {}}}});
    const auto api = zq::sigmaReadConfigApi(config);
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ(api->model, zq::String("SIGMA fp"));
    EXPECT_EQ(api->serialNumber, zq::String("123"));
    EXPECT_EQ(api->firmwareVersion, zq::String("")) << "a missing tag is an empty text";
    EXPECT_EQ(api->communicationVersion, 1.25f);
    // The same bits under type 4 are not taken as a float, so the version stays 0.0.
    const auto noFloat = zq::sigmaReadConfigApi(simSigmaIfd({{5, {4, {bits}, {}}}}));
    ASSERT_TRUE(noFloat.has_value());
    EXPECT_EQ(noFloat->communicationVersion, 0.0f) << "only type 11 is a float";

    // CamStatus2 is one region over the whole data phase: its length field is not examined.
    const Blob plain = sigmaHex("FFFFFFFF 03000000"
                                "0200 0300 01000000 0300 0000"
                                "0400 0300 02000000 1290 3990"
                                "0500 0100 03000000 01FF 0200"
                                "00000000");
    // Tag 2 gives CameraStatus 3, tag 4 holds two shorts read from 1290 3990 as operation codes
    // 0x9012 and 0x9039, and tag 5 holds three bytes 01 FF 02 as image IDs.
    const auto status = zq::sigmaReadCamStatus2(plain);
    ASSERT_TRUE(status.has_value()) << "no tag 1: no checksum to test";
    EXPECT_EQ(status->cameraStatus, 3);
    EXPECT_EQ(status->changedOperations, (std::vector<uint16_t>{0x9012, 0x9039}));
    EXPECT_EQ(status->changedImageIds, (std::vector<uint16_t>{1, 255, 2}));

    struct Case {
        const char* name;
        Blob bytes;
        bool accepted;
    };
    // Tag 1 is a type-4 long naming a byte offset: the bytes before offset 36 sum to 2 + 1 + 4 + 1
    // + 0x24 + 2 + 3 + 1 + 5 = 55 = 0x37, so 37 passes and 38 fails. Offset 37 in a 37-byte region
    // names no byte, tag 1 as two shorts is refused, and a region without tag 2 is refused.
    const Case cases[] = {
        // Tag 1 names byte 36, which holds the sum of the bytes before it.
        {"checksum at the named offset",
         sigmaHex("00000000 02000000 0100 0400 01000000 24000000"
                  "0200 0300 01000000 0500 0000 00000000 37"),
         true},
        {"checksum wrong",
         sigmaHex("00000000 02000000 0100 0400 01000000 24000000"
                  "0200 0300 01000000 0500 0000 00000000 38"),
         false},
        {"checksum offset past the end",
         sigmaHex("00000000 02000000 0100 0400 01000000 25000000"
                  "0200 0300 01000000 0500 0000 00000000 38"),
         false},
        {"tag 1 with two values",
         sigmaHex("00000000 02000000 0100 0300 02000000 24000000"
                  "0200 0300 01000000 0500 0000 00000000 37"),
         false},
        {"no CameraStatus", sigmaHex("00000000 01000000 0400 0300 01000000 0500 0000 00000000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(zq::sigmaReadCamStatus2(c.bytes).has_value(), c.accepted);
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.accepted ? 0u : 1u);
    }

    // The payload is the image ID, head, tail, a little-endian 16-bit status (01 60 gives 0x6001)
    // and the destination: six bytes are required.
    const auto capt = zq::sigmaReadCaptStatus(simSigmaBlock(sigmaHex("07 FA 03 01 60 02 EE")));
    ASSERT_TRUE(capt.has_value()) << "a seventh payload byte is ignored";
    EXPECT_EQ(capt->imageId, 7);
    EXPECT_EQ(capt->head, 250);
    EXPECT_EQ(capt->tail, 3);
    EXPECT_EQ(capt->status, 0x6001);
    EXPECT_EQ(capt->destination, 2);
    LogCapture log;
    EXPECT_FALSE(zq::sigmaReadCaptStatus(simSigmaBlock(sigmaHex("07 FA 03 01 60"))).has_value());
    EXPECT_EQ(log.count("ptp/sigma: CaptStatus payload of 5 bytes, expected 6"), 1u);
}

TEST(SigmaDatasets, PictureChunks)
{
    struct Case {
        const char* name;
        Blob bytes;
        bool accepted;
        size_t length;
        bool more;
    };
    // A chunk is a 4-byte little-endian data length L, L data bytes, a 2-byte flag that is 1 when
    // more follows, a padding count P, then P bytes and one final byte; the reader needs at least
    // L + P + 8 bytes, so with L = 1 and P = 2 ten bytes fail and eleven pass, and seven bytes
    // fail even with L = P = 0.
    const Case cases[] = {
        {"seven bytes", sigmaHex("00000000 0000 00"), false, 0, false},
        {"data and the end", sigmaHex("03000000 AABBCC 0000 00 EE"), true, 3, false},
        {"more to come", sigmaHex("02000000 AABB 0100 00 EE"), true, 2, true},
        {"no data but more", sigmaHex("00000000 0100 00 EE"), true, 0, true},
        {"length past the bytes", sigmaHex("05000000 AABBCC 0000 00 EE"), false, 0, false},
        {"padding of L + P + 7 bytes", sigmaHex("01000000 AA 0000 02 0000"), false, 0, false},
        {"padding of L + P + 8 bytes", sigmaHex("01000000 AA 0000 02 0000 EE"), true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto chunk = zq::sigmaReadPictureChunk(c.bytes);
        ASSERT_EQ(chunk.has_value(), c.accepted);
        if (chunk) {
            EXPECT_EQ(chunk->data.size(), c.length);
            EXPECT_EQ(chunk->more, c.more);
            if (c.length > 0) {
                // Data starts right after the length word, so every accepted case with data begins
                // with 0xAA.
                EXPECT_EQ(chunk->data[0], 0xAA);
            }
        }
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.accepted ? 0u : 1u);
    }
}

TEST(SigmaDatasets, PictFileInfo2)
{
    // The JPEG comes first and the DNG second; the addresses are set so that they can be checked
    // coming back through the reader.
    std::vector<SimSigmaFile> files = SimSigmaBody::dngAndJpeg(12, 10);
    files[0].address = 0x1000;
    files[1].address = 0x2000;
    // simSigmaPictFileInfo2 encodes name offsets either from the data start or from each record,
    // and the reader must resolve both layouts to the same list.
    for (bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "record-relative names" : "absolute names");
        const auto list = zq::sigmaReadPictFileInfo2(simSigmaPictFileInfo2(files, relative));
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0].name, zq::String("SDIM0012.JPG"));
        EXPECT_EQ((*list)[1].name, zq::String("SDIM0012.DNG"));
        EXPECT_EQ((*list)[1].extension, zq::String("DNG"));
        EXPECT_EQ((*list)[1].address, 0x2000u);
        EXPECT_EQ((*list)[1].size, 1010u);
        EXPECT_EQ((*list)[1].path, zq::String("/DCIM/100SIGMA"));
        EXPECT_EQ((*list)[0].width, 6000);
    }

    // One record at 12 whose name offset 40 resolves both ways: "AB.JPG" from the data start,
    // "CD.JPG" from the record. A tie keeps the data start.
    const Blob tie = sigmaHex("00000000 01000000 0C000000"
                              "00100000 05000000 00000000 28000000 4A504700 4000 3000"
                              "00000000 41422E4A504700 0000000000 43442E4A504700");
    // The data is a leading word, the file count 1 and the record offset 12; the record holds
    // address 0x1000, size 5, a path offset of 0, name offset 40, a four-byte extension, then
    // width and height.
    const auto tied = zq::sigmaReadPictFileInfo2(tie);
    ASSERT_TRUE(tied.has_value());
    ASSERT_EQ(tied->size(), 1u);
    EXPECT_EQ((*tied)[0].name, zq::String("AB.JPG"));
    EXPECT_EQ((*tied)[0].path, zq::String("")) << "offset 0 is the header: no printable text there";

    struct Case {
        const char* name;
        Blob bytes;
        bool accepted;
        size_t files;
    };
    // Eight bytes hold the leading word and the count; each counted file needs a 4-byte record
    // offset after them, and each offset must point at a whole record. In the last case the four
    // extension bytes hold no NUL, so no extension is read, and the name offset of 0 points at the
    // header.
    const Case cases[] = {
        {"seven bytes", sigmaHex("00000000 000000"), false, 0},
        {"no files in eight bytes", sigmaHex("00000000 00000000"), true, 0},
        {"more files than offsets", sigmaHex("00000000 02000000 0C000000"), false, 0},
        {"a record past the end", sigmaHex("00000000 01000000 0C000000 00000000"), false, 0},
        {"an extension of four letters has none",
         sigmaHex("00000000 01000000 0C000000 00100000 05000000 00000000 00000000 4A504547 4000 3000"), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto list = zq::sigmaReadPictFileInfo2(c.bytes);
        ASSERT_EQ(list.has_value(), c.accepted);
        if (list) {
            EXPECT_EQ(list->size(), c.files);
            for (const auto& r : *list)
                EXPECT_TRUE(r.extension.empty() && r.name.empty());
        }
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.accepted ? 0u : 1u);
    }
}

TEST(SigmaDatasets, PrintableStrings)
{
    // A read starts at the given offset and must reach a NUL before the end with only printable
    // bytes before it; any failure gives an empty string, not an error.
    const Blob bytes = sigmaHex("41 42 00 43 09 00 44");
    EXPECT_EQ(zq::sigmaReadPrintableString(bytes, 0), zq::String("AB"));
    EXPECT_TRUE(zq::sigmaReadPrintableString(bytes, 2).empty()) << "empty";
    EXPECT_TRUE(zq::sigmaReadPrintableString(bytes, 3).empty()) << "a tab before the NUL";
    EXPECT_TRUE(zq::sigmaReadPrintableString(bytes, 6).empty()) << "no NUL before the end";
    EXPECT_TRUE(zq::sigmaReadPrintableString(bytes, 7).empty()) << "past the end";

    // 255 characters plus the NUL is the longest accepted string; one character more makes the
    // result empty.
    Blob longest(255, 'A');
    longest.push_back(0);
    EXPECT_EQ(zq::sigmaReadPrintableString(longest, 0).size(), 255u);
    longest.insert(longest.begin(), 'A');
    EXPECT_TRUE(zq::sigmaReadPrintableString(longest, 0).empty()) << "longer than any file name";
}

} // namespace
