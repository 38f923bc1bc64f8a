// PTP payload builders for tests. Test-only.
#include "support/ptp_payloads.h"

namespace zqtest {

// The count byte counts the terminating zero unit too: the units u"AB" give count 3, then 'A', 'B'
// and 0 as 16-bit units.
void putPtpString(ByteWriter& w, std::u16string_view units)
{
    w.u8(static_cast<uint32_t>(units.size() + 1));
    for (char16_t u : units)
        w.u16(u);
    w.u16(0);
}

// Empty text is the lone count byte 0, with no zero unit after it; any other text goes through
// putPtpString.
void putPtpAscii(ByteWriter& w, std::string_view text)
{
    if (text.empty()) {
        w.u8(0);
        return;
    }
    // Each char is widened to one 16-bit unit, so only ASCII text comes out as the same
    // characters.
    std::u16string units(text.begin(), text.end());
    putPtpString(w, units);
}

void putU16Array(ByteWriter& w, const std::vector<uint16_t>& values)
{
    // Arrays lead with a 32-bit element count; an empty vector writes just the count 0.
    w.u32(static_cast<uint32_t>(values.size()));
    for (uint16_t v : values)
        w.u16(v);
}

void putU32Array(ByteWriter& w, const std::vector<uint32_t>& values)
{
    w.u32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values)
        w.u32(v);
}

Blob u32ArrayPayload(const std::vector<uint32_t>& values)
{
    ByteWriter w(zq::Endian::Little);
    putU32Array(w, values);
    return w.take();
}

Blob deviceInfoPayload(const zq::PtpDeviceInfo& d)
{
    ByteWriter w(zq::Endian::Little);
    // Fields go out little-endian in exactly the order written here, numbers and texts
    // interleaved, so the reader under test must take them in this same order.
    w.u16(d.standardVersion).u32(d.vendorExtensionId).u16(d.vendorExtensionVersion);
    putPtpAscii(w, d.vendorExtensionDesc.view());
    w.u16(d.functionalMode);
    putU16Array(w, d.operationsSupported);
    putU16Array(w, d.eventsSupported);
    putU16Array(w, d.devicePropertiesSupported);
    putU16Array(w, d.captureFormats);
    putU16Array(w, d.imageFormats);
    putPtpAscii(w, d.manufacturer.view());
    putPtpAscii(w, d.model.view());
    putPtpAscii(w, d.deviceVersion.view());
    putPtpAscii(w, d.serialNumber.view());
    return w.take();
}

Blob objectInfoPayload(const zq::PtpObjectInfo& o)
{
    ByteWriter w(zq::Endian::Little);
    w.u32(o.storageId).u16(o.objectFormat).u16(o.protectionStatus).u32(o.objectCompressedSize);
    w.u16(o.thumbFormat).u32(o.thumbCompressedSize).u32(o.thumbPixWidth).u32(o.thumbPixHeight);
    w.u32(o.imagePixWidth).u32(o.imagePixHeight).u32(o.imageBitDepth).u32(o.parentObject);
    w.u16(o.associationType).u32(o.associationDesc).u32(o.sequenceNumber);
    putPtpAscii(w, o.filename.view());
    putPtpAscii(w, o.captureDate.view());
    putPtpAscii(w, o.modificationDate.view());
    putPtpAscii(w, o.keywords.view());
    return w.take();
}

} // namespace zqtest
