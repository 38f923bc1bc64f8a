// Canon EOS vendor operations, event-list framing, record layouts and the image-format value.
// Every read goes through PtpReader. Device thread only.
#include "ptp/canon_operations.h"

#include <algorithm>

namespace zq {

namespace {

// Canon EOS vendor operations over the caller's PtpSession: canonGetEvent fetches the event list,
// canonReadEventList splits it into (code, payload) records for a sink, and the two record
// decoders turn such a payload into an object event. The image-format value is read and written as
// a count and 16-byte entries. Each parser reads through PtpReader, whose failure sticks, so
// fields are read without checks and one ok() test afterwards decides. Each wrapper runs one
// operation and returns empty only when no response came.
constexpr size_t RECORD_HEADER = 8;
// The length field written before each image-format entry: four uint32s of length, type, size and
// compression.
constexpr uint32_t IMAGE_ENTRY_BYTES = 16;
// A name longer than any file name a body writes is cut here.
constexpr size_t MAX_NAME_BYTES = 255;

// A present response gives its code whether or not it is OK, so each wrapper needs only one line.
std::optional<uint16_t> codeOf(const std::optional<PtpResponse>& response)
{
    if (!response)
        return std::nullopt;
    return response->code;
}

// Example: bytes 'A','B',0 give "AB". A run of 300 nonzero bytes before the zero is cut to 255.
String nameUpToZero(std::span<const uint8_t> rest)
{
    const auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
    if (zero == rest.end())
        return String(std::string_view());
    const size_t n = std::min<size_t>(static_cast<size_t>(zero - rest.begin()), MAX_NAME_BYTES);
    return String(std::string_view(reinterpret_cast<const char*>(rest.data()), n));
}

} // namespace

size_t canonReadEventList(std::span<const uint8_t> payload, const std::function<void(const PtpCanonEvent&)>& sink)
{
    PtpReader reader(payload);
    size_t handed = 0;
    // Each record takes at least 8 bytes, so the walk ends within payload / 8 steps.
    while (reader.remaining() >= RECORD_HEADER) {
        // Both reads succeed, because the loop test guarantees 8 bytes remain.
        const uint32_t size = reader.readU32();
        const uint32_t code = reader.readU32();
        if (size == RECORD_HEADER && code == 0)
            break;
        // The size check comes first, so size - 8 cannot wrap. Example: size 20 with 8 bytes left
        // ends the walk.
        if (size < RECORD_HEADER || size - RECORD_HEADER > reader.remaining())
            break;
        PtpCanonEvent event;
        event.code = code;
        // The span points into the caller's payload, not a copy.
        event.payload = reader.readSpan(size - RECORD_HEADER);
        // Counted even with an empty sink, so the result is the number of records parsed.
        ++handed;
        if (sink)
            sink(event);
    }
    return handed;
}

std::optional<PtpCanonObjectEvent> canonReadObjectAdded(uint32_t code, std::span<const uint8_t> payload)
{
    // 0xC1A7 gives the size 64 bits wide, so its parent and name sit 4 bytes further on
    // (libgphoto2 camlibs/ptp2/ptp-pack.c, PTP_cee_OA64_*: size 0x1c, parent 0x24, name 0x2c from
    // the record's start); the name then follows a second object id.
    const bool wide = code == CANON_EC_OBJECT_ADDED_EX64;
    // The fields through parent take 28 bytes, or 32 when wide. A second 4-byte object id follows,
    // and the name starts after it.
    const size_t fixed = wide ? 36 : 32;
    if (payload.size() < fixed)
        return std::nullopt;
    PtpReader r(payload);
    PtpCanonObjectEvent o;
    o.handle = r.readU32();
    o.storageId = r.readU32();
    o.format = r.readU16();
    // Ten bytes between format and size, skipped unread.
    r.readSpan(10);
    o.size = r.readU32();
    if (wide && r.readU32() != 0)
        o.size = 0xFFFFFFFFu; // past 4 GiB: more than any download takes
    o.parent = r.readU32();
    // The size check above already covers these reads; this test guards the result anyway.
    if (!r.ok())
        return std::nullopt;
    o.name = nameUpToZero(payload.subspan(fixed));
    o.inMemory = false;
    return o;
}

std::optional<PtpCanonObjectEvent> canonReadObjectTransfer(uint32_t code, std::span<const uint8_t> payload)
{
    // 16 bytes hold handle 4, format 2, the 6 skipped bytes and size 4.
    if (payload.size() < 16)
        return std::nullopt;
    PtpReader r(payload);
    PtpCanonObjectEvent o;
    o.handle = r.readU32();
    o.format = r.readU16();
    r.readSpan(6);
    o.size = r.readU32();
    if (!r.ok())
        return std::nullopt;
    // The body's file name follows the size's 8 bytes (libgphoto2 camlibs/ptp2/ptp-pack.c,
    // PTP_cee_OI_Name 0x1c from the record's start); the long-name record 0xC1B8 carries none there.
    if (code != CANON_EC_REQUEST_OBJECT_TRANSFER_2 && payload.size() > 20)
        o.name = nameUpToZero(payload.subspan(20));
    o.inMemory = true;
    return o;
}

std::optional<std::vector<CanonImageEntry>> canonReadImageFormat(PtpReader& reader)
{
    const uint32_t count = reader.readU32();
    // A count of 0 gives a present, empty list, not an empty result.
    if (!reader.ok() || count > 2)
        return std::nullopt;
    std::vector<CanonImageEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        // The stored length is ignored, so every entry takes exactly 16 bytes whatever it says.
        reader.readU32(); // the entry's length, which bodies fill in differently
        CanonImageEntry e;
        e.type = reader.readU32();
        e.size = reader.readU32();
        e.compression = reader.readU32();
        if (!reader.ok())
            return std::nullopt;
        entries.push_back(e);
    }
    return entries;
}

