// Fuzzes the Canon event list: the framing, then every record through the reader the driver gives
// its code (objects, property values, allowed lists) and the names made display text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/platform.h"
#include "camera/ptp/makers/canon_driver.h"
#include "ptp/canon_operations.h"

namespace {

// Reads up to count image-format values, stopping early when the reader fails, a value is refused
// or fewer than four bytes remain, so a huge declared count ends with the bytes; a value with more
// than two entries aborts.
void readImageFormats(zq::PtpReader& reader, uint32_t count)
{
    for (uint32_t i = 0; i < count && reader.ok() && reader.remaining() >= 4; ++i) {
        const auto value = zq::canonReadImageFormat(reader);
        if (!value)
            return;
        if (value->size() > 2)
            std::abort();
        (void)zq::canonImageFormatQuality(*value);
    }
}

void checkName(const zq::String& name)
{
    // Whatever bytes the camera sent, the name as shown must be valid UTF-8 with no byte below
    // 0x20 and no '/'.
    const zq::String shown = zq::canonDisplayName(name.view());
    if (!zq::isValidUtf8(shown.view()))
        std::abort();
    for (const char c : shown.view())
        if (static_cast<unsigned char>(c) < 0x20 || c == '/')
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> list(data, size);
    // The callback gets each event the list framing hands over; a payload reaching outside the
    // input aborts the run.
    const size_t handed = zq::canonReadEventList(list, [&](const zq::PtpCanonEvent& event) {
        if (event.payload.data() < list.data() || event.payload.data() + event.payload.size() > list.data() + size)
            std::abort();
        switch (event.code) {
        case zq::CANON_EC_OBJECT_ADDED:
        case zq::CANON_EC_OBJECT_ADDED_EX64:
        case zq::CANON_EC_OBJECT_ADDED_2:
            if (const auto o = zq::canonReadObjectAdded(event.code, event.payload))
                checkName(o->name);
            break;
        case zq::CANON_EC_REQUEST_OBJECT_TRANSFER:
            if (const auto o = zq::canonReadObjectTransfer(event.code, event.payload))
                checkName(o->name);
            break;
        // A value change starts with the property code; only the image-format property has its
        // value read, as one format.
        case zq::CANON_EC_PROP_VALUE_CHANGED: {
            zq::PtpReader r(event.payload);
            if (r.readU32() == zq::CANON_PROP_IMAGE_FORMAT)
                readImageFormats(r, 1);
            break;
        }
        // An allowed-list change skips two 32-bit words, then reads a count and that many formats.
        case zq::CANON_EC_AVAIL_LIST_CHANGED: {
            zq::PtpReader r(event.payload);
            r.readU32();
            r.readU32();
            readImageFormats(r, r.readU32());
            break;
        }
        // Any other code still has its payload passed to the extension sniffer.
        default:
            (void)zq::sniffObjectExtension(event.payload);
            break;
        }
    });
    // Each handed event must account for at least eight input bytes: 40 bytes allow at most 5
    // events.
    if (handed > size / 8)
        std::abort();
    return 0;
}
