// JPEG marker walks. Every segment length is checked against the view before the segment is used.
#include "imaging/jpeg.h"

#include <cstring>

namespace zq {

namespace {

// Marker codes are the byte after FF. kMpEntryTag is the MPF tag of the image entry array, and
// kMaxMpfImages caps how many images one call appends.
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP2 = 0xE2;
constexpr uint32_t kMpEntryTag = 0xB002;
constexpr size_t kMaxMpfImages = 64;

bool isExifApp1(const ByteReader& r, const JpegSegment& s)
{
    // The length counts its own 2 bytes plus the 6-byte identifier, so a length above 7 keeps the
    // identifier inside the segment; payload() is the byte after FF, the marker and the length.
    return s.marker == kAPP1 && s.length > 7 && r.matches(s.payload(), std::string_view("Exif\0\0", 6));
}

} // namespace

bool jpegIsStandalone(uint8_t marker)
{
    // These markers have no length field, so jpegSegmentAt returns them with length 0.
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

bool jpegIsStartOfFrame(uint8_t m)
{
    // C4, C8 and CC fall in the same range but are not frame headers.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isJpeg(const ByteReader& r)
{
    return r.size() >= 2 && r.u8(0) == 0xFF && r.u8(1) == kSOI;
}

std::optional<JpegSegment> jpegSegmentAt(const ByteReader& r, uint64_t pos, bool whole)
{
    if (r.u8(pos) != 0xFF)
        return std::nullopt;
    // Fill bytes are skipped: start moves to the last FF, so FF FF D8 at 0 gives start 1.
    while (r.u8(pos + 1) == 0xFF)
        ++pos;
    const auto marker = r.u8(pos + 1);
    if (!marker)
        return std::nullopt;
    JpegSegment s;
    s.start = pos;
    s.marker = *marker;
    if (jpegIsStandalone(s.marker))
        return s;
    // The length is big-endian whatever the reader's byte order, and it counts itself but not FF
    // and the marker: FF E1 00 10 ends at start + 18.
    const auto length = r.withEndian(Endian::Big).u16(pos + 2);
    if (!length || *length < 2 || (whole && !r.has(pos + 2, *length)))
        return std::nullopt;
    s.length = *length;
    return s;
}

ImageSize jpegFrameSize(ByteView jpeg)
{
    const ByteReader r(jpeg);
    if (!isJpeg(r) || r.size() <= 3)
        return {};
    uint64_t pos = 2;
    while (r.has(pos, 2)) {
        // A frame header needs only its first fields inside the view (a file's first bytes).
        const auto s = jpegSegmentAt(r, pos, false);
        // Frame headers come before the first scan, so reaching SOS or EOI means there is no size.
        if (!s || s->marker == kEOI || s->marker == kSOS)
            return {};
        if (jpegIsStartOfFrame(s->marker)) {
            // FF Cn, length (2), sample precision (1), then height and width.
            if (s->length < 7 || !r.has(s->start, 9))
                return {};
            return {r.u16(s->start + 7).value_or(0), r.u16(s->start + 5).value_or(0), true};
        }
        pos = s->end();
    }
    return {};
}

namespace {

std::optional<JpegSegment> findExifApp1(const ByteReader& r)
{
    if (!isJpeg(r) || r.size() < 4)
        return std::nullopt;
    uint64_t pos = 2;
    while (r.has(pos, 4)) {
        const auto s = jpegSegmentAt(r, pos);
        if (!s || s->marker == kEOI || s->marker == kSOS)
            return std::nullopt;
        if (isExifApp1(r, *s))
            return s;
        pos = s->end();
    }
    return std::nullopt;
}

} // namespace

ByteRange jpegExifRange(ByteView jpeg)
{
    const ByteReader r(jpeg);
    const auto s = findExifApp1(r);
    if (!s)
        return {};
    // Skips FF E1, the length and the 6-byte identifier: the TIFF header is 10 bytes past the
    // marker.
    return {s->start + 10, s->end()};
}

std::optional<uint64_t> jpegExifHeaderOffset(ByteView jpeg)
{
    const ByteReader r(jpeg);
    const auto s = findExifApp1(r);
    if (!s)
        return std::nullopt;
    return s->start + 10;
}

void jpegMpfImages(ByteView jpeg, uint64_t baseOffset, std::vector<PreviewCandidate>& out)
{
    const ByteReader r(jpeg);
    if (!isJpeg(r) || r.size() <= 5)
        return;
    std::optional<JpegSegment> app2;
    for (uint64_t pos = 2; r.has(pos, 4);) {
        const auto s = jpegSegmentAt(r, pos);
        if (!s || s->marker == kEOI || s->marker == kSOS)
            return;
        if (s->marker == kAPP2 && s->length > 10 && r.matches(s->payload(), std::string_view("MPF\0", 4))) {
            app2 = s;
            break;
        }
        pos = s->end();
    }
    if (!app2)
        return;

    // The MP header is a TIFF-like header; offsets count from it and may reach the whole file.
    const uint64_t mpStart = app2->start + 8;
    if (!r.has(mpStart, 8))
        return;
    const Endian endian = r.u8(mpStart) == 'I' ? Endian::Little : Endian::Big;
    // MP offsets count from this header and may point anywhere after it, so the reader runs to the
    // end of the view.
    const ByteReader mp = r.sub(mpStart, r.size() - mpStart).withEndian(endian);
    if (mp.u16(2) != 42)
        return;
    const uint32_t ifd = mp.u32(4).value_or(0);
    const auto count = mp.u16(ifd);
    if (!count)
        return;
    size_t added = 0;
    for (uint32_t i = 0; i < *count; ++i) {
        // IFD entries are 12 bytes each after a 2-byte count; a truncated table ends the scan.
        const uint64_t e = uint64_t(ifd) + 2 + 12ull * i;
        if (!mp.has(e, 12))
            break;
        if (mp.u16(e) != kMpEntryTag)
            continue;
        const uint32_t arrayBytes = mp.u32(e + 4).value_or(0);
        const uint32_t arrayOffset = mp.u32(e + 8).value_or(0);
        // Each MP entry is 16 bytes, with its size at +4 and its data offset at +8; a partial
        // trailing entry is ignored.
        for (uint64_t k = 0; k + 16 <= arrayBytes; k += 16) {
            const uint64_t entry = uint64_t(arrayOffset) + k;
            if (!mp.has(entry, 16))
                return;
            const uint32_t size = mp.u32(entry + 4).value_or(0);
            const uint32_t dataOffset = mp.u32(entry + 8).value_or(0);
            // An offset of 0 is skipped, which leaves out the primary image; empty images and ones
            // that run past the view are skipped too.
            if (dataOffset == 0 || size == 0 || !mp.has(dataOffset, size))
                continue;
            const uint64_t filePos = mpStart + dataOffset;
            // Positions before baseOffset, or more than 32 bits past it, are dropped. With the
            // header at 100, data offset 5000 and base 0, the result is 5100.
            if (filePos < baseOffset || filePos - baseOffset > UINT32_MAX)
                continue;
            out.push_back({static_cast<uint32_t>(filePos - baseOffset), size});
            if (++added >= kMaxMpfImages)
                return;
        }
    }
}

std::optional<uint64_t> jpegStreamEnd(ByteView jpeg)
{
    const ByteReader r(jpeg);
    if (!isJpeg(r))
        return std::nullopt;
    uint64_t pos = 2;
    while (r.has(pos, 2)) {
        const auto s = jpegSegmentAt(r, pos);
        if (!s)
            return std::nullopt;
        if (s->marker == kEOI)
            return s->start + 2;
        // For SOS, pos is now past the scan header, at the first entropy-coded byte.
        pos = s->end();
        if (s->marker != kSOS)
            continue;
        // Entropy-coded data: FF 00 is a stuffed byte and FF D0-D7 a restart; any other marker
        // ends the scan (EOI, or the next table or scan of a progressive image).
        while (true) {
            if (pos >= r.size())
                return std::nullopt;
            // memchr jumps straight to the next FF instead of reading byte by byte.
            const void* ff = std::memchr(r.data() + pos, 0xFF, static_cast<size_t>(r.size() - pos));
            if (!ff)
                return std::nullopt;
            pos = static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - r.data());
            if (!r.has(pos, 2))
                return std::nullopt;
            uint64_t m = pos + 1;
            while (r.u8(m) == 0xFF)
                ++m;
            const auto marker = r.u8(m);
            if (!marker)
                return std::nullopt;
            if (*marker == 0x00 || (*marker >= 0xD0 && *marker <= 0xD7)) {
                pos = m + 1;
                continue;
            }
            // Steps back to the FF just before the marker, so the outer loop reads that segment:
            // FF FF D9 with D9 at m leaves pos at m - 1.
            pos = m - 1;
            break;
        }
    }
    // The view ended before any EOI, so no end is given.
    return std::nullopt;
}

} // namespace zq
