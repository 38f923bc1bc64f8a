// The dataset readers and the typed value codec: golden bytes per DataType, a round trip for
// every DataType, records that are all or nothing, and damaged payloads that read nothing.
#include <gtest/gtest.h>

#include <random>

#include "ptp/ptp_datasets.h"
#include "support/log_capture.h"
#include "support/ptp_payloads.h"

namespace {

using zq::PtpValue;
using zqtest::Blob;

// Builds a PtpValue from its data and DataType code; the brace order puts the data first.
PtpValue val(uint16_t type, PtpValue::Data data)
{
    return PtpValue{std::move(data), type};
}

// Encodes into a fresh buffer and returns only the payload past the header reserve. When asked, it
// also reports whether encodePtpValue accepted the value.
Blob encoded(const PtpValue& v, bool* appended = nullptr)
{
    zq::PtpBuffer b;
    const bool ok = zq::encodePtpValue(v, b);
    if (appended)
        *appended = ok;
    return Blob(b.payload().begin(), b.payload().end());
}

// Decoding widens values into a few kinds. Signed scalars and elements become int64_t and unsigned
// ones uint64_t. 128-bit values become PtpI128 or PtpU128, low half first, and STR becomes String.
TEST(PtpValue, DecodesEveryDataTypeFromGoldenBytes)
{
    using V64 = std::vector<int64_t>;
    using U64 = std::vector<uint64_t>;
    struct Case {
        const char* name;
        uint16_t type;
        Blob bytes;
        PtpValue::Data want;
    } cases[] = {
        {"INT8 0xFF sign-extends to -1", zq::PTP_DT_INT8, {0xFF}, int64_t(-1)},
        {"UINT8 0xFF stays 255", zq::PTP_DT_UINT8, {0xFF}, uint64_t(255)},
        {"INT16 0x8000 is the minimum", zq::PTP_DT_INT16, {0x00, 0x80}, int64_t(-32768)},
        {"UINT16 is little-endian", zq::PTP_DT_UINT16, {0x34, 0x12}, uint64_t(0x1234)},
        {"INT32 negative", zq::PTP_DT_INT32, {0xFE, 0xFF, 0xFF, 0xFF}, int64_t(-2)},
        {"UINT32 top bit is not a sign", zq::PTP_DT_UINT32, {0, 0, 0, 0x80}, uint64_t(0x80000000u)},
        {"INT64", zq::PTP_DT_INT64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, int64_t(-1)},
        {"UINT64", zq::PTP_DT_UINT64, {1, 2, 3, 4, 5, 6, 7, 8}, uint64_t(0x0807060504030201ull)},
        {"INT128 low half first",
         zq::PTP_DT_INT128,
         {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         zq::PtpI128{1, ~0ull}},
        {"UINT128 low half first",
         zq::PTP_DT_UINT128,
         {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
         zq::PtpU128{2, 3}},
        {"AINT8 sign-extends its elements", zq::PTP_DT_AINT8, {2, 0, 0, 0, 0xFF, 0x01}, V64{-1, 1}},
        {"AUINT8", zq::PTP_DT_AUINT8, {1, 0, 0, 0, 0xFF}, U64{255}},
        {"AINT16", zq::PTP_DT_AINT16, {1, 0, 0, 0, 0xFF, 0xFF}, V64{-1}},
        {"AUINT16 1 and 65535", zq::PTP_DT_AUINT16, {2, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}, U64{1, 65535}},
        {"AINT32", zq::PTP_DT_AINT32, {1, 0, 0, 0, 0x00, 0x00, 0x00, 0x80}, V64{INT32_MIN}},
        {"AUINT32", zq::PTP_DT_AUINT32, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, U64{0xFFFFFFFFu}},
        {"AINT64", zq::PTP_DT_AINT64, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, V64{-2}},
        {"AUINT64", zq::PTP_DT_AUINT64, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, U64{~1ull}},
        {"AINT128",
         zq::PTP_DT_AINT128,
         {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0},
         std::vector<zq::PtpI128>{{5, 6}}},
        {"AUINT128", zq::PTP_DT_AUINT128, {0, 0, 0, 0}, std::vector<zq::PtpU128>{}},
        {"STR", zq::PTP_DT_STR, {3, 'H', 0, 'i', 0, 0, 0}, zq::String("Hi")},
    };
    // Each reader covers only its case's bytes. A type that read too few or too many bytes would
    // leave remaining() nonzero or fail.
    for (const Case& c : cases) {
        zq::PtpReader r(c.bytes);
        const auto v = zq::decodePtpValue(c.type, r);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(*v, val(c.type, c.want)) << c.name;
        EXPECT_EQ(r.remaining(), 0u) << c.name;
    }
}

// UNDEF, AUNDEF and codes outside the known scalar and array ranges decode to nothing. A scalar,
// 128-bit value or string cut short fails without logging. Only an array count the bytes cannot
// cover logs a warning.
TEST(PtpValue, GivesNothingForUnknownTypesAndDamagedBytes)
{
    struct Case {
        const char* name;
        uint16_t type;
        Blob bytes;
        bool warns;
    } cases[] = {
        {"UNDEF has no value", zq::PTP_DT_UNDEF, {1, 2, 3, 4}, false},
        {"AUNDEF has no value", zq::PTP_DT_AUNDEF, {0, 0, 0, 0}, false},
        {"a code past the scalar table", 0x000B, {1, 2, 3, 4}, false},
        {"a code past the array table", 0x400B, {0, 0, 0, 0}, false},
        {"a code with other high bits", 0x8002, {1}, false},
        {"a scalar cut short", zq::PTP_DT_UINT32, {1, 2, 3}, false},
        {"a 128-bit number cut short", zq::PTP_DT_UINT128, Blob(15, 1), false},
        {"an array whose count overruns", zq::PTP_DT_AUINT32, {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, true},
        {"an array of 128-bit numbers whose count overruns", zq::PTP_DT_AINT128, {0xFF, 0xFF, 0xFF, 0x0F, 1}, true},
        {"a string cut short", zq::PTP_DT_STR, {4, 'a', 0}, false},
    };
    // Example: an AUINT32 count of 3 needs 12 bytes but only 8 follow, so the count check warns.
    // The AINT128 count 0x0FFFFFFF against one byte is refused the same way, before anything is
    // allocated.
    for (const Case& c : cases) {
        zqtest::LogCapture log;
        zq::PtpReader r(c.bytes);
        EXPECT_FALSE(zq::decodePtpValue(c.type, r)) << c.name;
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.warns ? 1u : 0u) << c.name;
    }
    // An unknown type reads nothing, so a caller could go on.
    const Blob bytes = {1, 2};
    zq::PtpReader r(bytes);
    EXPECT_FALSE(zq::decodePtpValue(0x0000, r));
    EXPECT_EQ(r.position(), 0u);
    EXPECT_TRUE(r.ok());
}

// Each value sits at a width limit of its type. Encoding must succeed and encodedPtpValueSize must
// predict the exact byte count. Decoding those bytes must give back an equal value and use every
// byte.
TEST(PtpValue, EveryDataTypeRoundTripsAtItsExtremes)
{
    using V64 = std::vector<int64_t>;
    using U64 = std::vector<uint64_t>;
    const std::vector<PtpValue> values = {
        val(zq::PTP_DT_INT8, int64_t(-128)),
        val(zq::PTP_DT_UINT8, uint64_t(255)),
        val(zq::PTP_DT_INT16, int64_t(-32768)),
        val(zq::PTP_DT_UINT16, uint64_t(65535)),
        val(zq::PTP_DT_INT32, int64_t(INT32_MIN)),
        val(zq::PTP_DT_UINT32, uint64_t(UINT32_MAX)),
        val(zq::PTP_DT_INT64, int64_t(INT64_MIN)),
        val(zq::PTP_DT_UINT64, uint64_t(UINT64_MAX)),
        val(zq::PTP_DT_INT128, zq::PtpI128{0, 0x8000000000000000ull}),
        val(zq::PTP_DT_UINT128, zq::PtpU128{~0ull, ~0ull}),
        val(zq::PTP_DT_AINT8, V64{-128, 0, 127}),
        val(zq::PTP_DT_AUINT8, U64{0, 255}),
        val(zq::PTP_DT_AINT16, V64{-32768, 32767}),
        val(zq::PTP_DT_AUINT16, U64{}),
        val(zq::PTP_DT_AINT32, V64{INT32_MIN, -1}),
        val(zq::PTP_DT_AUINT32, U64{UINT32_MAX, 7}),
        val(zq::PTP_DT_AINT64, V64{INT64_MIN, INT64_MAX}),
        val(zq::PTP_DT_AUINT64, U64{UINT64_MAX}),
        val(zq::PTP_DT_AINT128, std::vector<zq::PtpI128>{{1, 2}, {~0ull, ~0ull}}),
        val(zq::PTP_DT_AUINT128, std::vector<zq::PtpU128>{{3, 4}}),
        val(zq::PTP_DT_STR, zq::String("Caf\xC3\xA9 \xF0\x9F\x93\xB7")),
        val(zq::PTP_DT_STR, zq::String()),
    };
    for (const PtpValue& v : values) {
        bool appended = false;
        const Blob bytes = encoded(v, &appended);
        // The DataType is printed in hex to name the failing case.
        ASSERT_TRUE(appended) << std::hex << v.dataType;
        EXPECT_EQ(zq::encodedPtpValueSize(v), bytes.size()) << std::hex << v.dataType;
        zq::PtpReader r(bytes);
        EXPECT_EQ(zq::decodePtpValue(v.dataType, r), v) << std::hex << v.dataType;
        EXPECT_EQ(r.remaining(), 0u) << std::hex << v.dataType;
    }
}

// Encoding narrows to the type's width without a range check, so 300 under UINT8 keeps its low
// byte, 0x2C. A string costs one count byte plus two bytes per unit, terminator included: "Hi" is
// 1 + 2×3 = 7, and 300 letters cut to 254 units plus the terminator is 1 + 2×255.
TEST(PtpValue, EncodesGoldenBytesAndRefusesAKindThatDoesNotFit)
{
    EXPECT_EQ(encoded(val(zq::PTP_DT_UINT8, uint64_t(300))), Blob{0x2C});
    const PtpValue list = val(zq::PTP_DT_AINT16, std::vector<int64_t>{1, -1});
    EXPECT_EQ(encoded(list), (Blob{2, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(zq::encodedPtpValueSize(list), 8u);
    EXPECT_EQ(zq::encodedPtpValueSize(val(zq::PTP_DT_STR, zq::String("Hi"))), 7u);
    EXPECT_EQ(zq::encodedPtpValueSize(val(zq::PTP_DT_STR, zq::String(std::string(300, 'x')))), 3u + 2 * 254);
    // The cut at 254 would split a pair: one unit fewer, and the size says so.
    const PtpValue cut = val(zq::PTP_DT_STR, zq::String(std::string(253, 'a') + "\xF0\x9F\x98\x80"));
    EXPECT_EQ(zq::encodedPtpValueSize(cut), 3u + 2 * 253);
    EXPECT_EQ(encoded(cut).size(), 3u + 2 * 253);

    // Each refused value holds a data kind that does not match its DataType, or no data at all.
    struct Case {
        const char* name;
        PtpValue value;
    } refused[] = {
        {"uint64 under INT16", val(zq::PTP_DT_INT16, uint64_t(1))},
        {"int64 under UINT16", val(zq::PTP_DT_UINT16, int64_t(1))},
        {"uint64 under STR", val(zq::PTP_DT_STR, uint64_t(1))},
        {"text under UINT8", val(zq::PTP_DT_UINT8, zq::String("1"))},
        {"int64 list under AUINT16", val(zq::PTP_DT_AUINT16, std::vector<int64_t>{1})},
        {"uint128 under INT128", val(zq::PTP_DT_INT128, zq::PtpU128{1, 0})},
        {"int128 list under AUINT128", val(zq::PTP_DT_AUINT128, std::vector<zq::PtpI128>{})},
        {"a scalar under an array type", val(zq::PTP_DT_AUINT8, uint64_t(1))},
        {"anything under UNDEF", val(zq::PTP_DT_UNDEF, uint64_t(1))},
        {"no value", val(zq::PTP_DT_UINT8, std::monostate{})},
    };
    // The 0xAA byte makes size 13: the 12-byte reserve plus 1. Still being 13 after a refusal
    // shows nothing was appended, and the size query gives no answer either.
    for (const Case& c : refused) {
        zq::PtpBuffer b;
        b.appendU8(0xAA);
        EXPECT_FALSE(zq::encodePtpValue(c.value, b)) << c.name;
        EXPECT_EQ(b.size(), 13u) << c.name;
        EXPECT_FALSE(zq::encodedPtpValueSize(c.value)) << c.name;
    }
}

// A DeviceInfo with one empty list and strings of several lengths. It serves the round trip and
// also the base for the mutated payloads.
zq::PtpDeviceInfo sampleDeviceInfo()
{
    zq::PtpDeviceInfo d;
    d.standardVersion = 100;
    d.vendorExtensionId = 0x0000000B;
    d.vendorExtensionVersion = 200;
    d.vendorExtensionDesc = "vendor.ext: 1.0";
    d.functionalMode = 0;
    d.operationsSupported = {0x1001, 0x1002, 0x1003, 0x1009};
    d.eventsSupported = {0x4002};
    d.devicePropertiesSupported = {0x5001, 0x500E, 0xD303};
    d.captureFormats = {};
    d.imageFormats = {0x3801, 0xB103};
    d.manufacturer = "Maker";
    d.model = "Body X";
    d.deviceVersion = "1.2.3";
    d.serialNumber = "0123456789";
    return d;
}

// readDeviceInfo returns a record only when every field reads. Bytes after the last field are left
// unread rather than rejected.
TEST(PtpDatasets, DeviceInfoReadsEveryFieldOrNothing)
{
    const zq::PtpDeviceInfo want = sampleDeviceInfo();
    Blob bytes = zqtest::deviceInfoPayload(want);
    {
        Blob trailing = bytes;
        trailing.insert(trailing.end(), {9, 9, 9});
        zq::PtpReader r(trailing);
        const auto d = zq::readDeviceInfo(r);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->standardVersion, 100);
        EXPECT_EQ(d->vendorExtensionId, 0x0Bu);
        EXPECT_EQ(d->vendorExtensionVersion, 200);
        EXPECT_EQ(d->vendorExtensionDesc, want.vendorExtensionDesc);
        EXPECT_EQ(d->operationsSupported, want.operationsSupported);
        EXPECT_EQ(d->eventsSupported, want.eventsSupported);
        EXPECT_EQ(d->devicePropertiesSupported, want.devicePropertiesSupported);
        EXPECT_TRUE(d->captureFormats.empty());
        EXPECT_EQ(d->imageFormats, want.imageFormats);
        EXPECT_EQ(d->manufacturer, want.manufacturer);
        EXPECT_EQ(d->model, want.model);
        EXPECT_EQ(d->deviceVersion, want.deviceVersion);
        EXPECT_EQ(d->serialNumber, want.serialNumber);
    }
    // Cut anywhere, the last cut falling inside SerialNumber: never a half-filled record.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Every prefix shorter than the whole payload must give nothing. The longest one lacks
        // only the final byte, part of the serial number's terminator unit.
        zq::PtpReader r(std::span<const uint8_t>(bytes.data(), n));
        EXPECT_FALSE(zq::readDeviceInfo(r)) << "cut at " << n;
    }
}

// Every field is set to a distinct value so that a swapped or skipped field would show. The sizes
// include the 0xFFFFFFFF edge and an empty modification date.
TEST(PtpDatasets, ObjectInfoReadsEveryFieldOrNothing)
{
    zq::PtpObjectInfo want;
    want.storageId = 0x00010001;
    want.objectFormat = 0x3801;
    want.protectionStatus = 1;
    want.objectCompressedSize = 0xFFFFFFFF;
    want.thumbFormat = 0x3808;
    want.thumbCompressedSize = 5000;
    want.thumbPixWidth = 160;
    want.thumbPixHeight = 120;
    want.imagePixWidth = 6000;
    want.imagePixHeight = 4000;
    want.imageBitDepth = 24;
    want.parentObject = 0x10;
    want.associationType = 2;
    want.associationDesc = 3;
    want.sequenceNumber = 42;
    want.filename = "IMG_0042.JPG";
    want.captureDate = "20261214T115500";
    want.modificationDate = "";
    want.keywords = "k";
    const Blob bytes = zqtest::objectInfoPayload(want);
    zq::PtpReader r(bytes);
    const auto o = zq::readObjectInfo(r);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->storageId, want.storageId);
    EXPECT_EQ(o->objectFormat, want.objectFormat);
    EXPECT_EQ(o->protectionStatus, want.protectionStatus);
    EXPECT_EQ(o->objectCompressedSize, want.objectCompressedSize);
    EXPECT_EQ(o->thumbFormat, want.thumbFormat);
    EXPECT_EQ(o->thumbCompressedSize, want.thumbCompressedSize);
    EXPECT_EQ(o->thumbPixWidth, want.thumbPixWidth);
    EXPECT_EQ(o->thumbPixHeight, want.thumbPixHeight);
    EXPECT_EQ(o->imagePixWidth, want.imagePixWidth);
    EXPECT_EQ(o->imagePixHeight, want.imagePixHeight);
    EXPECT_EQ(o->imageBitDepth, want.imageBitDepth);
    EXPECT_EQ(o->parentObject, want.parentObject);
    EXPECT_EQ(o->associationType, want.associationType);
    EXPECT_EQ(o->associationDesc, want.associationDesc);
    EXPECT_EQ(o->sequenceNumber, want.sequenceNumber);
    EXPECT_EQ(o->filename, want.filename);
    EXPECT_EQ(o->captureDate, want.captureDate);
    EXPECT_TRUE(o->modificationDate.empty());
    EXPECT_EQ(o->keywords, want.keywords);
    // As with DeviceInfo, any truncation refuses the whole record.
    for (size_t n = 0; n < bytes.size(); ++n) {
        zq::PtpReader cut(std::span<const uint8_t>(bytes.data(), n));
        EXPECT_FALSE(zq::readObjectInfo(cut)) << "cut at " << n;
    }
}

// A DevicePropDesc head: code, DataType, GetSet, then the caller's values and form.
zqtest::ByteWriter propHead(uint16_t type)
{
    // Writes code 0x5001, the DataType under test and GetSet 1, little-endian. It returns the
    // writer so each case can chain the factory default, current value and form.
    zqtest::ByteWriter w(zq::Endian::Little);
    w.u16(0x5001).u16(type).u8(1);
    return w;
}

// Both values are decoded by the DataType, then a one-byte form flag is read. Flag 1 means min,
// max and step; flag 2 means a two-byte count of values; flag 3 here keeps the remaining bytes
// raw; flag 0 means no form.
TEST(PtpDatasets, PropDescFormsAreReadByTheirFlag)
{
    {
        auto w = propHead(zq::PTP_DT_UINT16);
        w.u16(100).u16(200).u8(1).u16(50).u16(800).u16(10);
        zq::PtpReader r(w.out());
        const auto d = zq::readDevicePropDesc(r);
        ASSERT_TRUE(d) << "range";
        EXPECT_EQ(d->devicePropertyCode, 0x5001);
        EXPECT_EQ(d->dataType, zq::PTP_DT_UINT16);
        EXPECT_EQ(d->getSet, 1);
        EXPECT_EQ(d->factoryDefaultValue, val(zq::PTP_DT_UINT16, uint64_t(100)));
        EXPECT_EQ(d->currentValue, val(zq::PTP_DT_UINT16, uint64_t(200)));
        EXPECT_EQ(d->formFlag, 1);
        EXPECT_EQ(std::get<zq::PtpPropRange>(d->form),
                  (zq::PtpPropRange{val(zq::PTP_DT_UINT16, uint64_t(50)), val(zq::PTP_DT_UINT16, uint64_t(800)),
                                    val(zq::PTP_DT_UINT16, uint64_t(10))}));
    }
    {
        auto w = propHead(zq::PTP_DT_INT8);
        // Factory 0, current 0xFD (-3), flag 2, count 3, then -3, 0 and 3, each sign-extended.
        w.u8(0).u8(0xFD).u8(2).u16(3).u8(0xFD).u8(0).u8(3);
        zq::PtpReader r(w.out());
        const auto d = zq::readDevicePropDesc(r);
        ASSERT_TRUE(d) << "enumeration";
        EXPECT_EQ(d->formFlag, 2);
        EXPECT_EQ(std::get<std::vector<PtpValue>>(d->form),
                  (std::vector<PtpValue>{val(zq::PTP_DT_INT8, int64_t(-3)), val(zq::PTP_DT_INT8, int64_t(0)),
                                         val(zq::PTP_DT_INT8, int64_t(3))}));
    }
    {
        auto w = propHead(zq::PTP_DT_STR);
        // A lone zero count byte is the empty-text factory default; the current value "AB"
        // follows. The enumeration then holds "" and "AB".
        w.u8(0);
        zqtest::putPtpAscii(w, "AB");
        w.u8(2).u16(2);
        zqtest::putPtpAscii(w, "");
        zqtest::putPtpAscii(w, "AB");
        zq::PtpReader r(w.out());
        const auto d = zq::readDevicePropDesc(r);
        ASSERT_TRUE(d) << "text enumeration";
        EXPECT_EQ(d->currentValue, val(zq::PTP_DT_STR, zq::String("AB")));
        EXPECT_EQ(std::get<std::vector<PtpValue>>(d->form).size(), 2u);
    }
    {
        auto w = propHead(zq::PTP_DT_UINT8);
        // Factory 1, current 2, flag 3; the two bytes after the flag become the raw form.
        w.u8(1).u8(2).u8(3).u8(0xAA).u8(0xBB);
        zq::PtpReader r(w.out());
        const auto d = zq::readDevicePropDesc(r);
        ASSERT_TRUE(d) << "raw form";
        EXPECT_EQ(d->formFlag, 3);
        EXPECT_EQ(std::get<std::vector<uint8_t>>(d->form), (Blob{0xAA, 0xBB}));
    }
    {
        auto w = propHead(zq::PTP_DT_UINT32);
        // Flag 0 ends the desc, and the form stays monostate.
        w.u32(1).u32(2).u8(0);
        zq::PtpReader r(w.out());
        const auto d = zq::readDevicePropDesc(r);
        ASSERT_TRUE(d) << "no form";
        EXPECT_EQ(d->formFlag, 0);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(d->form));
    }
}

// Any failure in the head, the values or the form drops the whole desc. Only the up-front count
// check logs. A count of 2 that passes that check, with one byte short for its second UINT16,
// fails quietly.
TEST(PtpDatasets, PropDescIsRefusedWhole)
{
    struct Case {
        const char* name;
        Blob bytes;
        const char* warning;
    } cases[] = {
        {"DataType UNDEF cannot be decoded", propHead(zq::PTP_DT_UNDEF).u8(0).u8(0).u8(0).take(), nullptr},
        {"an enumeration count past the bytes", propHead(zq::PTP_DT_UINT8).u8(0).u8(0).u8(2).u16(5).u8(1).u8(2).take(),
         "ptp: element count 5 (1B/element min) exceeds 2 remaining bytes; aborting read"},
        {"an enumeration count that fits the bytes but not the values",
         propHead(zq::PTP_DT_UINT16).u16(0).u16(0).u8(2).u16(2).u16(1).u8(7).take(), nullptr},
        {"an enumeration without its count", propHead(zq::PTP_DT_UINT8).u8(0).u8(0).u8(2).u8(1).take(), nullptr},
        {"a range missing its step", propHead(zq::PTP_DT_UINT8).u8(0).u8(0).u8(1).u8(1).u8(9).take(), nullptr},
        {"no form flag", propHead(zq::PTP_DT_UINT8).u8(0).u8(0).take(), nullptr},
        {"a current value cut short", propHead(zq::PTP_DT_UINT32).u32(0).u16(1).take(), nullptr},
    };
    // A fresh capture for each case, so each case is judged against its own warnings.
    for (const Case& c : cases) {
        zqtest::LogCapture log;
        zq::PtpReader r(c.bytes);
        EXPECT_FALSE(zq::readDevicePropDesc(r)) << c.name;
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.warning ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u) << c.name;
        }
    }
}