void canonAppendImageFormat(PtpBuffer& buffer, std::span<const CanonImageEntry> entries)
{
    buffer.appendU32(static_cast<uint32_t>(entries.size()));
    for (const CanonImageEntry& e : entries) {
        // The length field written is always 16, whatever the reader accepted.
        buffer.appendU32(IMAGE_ENTRY_BYTES);
        buffer.appendU32(e.type);
        buffer.appendU32(e.size);
        buffer.appendU32(e.compression);
    }
}

std::optional<PtpCanonDeviceInfoEx> canonGetDeviceInfoEx(PtpSession& session)
{
    const std::optional<PtpResponse> response = session.executeRead(CANON_OC_GET_DEVICE_INFO_EX);
    // An OK answer with an empty payload also gives no result.
    if (!response || response->code != PTP_RC_OK || response->payload().empty())
        return std::nullopt;
    PtpReader r(response->payload());
    PtpCanonDeviceInfoEx info;
    // There is no ok() test. A refused array count fails the reader, so that array and any read
    // after it come back empty while info is still returned.
    info.size = r.readU32();
    info.events = r.readU32Array();
    info.properties = r.readU32Array();
    info.third = r.readU32Array();
    return info;
}

std::optional<uint16_t> canonSetDevicePropValueEx(PtpSession& session, uint16_t propCode, const PtpValue& value)
{
    const std::optional<uint64_t> size = encodedPtpValueSize(value);
    // This keeps size + 8 within uint32. Example: a value of 0xFFFFFFF7 bytes gives a length of
    // 0xFFFFFFFF.
    if (!size || *size > 0xFFFFFFFFull - 8)
        return std::nullopt;
    PtpBuffer buffer;
    // The length counts its own 4 bytes and the 4 of propCode, then the value.
    buffer.appendU32(static_cast<uint32_t>(*size + 8));
    buffer.appendU32(propCode);
    if (!encodePtpValue(value, buffer))
        return std::nullopt;
    return codeOf(session.executeWrite(CANON_OC_SET_DEVICE_PROP_VALUE_EX, buffer));
}

