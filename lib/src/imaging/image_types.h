// The records that the camera-file readers hand out: sizes, identities, preview candidates and
// HEVC pictures. Plain values over borrowed bytes; no state, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_reader.h"
#include "base/bytes.h"
#include "base/string.h"

namespace zq {

using ByteView = std::span<const uint8_t>;

// A half-open byte range [begin, end) inside a view; begin == end is empty.
struct ByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool empty() const { return end <= begin; }
    uint64_t size() const { return end > begin ? end - begin : 0; }
};

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool found = false;
};

// Fields hold the tag's bytes up to the first NUL, untrimmed. captureTime is DateTimeOriginal as
// the camera wrote it, captureTimeFraction SubSecTimeOriginal, captureTimeOffset
// OffsetTimeOriginal ("+01:00" style), each empty when absent.
struct ExifIdentity {
    String make;
    String model;
    String serial;
    String captureTime;
    String captureTimeFraction;
    String captureTimeOffset;
    bool found = false;
};

enum class PreviewPolicy : uint8_t {
    Thumbnail = 0, // the smallest
    Full = 1,      // the largest
    Display = 2,   // the smallest whose longer side is at least 1024
};

// An embedded JPEG; offset counts from the walk's base (file start for ISO-BMFF, the TIFF header
// for TIFF and JPEG inputs).
struct PreviewCandidate {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// An uncompressed RGB strip of a TIFF IFD: width x height x 3 bytes from the TIFF header.
struct RgbStripCandidate {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct EmbeddedPreview {
    ByteView bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    bool isRgb = false;
    bool found = false;
};

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    uint64_t valuePos = 0; // the value field's position in the block
    bool found = false;
};

// The TIFF header found in a file: `block` runs from it to the end of the input and reads in the
// header's byte order; `offset` is its position in the input.
struct TiffBlock {
    ByteReader block;
    uint64_t offset = 0;
    bool littleEndian = false;
    bool found = false;
};

struct Cr3MetadataBlocks {
    ByteView cmt1; // TIFF, IFD0 holds the main image tags
    ByteView cmt2; // TIFF whose first IFD is the Exif IFD
    ByteView cmt3; // TIFF holding the maker note IFD
};

struct HeifItem {
    uint32_t id = 0;
    bool isHevc = false;
    bool isExif = false;
    bool isGrid = false;
    uint64_t offset = 0;
    uint64_t length = 0;
    ByteView hvcC; // the whole property box, header included
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t quarterTurns = 0; // irot: turned this many quarters anticlockwise when shown
    bool mirrored = false;    // imir: mirrored when shown
};

struct HevcImage {
    ByteView hvcC; // header included
    ByteView data;
    uint32_t width = 0;
    uint32_t height = 0;
    bool found = false;
};

struct HevcGrid {
    ByteView hvcC;               // header included
    std::vector<ByteView> tiles; // coded order
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool found = false;
};

// Decoded pixels: width x height x 3 bytes, rows top to bottom, R, G, B.
struct RgbImage {
    Bytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    bool decoded = false;
    // The decoder met a truncated or corrupt stream and filled the rest: the picture is not whole.
    bool damaged = false;
};

enum class PreviewOrigin : uint8_t {
    EmbeddedJpeg = 0, // an embedded JPEG copied unchanged
    EmbeddedRgb = 1,  // encoded from embedded uncompressed pixels
    Decoded = 2,      // decoded from the file and re-encoded
};

// A complete JPEG file and its size.
struct PreviewImage {
    Bytes jpeg;
    uint32_t width = 0;
    uint32_t height = 0;
    PreviewOrigin origin = PreviewOrigin::EmbeddedJpeg;
    bool present = false;
    bool damaged = false; // made from a picture that did not decode whole
};

enum class HevcPick : uint8_t {
    Smallest = 0,
    Primary = 1,
    LargestOther = 2, // most pixels among items other than the primary
};

} // namespace zq