TEST(PtpDatasets, RandomPayloadsStayInsideTheirBytes)
{
    // Seeded random and mutated payloads: ASan/UBSan catch any read outside the span, and an
    // allocation sized from a damaged count would abort the run.
    zqtest::LogCapture quiet;
    std::mt19937 rng(20261214);
    const Blob good = zqtest::deviceInfoPayload(sampleDeviceInfo());
    // Seeded, so failures repeat. Even rounds use up to 95 random bytes. Odd rounds change three
    // bytes of a valid DeviceInfo and cut it to a random length, which reaches its later fields.
    for (int i = 0; i < 3000; ++i) {
        Blob bytes;
        if (i % 2 == 0) {
            bytes.resize(rng() % 96);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(rng());
        } else {
            bytes = good;
            for (int k = 0; k < 3; ++k)
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            bytes.resize(rng() % (bytes.size() + 1));
        }
        // Four readers over the same bytes, so each decoder starts at 0 on its own.
        zq::PtpReader a(bytes), b(bytes), c(bytes), d(bytes);
        (void)zq::readDeviceInfo(a);
        (void)zq::readObjectInfo(b);
        (void)zq::readDevicePropDesc(c);
        // The first two bytes, little-endian, give a DataType code. Masking with 0x400F keeps the
        // array bit and the low four bits, so bytes 06 40 give 0x4006 and bytes 2F 93 give 0x000F.
        const uint16_t type = bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 0;
        (void)zq::decodePtpValue(static_cast<uint16_t>(type & 0x400F), d);
        // Whatever was refused, no reader's position may pass the end of its bytes.
        for (auto* r : {&a, &b, &c, &d})
            ASSERT_LE(r->position(), bytes.size());
    }
}

} // namespace
