// TIFF readers and the preview IFD walk. Offsets and counts come from the file: each is checked
// against the block in 64-bit arithmetic before it is followed.
#include "imaging/tiff.h"

#include <algorithm>

#include "imaging/jpeg.h"

namespace zq {

namespace {

constexpr uint16_t kTagWidth = 256;
constexpr uint16_t kTagHeight = 257;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamples = 277;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagSubIfds = 330;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagJpegOffset = 513;
constexpr uint16_t kTagJpegLength = 514;
constexpr uint16_t kTagPixelX = 40962;
constexpr uint16_t kTagPixelY = 40963;
// Caps the SubIFD offsets taken from one entry.
constexpr size_t kMaxSubIfds = 64;
// Each IFD pushes at most 64 SubIFDs per entry; a hostile IFD can hold thousands of such
// entries, so the pending stack is capped too.
constexpr size_t kMaxPending = 1024;

// Past the cap, further offsets are dropped without notice.
void push(std::vector<uint32_t>& pending, uint32_t offset)
{
    if (pending.size() < kMaxPending)
        pending.push_back(offset);
}

} // namespace

bool isTiffHeader(ByteView block)
{
    const ByteReader r(block, Endian::Little);
    if (r.size() < 8)
        return false;
    // The byte order mark comes first, then 42 read in that order; "MM" switches the reader to
    // big-endian.
    if (r.matches(0, "II"))
        return r.u16(2) == 42;
    if (r.matches(0, "MM"))
        return r.withEndian(Endian::Big).u16(2) == 42;
    return false;
}

ByteReader tiffReader(ByteView block)
{
    // Any first byte other than 'I', an empty block included, gives big-endian.
    const bool little = !block.empty() && block[0] == 'I';
    return ByteReader(block, little ? Endian::Little : Endian::Big);
}

// Unreadable bytes read as 0, so callers cannot tell 0 from out of range.
uint16_t tiffReadU16(const ByteReader& block, uint64_t offset)
{
    return block.u16(offset).value_or(0);
}
uint32_t tiffReadU32(const ByteReader& block, uint64_t offset)
{
    return block.u32(offset).value_or(0);
}

// Scans the entries in order and stops at the first one not wholly inside the block. It returns
// the first entry with the tag, whose value holds the raw 32-bit field.
TiffEntry tiffFindEntry(const ByteReader& block, uint64_t ifd, uint16_t tag)
{
    const auto count = block.u16(ifd);
    if (!count)
        return {};
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t e = ifd + 2 + 12ull * i;
        if (!block.has(e, 12))
            break;
        if (block.u16(e) != tag)
            continue;
        TiffEntry entry;
        entry.tag = tag;
        entry.type = tiffReadU16(block, e + 2);
        entry.count = tiffReadU32(block, e + 4);
        entry.value = tiffReadU32(block, e + 8);
        // valuePos lets tiffEntryData find values short enough to sit inside the entry.
        entry.valuePos = e + 8;
        entry.found = true;
        return entry;
    }
    return {};
}

std::optional<ByteRange> tiffEntryData(const ByteReader& block, const TiffEntry& entry, uint64_t elementSize)
{
    if (!entry.found)
        return std::nullopt;
    const uint64_t bytes = uint64_t(entry.count) * elementSize;
    // Values of at most 4 bytes sit in the entry itself: ASCII with count 3 is read at valuePos,
    // while count 20 is read at the offset in value.
    const uint64_t at = bytes <= 4 ? entry.valuePos : entry.value;
    if (!block.has(at, bytes))
        return std::nullopt;
    return ByteRange{at, at + bytes};
}

std::string tiffReadAscii(const ByteReader& block, uint64_t ifd, uint16_t tag)
{
    const TiffEntry e = tiffFindEntry(block, ifd, tag);
    if (!e.found || e.type != kTiffTypeAscii || e.count == 0)
        return {};
    const auto range = tiffEntryData(block, e, 1);
    if (!range)
        return {};
    const auto bytes = *block.slice(range->begin, range->size());
    // Stops at the first NUL; without one, the whole range becomes the string.
    const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return std::string(bytes.begin(), nul);
}

std::optional<uint32_t> tiffReadNumber(const ByteReader& block, uint64_t ifd, uint16_t tag)
{
    const auto count = block.u16(ifd);
    // Unlike tiffFindEntry, this requires the whole entry table inside the block before it reads
    // any entry.
    if (!count || !block.has(ifd + 2, 12ull * *count))
        return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t e = ifd + 2 + 12ull * i;
        if (block.u16(e) != tag)
            continue;
        // A SHORT is read from the field's first two bytes, which is where it sits in either byte
        // order.
        if (block.u16(e + 2) == kTiffTypeShort)
            return tiffReadU16(block, e + 8);
        return tiffReadU32(block, e + 8);
    }
    return std::nullopt;
}

TiffBlock tiffBlockOf(ByteView file)
{
    uint64_t header = 0;
    // A JPEG's TIFF block starts at its Exif header; any other file must begin with "II" or "MM"
    // at offset 0.
    if (isJpeg(ByteReader(file))) {
        if (file.size() <= 5)
            return {};
        const auto at = jpegExifHeaderOffset(file);
        if (!at)
            return {};
        header = *at;
    } else if (file.size() <= 3 || !(ByteReader(file).matches(0, "II") || ByteReader(file).matches(0, "MM"))) {
        return {};
    }
    // At least the 8 header bytes must follow, and 42 is checked in the block's byte order.
    if (header > file.size() || file.size() - header < 8)
        return {};
    const ByteView rest = file.subspan(static_cast<size_t>(header));
    const ByteReader block = tiffReader(rest);
    if (block.u16(2) != 42)
        return {};
    TiffBlock out;
    out.block = block;
    // The offset lets callers map offsets within the block back to file offsets.
    out.offset = header;
    out.littleEndian = block.endian() == Endian::Little;
    out.found = true;
    return out;
}

