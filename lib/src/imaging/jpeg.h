// Reading JPEG marker segments in place: the frame size, the Exif APP1 block, the MPF index of
// appended images and the true end of a JPEG stream. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

// One marker: `start` is the position of its FF (after fill bytes), `length` the 16-bit segment
// length (0 for markers that stand alone).
struct JpegSegment {
    uint64_t start = 0;
    uint8_t marker = 0;
    uint32_t length = 0;
    uint64_t payload() const { return start + 4; }
    uint64_t end() const { return start + 2 + length; }
};

// The marker at `pos`, fill bytes skipped; nothing when no FF stands there or the segment does
// not fit the view (with `whole` false only its length field has to).
std::optional<JpegSegment> jpegSegmentAt(const ByteReader& r, uint64_t pos, bool whole = true);

bool jpegIsStandalone(uint8_t marker);
bool jpegIsStartOfFrame(uint8_t marker);

bool isJpeg(const ByteReader& r);

// Width and height from the first frame header.
ImageSize jpegFrameSize(ByteView jpeg);

// The TIFF data of the first Exif APP1 segment (bounded by the segment), or an empty range.
ByteRange jpegExifRange(ByteView jpeg);

// The position of the TIFF header inside the first Exif APP1 segment.
std::optional<uint64_t> jpegExifHeaderOffset(ByteView jpeg);

// Appends the images of the MPF index (other than the primary), with offsets made relative to
// `baseOffset`.
void jpegMpfImages(ByteView jpeg, uint64_t baseOffset, std::vector<PreviewCandidate>& out);

// The end of the JPEG stream (just past its EOI), found by walking the segments and the
// entropy-coded data; an FF D9 inside an APP segment (an Exif thumbnail) does not count.
std::optional<uint64_t> jpegStreamEnd(ByteView jpeg);

} // namespace zq