std::optional<uint16_t> canonSetDevicePropValueExBytes(PtpSession& session, uint16_t propCode,
                                                       std::span<const uint8_t> bytes)
{
    PtpBuffer buffer;
    buffer.appendU32(static_cast<uint32_t>(bytes.size() + 8));
    buffer.appendU32(propCode);
    buffer.appendBytes(bytes);
    return codeOf(session.executeWrite(CANON_OC_SET_DEVICE_PROP_VALUE_EX, buffer));
}

std::optional<uint16_t> canonSetRemoteMode(PtpSession& session, uint32_t mode)
{
    return codeOf(session.execute(CANON_OC_SET_REMOTE_MODE, {mode}));
}

std::optional<uint16_t> canonSetEventMode(PtpSession& session, uint32_t mode)
{
    return codeOf(session.execute(CANON_OC_SET_EVENT_MODE, {mode}));
}

std::optional<uint16_t> canonGetEvent(PtpSession& session, const std::function<void(const PtpCanonEvent&)>& sink)
{
    const std::optional<PtpResponse> response = session.executeRead(CANON_OC_GET_EVENT);
    // An OK answer without data gives no result, so the caller cannot tell it from a failure by
    // the code alone.
    if (!response || response->code != PTP_RC_OK || !response->hasData())
        return std::nullopt;
    canonReadEventList(response->payload(), sink);
    return response->code;
}

std::optional<uint16_t> canonTransferComplete(PtpSession& session, uint32_t handle)
{
    return codeOf(session.execute(CANON_OC_TRANSFER_COMPLETE, {handle}));
}

std::optional<uint16_t> canonCancelTransfer(PtpSession& session, uint32_t handle)
{
    return codeOf(session.execute(CANON_OC_CANCEL_TRANSFER, {handle}));
}

std::optional<uint16_t> canonSetPcHddCapacity(PtpSession& session)
{
    return codeOf(session.execute(CANON_OC_SET_PC_HDD_CAPACITY, {0x4FFFFFFFu, 4096u, 1u}));
}

std::optional<uint16_t> canonRequestDevicePropValue(PtpSession& session, uint32_t propCode)
{
    return codeOf(session.execute(CANON_OC_REQUEST_DEVICE_PROP_VALUE, {propCode}));
}

std::optional<CanonReleaseAnswer> canonRemoteReleaseOn(PtpSession& session, uint32_t press)
{
    const std::optional<PtpResponse> response = session.execute(CANON_OC_REMOTE_RELEASE_ON, {press, 1u});
    if (!response)
        return std::nullopt;
    // The first parameter is read only when the response carries one.
    return CanonReleaseAnswer{response->code, response->paramCount > 0 ? response->params[0] : 0u};
}

std::optional<uint16_t> canonRemoteReleaseOff(PtpSession& session, uint32_t press)
{
    return codeOf(session.execute(CANON_OC_REMOTE_RELEASE_OFF, {press}));
}

std::optional<uint16_t> canonGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                              uint32_t position,
                                              const std::function<void(std::span<const uint8_t>)>& sink)
{
    const std::optional<PtpResponse> response =
        session.executeRead(CANON_OC_GET_PARTIAL_OBJECT, {handle, offset, length, position});
    if (!response)
        return std::nullopt;
    // The sink runs only for an OK answer with bytes. The code is returned in every case.
    if (response->code == PTP_RC_OK && !response->payload().empty() && sink) {
        std::span<const uint8_t> piece = response->payload();
        if (response->paramCount > 0)
            piece = piece.first(std::min<size_t>(piece.size(), response->params[0]));
        sink(piece);
    }
    return response->code;
}

} // namespace zq
