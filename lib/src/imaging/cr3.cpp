// CR3 metadata and JPEG previews. CR3 files wrap their metadata and previews in uuid boxes;
// every walk is bounded by depth and by the box it is in.
#include "imaging/cr3.h"

#include "imaging/exif.h"
#include "imaging/isobmff.h"
#include "imaging/tiff.h"

namespace zq {

namespace {

// Caps the preview candidates cr3CollectJpegs gathers; once 256 are held, each walk level stops at
// its next box.
constexpr size_t kMaxCr3Candidates = 256;

// True when the payload has at least 24 bytes, its bytes 16 to 18 are zero and "CISZ" follows at
// byte 20; a read out of range compares unequal to zero, so it answers false.
bool holdsCisz(const ByteReader& r, const BoxHeader& b)
{
    const uint64_t p = b.payload();
    return b.end() >= p + 24 && r.u8(p + 16) == 0 && r.u8(p + 17) == 0 && r.u8(p + 18) == 0 &&
           r.matches(p + 20, "CISZ");
}

// An empty view when the range does not lie inside the reader.
ByteView viewOf(const ByteReader& r, ByteRange range)
{
    const auto s = r.slice(range.begin, range.size());
    return s ? *s : ByteView();
}

// Only a top-level moov is entered, one level deep. Inside it, a uuid's children are read only
// when a box header follows the 16-byte UUID and its four type bytes are printable ASCII.
void walkMetadata(const ByteReader& r, ByteRange range, bool inMoov, Cr3MetadataBlocks& out)
{
    for (uint64_t pos = range.begin;;) {
        const auto b = isoBmffReadBox32(r, pos, range.end);
        if (!b)
            return;
        if (!inMoov && b->type == fourcc("moov")) {
            walkMetadata(r, b->payloadRange(), true, out);
        } else if (inMoov && b->type == fourcc("uuid")) {
            const uint64_t p = b->payload();
            // Needs 24 bytes after the payload start: the 16-byte UUID plus an 8-byte box header.
            const auto first = b->end() >= p + 24 ? isoBmffReadBox32(r, p + 16, b->end()) : std::nullopt;
            bool printable = first.has_value();
            // Bytes 4 to 7 of the first child are its type; an unreadable byte counts as 0 and so
            // fails the test.
            for (uint64_t i = 4; printable && i < 8; ++i) {
                const uint8_t c = r.u8(p + 16 + i).value_or(0);
                printable = c >= 0x20 && c <= 0x7E;
            }
            if (printable) {
                for (uint64_t q = p + 16;;) {
                    const auto c = isoBmffReadBox32(r, q, b->end());
                    if (!c)
                        break;
                    // A later CMT box of the same kind replaces an earlier one; a slice that fails
                    // stores an empty view.
                    if (c->type == fourcc("CMT1"))
                        out.cmt1 = viewOf(r, c->payloadRange());
                    else if (c->type == fourcc("CMT2"))
                        out.cmt2 = viewOf(r, c->payloadRange());
                    else if (c->type == fourcc("CMT3"))
                        out.cmt3 = viewOf(r, c->payloadRange());
                    q = c->end();
                }
            }
        }
        pos = b->end();
    }
}

// Depth-first search that returns the first CMT1 payload met, going into moov boxes and into each
// uuid past its 16-byte UUID. The callback returns false to end the walk once something is found.
ByteView findCmt1(const ByteReader& r, ByteRange range, int depth)
{
    if (depth > kCr3MaxDepth)
        return {};
    ByteView found;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        if (b.type == fourcc("CMT1")) {
            found = viewOf(r, b.payloadRange());
            return false;
        }
        if (b.type == fourcc("moov"))
            found = findCmt1(r, b.payloadRange(), depth + 1);
        else if (b.type == fourcc("uuid") && b.payload() + 16 < b.end())
            found = findCmt1(r, {b.payload() + 16, b.end()}, depth + 1);
        return found.empty();
    });
    return found;
}

} // namespace

Cr3MetadataBlocks cr3FindMetadataBoxes(ByteView file)
{
    Cr3MetadataBlocks out;
    const ByteReader r(file);
    walkMetadata(r, {0, r.size()}, false, out);
    return out;
}

// found is set as soon as CMT1 is a TIFF block, even if its make (tag 271) and model (272) are
// absent. The IFD0 offset is read at byte 4 of each block.
ExifIdentity readCr3Identity(const Cr3MetadataBlocks& blocks)
{
    if (!isTiffHeader(blocks.cmt1))
        return {};
    ExifIdentity id;
    id.found = true;
    const ByteReader cmt1 = tiffReader(blocks.cmt1);
    const uint32_t ifd0 = tiffReadU32(cmt1, 4);
    id.make = tiffReadAscii(cmt1, ifd0, 271);
    id.model = tiffReadAscii(cmt1, ifd0, 272);
    if (isTiffHeader(blocks.cmt2)) {
        const ByteReader cmt2 = tiffReader(blocks.cmt2);
        exifReadCaptureFields(cmt2, tiffReadU32(cmt2, 4), id);
    }
    // CMT3 is consulted only when CMT2 gave no serial.
    if (id.serial.empty() && isTiffHeader(blocks.cmt3)) {
        const ByteReader cmt3 = tiffReader(blocks.cmt3);
        id.serial = canonBodySerial(cmt3, tiffReadU32(cmt3, 4));
    }
    return id;
}