void tiffWalkIfd(const ByteReader& block, uint32_t ifd, std::vector<uint32_t>& pending,
                 std::vector<PreviewCandidate>& jpegs, std::vector<RgbStripCandidate>& rgbs)
{
    const auto count = block.u16(ifd);
    // The entries and the 4-byte next-IFD pointer after them must all be in the block, so the
    // reads below stay inside.
    if (!count || !block.has(uint64_t(ifd) + 2, 12ull * *count + 4))
        return;
    uint32_t width = 0, height = 0, compression = 0, photometric = 0, samples = 0;
    uint32_t stripOffset = 0, stripBytes = 0, stripCount = 0, jpegOffset = 0, jpegLength = 0;
    bool hasStrips = false, hasJpegOffset = false, hasJpegLength = false;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t e = uint64_t(ifd) + 2 + 12ull * i;
        const uint16_t tag = tiffReadU16(block, e);
        const uint16_t type = tiffReadU16(block, e + 2);
        const uint32_t entryCount = tiffReadU32(block, e + 4);
        const uint32_t field = tiffReadU32(block, e + 8);
        const uint32_t number = type == kTiffTypeShort ? tiffReadU16(block, e + 8) : field;
        switch (tag) {
        case kTagWidth:
            width = number;
            break;
        case kTagHeight:
            height = number;
            break;
        case kTagCompression:
            compression = number;
            break;
        case kTagPhotometric:
            photometric = number;
            break;
        case kTagSamples:
            samples = number;
            break;
        case kTagStripByteCounts:
            stripBytes = number;
            break;
        case kTagStripOffsets:
            stripOffset = number;
            hasStrips = true;
            // Only the first strip offset and byte count are kept; stripCount records how many
            // strips there were.
            stripCount = entryCount;
            break;
        case kTagSubIfds:
            // With more than one SubIFD, the field points to an array of offsets (at most 64 are
            // read); with one, the field is the offset itself.
            if (entryCount > 1) {
                for (uint32_t k = 0; k < entryCount && k < kMaxSubIfds; ++k) {
                    const uint64_t slot = uint64_t(field) + 4ull * k;
                    if (block.has(slot, 4))
                        push(pending, tiffReadU32(block, slot));
                }
            } else {
                push(pending, field);
            }
            break;
        case kTagExifIfd:
            push(pending, field);
            break;
        case kTagJpegOffset:
            jpegOffset = field;
            hasJpegOffset = true;
            break;
        case kTagJpegLength:
            jpegLength = field;
            hasJpegLength = true;
            break;
        default:
            break;
        }
    }
    // Tags 513/514 locate an embedded JPEG; a zero length is ignored.
    if (hasJpegOffset && hasJpegLength && jpegLength != 0)
        jpegs.push_back({jpegOffset, jpegLength});
    if (hasStrips) {
        // Uncompressed RGB with 3 samples, whose byte count is exactly width·height·3 (for
        // example, 160×120 needs 57600), which means 8 bits per sample.
        if (compression == 1 && photometric == 2 && samples == 3 && width != 0 && height != 0 &&
            uint64_t(stripBytes) == uint64_t(width) * height * 3)
            rgbs.push_back({stripOffset, stripBytes, width, height});
        // JPEG compression (6 or 7) in RGB or YCbCr qualifies only as a single strip, since its
        // offset must point at the data itself.
        if (stripCount == 1 && stripBytes != 0 && (compression == 6 || compression == 7) &&
            (photometric == 2 || photometric == 6))
            jpegs.push_back({stripOffset, stripBytes});
    }
    // The next IFD in the chain is queued like any SubIFD.
    const uint32_t next = tiffReadU32(block, uint64_t(ifd) + 2 + 12ull * *count);
    if (next != 0)
        push(pending, next);
}

void tiffCollectPreviews(const ByteReader& block, std::vector<PreviewCandidate>& jpegs,
                         std::vector<RgbStripCandidate>& rgbs)
{
    // Depth-first from IFD0, using pending as a stack.
    std::vector<uint32_t> pending{tiffReadU32(block, 4)};
    std::vector<uint32_t> walked;
    while (!pending.empty() && walked.size() < kTiffMaxIfds) {
        const uint32_t ifd = pending.back();
        pending.pop_back();
        // Offset 0, offsets outside the block and IFDs already walked are skipped; the walked list
        // breaks cycles, and kTiffMaxIfds bounds the total.
        if (ifd == 0 || !block.has(ifd, 2) || std::find(walked.begin(), walked.end(), ifd) != walked.end())
            continue;
        walked.push_back(ifd);
        tiffWalkIfd(block, ifd, pending, jpegs, rgbs);
    }
}

ImageSize tiffExifPixelSize(ByteView file)
{
    // The file itself must be TIFF; a JPEG with an Exif block is not searched here.
    if (file.size() <= 7 || !isTiffHeader(file))
        return {};
    const ByteReader block = tiffReader(file);
    const auto exif = tiffReadNumber(block, tiffReadU32(block, 4), kTagExifIfd);
    if (!exif)
        return {};
    const auto w = tiffReadNumber(block, *exif, kTagPixelX);
    const auto h = tiffReadNumber(block, *exif, kTagPixelY);
    // The Exif PixelX/PixelY dimensions count only when both are present and nonzero.
    if (!w || !h || *w == 0 || *h == 0)
        return {};
    return {*w, *h, true};
}

} // namespace zq
