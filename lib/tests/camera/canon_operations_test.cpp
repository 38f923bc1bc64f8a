// The Canon vendor wire: event-list framing, the object records, the image-format value and the
// bytes the wrappers send, against golden bytes and the simulated Canon body.
#include <gtest/gtest.h>

#include "camera/camera_settings.h"
#include "camera/ptp/makers/canon_driver.h"
#include "ptp/canon_operations.h"
#include "support/ptp_device_rig.h"
#include "support/scripted_executor.h"
#include "support/sim_ptp_canon.h"

namespace zqtest {
namespace {

using zq::CanonImageEntry;

// Checks the Canon vendor helpers without a driver, in three groups. The parsers for the event
// list, object records and image-format values are fed hand-built byte sequences, and the quality
// mapping is checked in both directions. File sniffing and display-name cleanup are also checked.
// Finally, the wrappers run against the simulated body or a ScriptedExecutor, and their logged or
// captured codes, parameters and data bytes are compared. record() and walk() frame an event
// record and flatten a parsed list into code and payload-length pairs.
Blob record(uint32_t size, uint32_t code, Blob payload = {})
{
    ByteWriter w(zq::Endian::Little);
    w.u32(size).u32(code).bytes(payload);
    return w.take();
}

// Each event that canonReadEventList hands to the callback is recorded as its code and payload
// length, in list order.
std::vector<std::pair<uint32_t, size_t>> walk(const Blob& list)
{
    std::vector<std::pair<uint32_t, size_t>> out;
    zq::canonReadEventList(list, [&](const zq::PtpCanonEvent& e) { out.emplace_back(e.code, e.payload.size()); });
    return out;
}

TEST(CanonEventList, FramingStopsWhereTheListSaysOrBreaks)
{
    using Seen = std::vector<std::pair<uint32_t, size_t>>;
    struct Row {
        const char* name;
        Blob list;
        Seen seen;
    } rows[] = {
        {"terminator_first_gives_nothing", concat({record(8, 0), record(12, 0xC189, {1, 2, 3, 4})}), {}},
        {"header_only_record_with_a_code_goes_on", concat({record(8, 0xC18B), record(12, 0xC18D, {9, 0, 0, 0})}),
         Seen{{0xC18B, 0}, {0xC18D, 4}}},
        {"last_record_claiming_too_much_is_dropped", concat({record(12, 0xC189, {1, 2, 3, 4}), record(40, 0xC181)}),
         Seen{{0xC189, 4}}},
        {"size_below_header_ends_the_list", concat({record(4, 0xC189), record(8, 0xC18B)}), {}},
        {"fewer_than_eight_bytes_left_are_ignored", concat({record(8, 0xC18B), Blob{1, 2, 3}}), Seen{{0xC18B, 0}}},
        {"empty_list", {}, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(walk(row.list), row.seen) << row.name;
}

TEST(CanonEventList, ObjectRecordsReadTheirFixedFieldsAndName)
{
    ByteWriter added(zq::Endian::Little);
    // Nine fixed fields make 36 bytes: handle, storage, format, a u16, two u32s, size, parent and
    // a final u32. The name follows, ending at its zero byte, so the trailing "junk" is never
    // read.
    added.u32(0x90001234).u32(0x00020001).u16(0xB108).u16(0).u32(0).u32(0).u32(600000).u32(0x90000001).u32(0);
    const Blob fixed = added.out();
    added.text("IMG_0042.CR3").u8(0).text("junk");
    const auto o = zq::canonReadObjectAdded(zq::CANON_EC_OBJECT_ADDED, added.out());
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->handle, 0x90001234u);
    EXPECT_EQ(o->storageId, 0x00020001u);
    EXPECT_EQ(o->format, 0xB108);
    EXPECT_EQ(o->size, 600000u);
    EXPECT_EQ(o->parent, 0x90000001u);
    EXPECT_EQ(o->name, zq::String("IMG_0042.CR3"));
    EXPECT_FALSE(o->inMemory);

    Blob noZero = fixed;
    noZero.insert(noZero.end(), {'A', 'B'});
    // A record with all fixed fields but no zero byte still reads. Only the name is empty.
    EXPECT_TRUE(zq::canonReadObjectAdded(zq::CANON_EC_OBJECT_ADDED, noZero)->name.empty()) << "no zero byte, no name";
    // One byte short of the fixed fields and the record does not read.
    EXPECT_FALSE(zq::canonReadObjectAdded(zq::CANON_EC_OBJECT_ADDED, Blob(fixed.begin(), fixed.end() - 1)));
}

// The layouts as libgphoto2 reads them (camlibs/ptp2/ptp-pack.c, PTP_cee_OA64_* and
// PTP_cee_OI_*): 0xC1A7's size is 64 bits wide, so its parent follows at 28 and, after a second
// object id, the name at 36; a transfer request names the file after its 8-byte size, at 20.
TEST(CanonEventList, WideAndTransferRecordsFollowThePublicLayouts)
{
    auto added64 = [](uint32_t sizeHigh, uint32_t parent, std::string_view name) {
        ByteWriter w(zq::Endian::Little);
        w.u32(0x90001234).u32(0x00020001).u16(0xB108).u16(0).u32(0).u32(0).u32(600000).u32(sizeHigh).u32(parent);
        w.u32(0x90001235).text(name).u8(0);
        return w.take();
    };
    auto transfer = [](uint16_t format, std::string_view name) {
        ByteWriter w(zq::Endian::Little);
        w.u32(0x00100007).u16(format).u16(0).u32(0).u32(262145).u32(0);
        if (!name.empty())
            w.text(name).u8(0);
        return w.take();
    };
    auto cut = [](Blob b, size_t n) {
        b.resize(n);
        return b;
    };
    struct Row {
        const char* name;
        uint32_t code;
        Blob payload;
        std::optional<uint32_t> size; // nullopt: the record does not read
        uint32_t parent;
        const char* fileName;
    } rows[] = {
        {"wide_added_reads_its_parent_past_the_size", zq::CANON_EC_OBJECT_ADDED_EX64, added64(0, 0x90000001, "A.CR3"),
         600000u, 0x90000001u, "A.CR3"},
        {"wide_added_past_four_gib_reads_as_the_largest_size", zq::CANON_EC_OBJECT_ADDED_EX64,
         added64(1, 0x90000001, "MVI_0001.MP4"), 0xFFFFFFFFu, 0x90000001u, "MVI_0001.MP4"},
        {"wide_added_without_its_second_id", zq::CANON_EC_OBJECT_ADDED_EX64, cut(added64(0, 1, ""), 32), std::nullopt,
         0, ""},
        {"transfer_gives_the_body_s_name", zq::CANON_EC_REQUEST_OBJECT_TRANSFER, transfer(0xB108, "IMG_0007.CR3"),
         262145u, 0, "IMG_0007.CR3"},
        {"wide_transfer_likewise", zq::CANON_EC_REQUEST_OBJECT_TRANSFER_EX64, transfer(0x3801, "IMG_0007.JPG"), 262145u,
         0, "IMG_0007.JPG"},
        {"transfer_ending_at_its_size_has_no_name", zq::CANON_EC_REQUEST_OBJECT_TRANSFER, transfer(0x3801, ""), 262145u,
         0, ""},
        {"long_name_transfer_has_none_there", zq::CANON_EC_REQUEST_OBJECT_TRANSFER_2, transfer(0x3801, "X.JPG"),
         262145u, 0, ""},
        {"transfer_short_of_its_size", zq::CANON_EC_REQUEST_OBJECT_TRANSFER, cut(transfer(0x3801, ""), 15),
         std::nullopt, 0, ""},
    };
    for (const Row& row : rows) {
        const bool transferRecord = row.code != zq::CANON_EC_OBJECT_ADDED_EX64;
        const auto o = transferRecord ? zq::canonReadObjectTransfer(row.code, row.payload)
                                      : zq::canonReadObjectAdded(row.code, row.payload);
        ASSERT_EQ(o.has_value(), row.size.has_value()) << row.name;
        if (!o)
            continue;
        EXPECT_EQ(o->size, *row.size) << row.name;
        EXPECT_EQ(o->parent, row.parent) << row.name;
        EXPECT_EQ(o->name, zq::String(row.fileName)) << row.name;
        // Transfer requests describe objects in the body's memory. ObjectAdded records describe
        // objects on the card.
        EXPECT_EQ(o->inMemory, transferRecord) << row.name;
    }
}

TEST(CanonImageFormat, ValuesReadAndWriteAsTheBodyKeepsThem)
{
    // Golden bytes: count 2, then (16, RAW, 0, 4) and (16, JPEG, 1, 3).
    const Blob golden = {2, 0, 0,  0, 16, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 4, 0,
                         0, 0, 16, 0, 0,  0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    const uint8_t rawJpegMedium = 2;
    // The encoder's three arguments produce the golden two entries, and reading those bytes back
    // gives the entry triples without their length fields.
    EXPECT_EQ(zq::canonEncodeImageFormat({rawJpegMedium, 2, 0}), golden);
    zq::PtpReader reader(golden);
    const auto entries = zq::canonReadImageFormat(reader);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (std::vector<CanonImageEntry>{{6, 0, 4}, {1, 1, 3}}));

    struct Row {
        const char* name;
        Blob bytes;
        std::optional<size_t> entries;
    } rows[] = {
        {"count_zero_is_an_empty_list", {0, 0, 0, 0}, 0},
        {"count_three_does_not_read", simCanonImageFormat({{6, 0, 4}, {1, 0, 3}, {8, 0, 3}}), std::nullopt},
        {"ends_inside_an_entry", Blob(golden.begin(), golden.end() - 2), std::nullopt},
        {"entry_length_is_ignored_when_read", {1, 0, 0, 0, 99, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 1},
    };
    for (const Row& row : rows) {
        zq::PtpReader r(row.bytes);
        const auto read = zq::canonReadImageFormat(r);
        EXPECT_EQ(read ? std::optional<size_t>(read->size()) : std::nullopt, row.entries) << row.name;
    }
}

TEST(CanonImageFormat, QualitiesMapBothWays)
{
    using zq::qualityKey;
    struct Row {
        const char* name;
        std::vector<CanonImageEntry> entries;
        const char* key; // nullptr: no quality
    } read[] = {
        {"craw_with_medium_jpeg", {{6, 0, 3}, {1, 1, 3}}, "craw-jpeg-medium"},
        {"heif_small_reads_as_422", {{8, 2, 3}}, "heif-422-small"},
        {"raw_alone", {{6, 0, 4}}, "raw"},
        {"raw_heif_large", {{6, 0, 4}, {8, 0, 3}}, "raw-heif-422-large"},
        {"two_raw_entries", {{6, 0, 4}, {6, 0, 3}}, nullptr},
        {"unknown_type", {{3, 0, 3}}, nullptr},
        {"no_entries", {}, nullptr},
    };
    for (const Row& row : read) {
        const auto q = zq::canonImageFormatQuality(row.entries);
        if (!row.key) {
            EXPECT_FALSE(q.has_value()) << row.name;
            continue;
        }
        ASSERT_TRUE(q.has_value()) << row.name;
        EXPECT_EQ(qualityKey(q->kind, q->size, q->chroma), zq::String(row.key)) << row.name;
    }

    struct Write {
        const char* name;
        const char* key;
        std::vector<CanonImageEntry> entries;
    } writes[] = {
        {"small_heif_sends_size_14", "heif-422-small", {{8, 14, 3}}},
        {"chroma_is_not_written", "heif-420-large", {{8, 0, 3}}},
        {"no_size_is_large", "raw-jpeg", {{6, 0, 4}, {1, 0, 3}}},
        {"compact_raw_with_medium_jpeg", "craw-jpeg-medium", {{6, 0, 3}, {1, 1, 3}}},
    };
    for (const Write& row : writes) {
        const zq::QualitySpec spec = zq::parseQualityKey(row.key);
        ASSERT_TRUE(spec.found) << row.name;
        EXPECT_EQ(zq::canonImageFormatEntries({spec.kind, spec.size, spec.chroma}), row.entries) << row.name;
    }
}

TEST(CanonSniff, ContainersNameTheirExtension)
{
    auto withBrand = [](std::string_view brand, size_t size) {
        // An ISO-BMFF box start with a 24-byte length and "ftyp" at offset 4. The brand starts at
        // byte 8 and is padded with zeros to the row's size.
        Blob b = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
        b.insert(b.end(), brand.begin(), brand.end());
        b.resize(size, 0);
        return b;
    };
    struct Row {
        const char* name;
        Blob bytes;
        std::string_view ext;
    } rows[] = {
        {"jpeg_soi", {0xFF, 0xD8, 0xFF, 0xE1}, "jpg"}, {"crx_eleven_bytes_is_too_short", withBrand("crx", 11), "bin"},
        {"crx", withBrand("crx ", 12), "cr3"},         {"mif1", withBrand("mif1", 12), "hif"},
        {"isom", withBrand("isom", 16), "bin"},        {"seven_bytes", {0, 0, 0, 0, 'f', 't', 'y'}, "bin"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zq::sniffObjectExtension(row.bytes), row.ext) << row.name;
}

TEST(CanonDisplayName, NamesFromTheBodyBecomeDisplayText)
{
    struct Row {
        const char* name;
        std::string raw;
        std::string shown;
    } rows[] = {
        {"plain", "IMG_0001.CR3", "IMG_0001.CR3"},
        {"control_characters_go",
         std::string("IMG\x01_0\x1b"
                     "1.JPG"),
         "IMG_01.JPG"},
        {"invalid_utf8_is_replaced", std::string("IMG\xff.JPG"), "IMG\xef\xbf\xbd.JPG"},
        {"truncated_sequence_is_replaced", std::string("A\xe2\x82"), "A\xef\xbf\xbd\xef\xbf\xbd"},
        {"path_separators_are_replaced", "../x/y.JPG", ".._x_y.JPG"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zq::canonDisplayName(row.raw), zq::String(row.shown)) << row.name;
}

// The wrappers' transactions as the simulated body logs them.
TEST(CanonWrappers, SendTheirCodesParametersAndData)
{
    SimCanonBody canon;
    PtpDeviceRig rig(canon.personality());
    canon.attach(*rig.camera);
    zq::PtpSession& s = rig.device.session();
    ASSERT_TRUE(s.open());
    // Records the log length after session open, so the checks below see only the wrapper
    // transactions.
    const size_t mark = rig.camera->log().size();

    zq::PtpValue dest;
    dest.data = uint64_t{4};
    dest.dataType = zq::PTP_DT_UINT32;
    EXPECT_EQ(zq::canonSetDevicePropValueEx(s, 0xD11C, dest), 0x2001);
    EXPECT_EQ(zq::canonSetPcHddCapacity(s), 0x2001);
    zq::PtpValue wrong;
    wrong.data = zq::String("x");
    wrong.dataType = zq::PTP_DT_UINT32;
    EXPECT_FALSE(zq::canonSetDevicePropValueEx(s, 0xD11C, wrong)) << "a value its datatype cannot hold is not sent";

    const auto log = rig.camera->log();
    // Exactly two transactions are logged. The string value typed UINT32 never produced a third.
    ASSERT_EQ(log.size(), mark + 2);
    EXPECT_EQ(log[mark].code, 0x9110);
    EXPECT_EQ(log[mark].dataOutBytes, 12u) << "length 12, code, UINT32 value";
    EXPECT_EQ(log[mark + 1].params, (std::vector<uint32_t>{0x4FFFFFFF, 4096, 1}));
    EXPECT_EQ(canon.destination(), 4u);

    // An event answer of a terminator alone hands nothing over and is still OK.
    size_t records = 0;
    // The simulated body's event answer here is a terminator alone. The callback runs zero times
    // and the call still returns 0x2001.
    EXPECT_EQ(zq::canonGetEvent(s, [&](const zq::PtpCanonEvent&) { ++records; }), 0x2001);
    EXPECT_EQ(records, 0u);
    rig.camera->inject(SimFault::respond(0x9116, 0x2019));
    EXPECT_FALSE(zq::canonGetEvent(s, {})) << "a refused poll has no usable answer";
}

TEST(CanonWrappers, GoldenBytesAndThePieceCut)
{
    ScriptedExecutor exec;
    // Each wrapper call below consumes the next scripted reply in order, and exec.sent() keeps
    // every request for inspection.
    exec.setTraits({true});
    zq::PtpSession s(exec);
    ASSERT_TRUE(s.open());
    const std::vector<uint8_t> quality = zq::canonEncodeImageFormat({4, 1, 0}); // jpeg-large
    exec.push(ScriptedReply::ok());
    EXPECT_EQ(zq::canonSetDevicePropValueExBytes(s, 0xD120, quality), 0x2001);
    ASSERT_EQ(exec.sent().size(), 1u);
    EXPECT_EQ(exec.sent()[0].code, 0x9110);
    EXPECT_EQ(*exec.sent()[0].dataOut,
              (Blob{28, 0, 0, 0, 0x20, 0xD1, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));

    // Two replies for the two release calls: the first returns parameter 0, the second returns no
    // parameter.
    exec.push(ScriptedReply::ok({}, {0}));
    exec.push(ScriptedReply::ok());
    const auto half = zq::canonRemoteReleaseOn(s, 1);
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->status, 0u);
    EXPECT_EQ(zq::canonRemoteReleaseOn(s, 2)->status, 0u) << "no parameter reads as status 0";
    EXPECT_EQ(exec.sent()[1].params, (std::vector<uint32_t>{1, 1}));

    // A body that sends 300,000 bytes and says 262,144 hands over exactly 262,144.
    exec.push(ScriptedReply::ok(Blob(300000, 7), {262144}));
    size_t got = 0;
    int calls = 0;
    EXPECT_EQ(zq::canonGetPartialObject(s, 5, 0, 262144, 1,
                                        [&](std::span<const uint8_t> piece) {
                                            got = piece.size();
                                            ++calls;
                                        }),
              0x2001);
    EXPECT_EQ(got, 262144u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(exec.sent().back().params, (std::vector<uint32_t>{5, 0, 262144, 1}));
    // A parameter past what came never makes the piece longer than what arrived.
    exec.push(ScriptedReply::ok(Blob(10, 7), {1000}));
    // When the parameter (1000) exceeds the data received (10 bytes), the piece is limited to the
    // data.
    zq::canonGetPartialObject(s, 5, 0, 1000, 1, [&](std::span<const uint8_t> piece) { got = piece.size(); });
    EXPECT_EQ(got, 10u);
    exec.push(ScriptedReply::failure());
    EXPECT_FALSE(zq::canonTransferComplete(s, 5)) << "no response, no code";
}

} // namespace
} // namespace zqtest