ByteView cr3FindCmt1(ByteView file)
{
    const ByteReader r(file);
    return findCmt1(r, {0, r.size()}, 0);
}

ImageSize cr3ImageSize(ByteView file)
{
    const ByteView cmt1 = cr3FindCmt1(file);
    // Eight bytes are needed for the TIFF header and its IFD0 offset.
    if (cmt1.size() <= 7 || !isTiffHeader(cmt1))
        return {};
    const ByteReader block = tiffReader(cmt1);
    const uint32_t ifd0 = tiffReadU32(block, 4);
    const auto w = tiffReadNumber(block, ifd0, 256);
    const auto h = tiffReadNumber(block, ifd0, 257);
    // Width (tag 256) and height (tag 257) come from IFD0; a missing or zero value gives found =
    // false.
    if (!w || !h || *w == 0 || *h == 0)
        return {};
    return {*w, *h, true};
}

// The ranges are payloads after the 4-byte version and flags. A sample count of zero refuses the
// track. A fixed sample size of zero falls back to the first per-sample entry at byte 12. co64 is
// preferred over stco when both hold entries.
std::optional<TrackSample> isoBmffFirstSample(const ByteReader& r, ByteRange trak)
{
    const ByteRange stsz = isoBmffFindBox(r, trak, fourcc("stsz"));
    if (stsz.size() < 12 || r.u32(stsz.begin + 8).value_or(0) == 0)
        return std::nullopt;
    uint64_t size = r.u32(stsz.begin + 4).value_or(0);
    if (size == 0 && stsz.size() >= 16)
        size = r.u32(stsz.begin + 12).value_or(0);
    if (size == 0)
        return std::nullopt;

    const ByteRange co64 = isoBmffFindBox(r, trak, fourcc("co64"));
    const ByteRange stco = isoBmffFindBox(r, trak, fourcc("stco"));
    uint64_t offset = 0;
    if (co64.size() >= 16 && r.u32(co64.begin + 4).value_or(0) != 0)
        offset = r.u64(co64.begin + 8).value_or(0);
    else if (stco.size() >= 12 && r.u32(stco.begin + 4).value_or(0) != 0)
        offset = r.u32(stco.begin + 8).value_or(0);
    else
        return std::nullopt;
    return TrackSample{offset, size};
}

// The first sample is accepted only when it lies inside the reader, fits in 32 bits, has at least
// 4 bytes and begins FF D8 FF.
std::optional<PreviewCandidate> cr3TrackJpeg(const ByteReader& r, ByteRange trak)
{
    const auto sample = isoBmffFirstSample(r, trak);
    // A 64-bit offset beyond the view is refused here, never cut to 32 bits.
    if (!sample || sample->size < 4 || !r.has(sample->offset, sample->size) || sample->offset > UINT32_MAX ||
        sample->size > UINT32_MAX)
        return std::nullopt;
    if (!r.matches(sample->offset, "\xFF\xD8\xFF"))
        return std::nullopt;
    return PreviewCandidate{static_cast<uint32_t>(sample->offset), static_cast<uint32_t>(sample->size)};
}

void cr3CollectJpegs(const ByteReader& r, ByteRange range, int depth, std::vector<PreviewCandidate>& out)
{
    if (depth > kCr3MaxDepth)
        return;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        if (out.size() >= kMaxCr3Candidates)
            return false;
        const bool thmb = b.type == fourcc("THMB");
        if (thmb || b.type == fourcc("PRVW")) {
            // Picture data starts 16 bytes into the payload. The declared length sits at byte 8
            // for THMB and byte 12 for PRVW. A length of zero or one past the box becomes the rest
            // of the box: with data at 116 and the box ending at 10000, a declared 20000 becomes
            // 9884.
            const uint64_t data = b.payload() + 16;
            if (data < b.end() && !holdsCisz(r, b) && data <= UINT32_MAX) {
                const uint64_t room = b.end() - data;
                uint64_t length = r.u32(b.payload() + (thmb ? 8 : 12)).value_or(0);
                if (length == 0 || length > room)
                    length = room;
                if (length <= UINT32_MAX)
                    out.push_back({static_cast<uint32_t>(data), static_cast<uint32_t>(length)});
            }
        } else if (b.type == fourcc("trak")) {
            if (const auto c = cr3TrackJpeg(r, b.payloadRange()))
                out.push_back(*c);
        } else if (b.type == fourcc("moov")) {
            cr3CollectJpegs(r, b.payloadRange(), depth + 1, out);
        } else if (b.type == fourcc("uuid")) {
            // Children are walked only when isoBmffUuidChildren finds them, from that position to
            // the box's end.
            if (const auto children = isoBmffUuidChildren(r, b))
                cr3CollectJpegs(r, {*children, b.end()}, depth + 1, out);
        }
        return true;
    });
}

} // namespace zq
