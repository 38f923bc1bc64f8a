// Small readers over a TIFF block (a view that begins with a TIFF header; numbers in the
// header's byte order, offsets from its first byte) and the IFD walk that lists embedded
// previews. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

constexpr uint16_t kTiffTypeAscii = 2;
constexpr uint16_t kTiffTypeShort = 3;
constexpr uint16_t kTiffTypeLong = 4;
constexpr uint16_t kTiffTypeUndefined = 7;

constexpr size_t kTiffMaxIfds = 64;

// "II" with 42 little-endian or "MM" with 42 big-endian, in at least 8 bytes.
bool isTiffHeader(ByteView block);

// A reader over `block` in its header's byte order (big-endian when it is not "II").
ByteReader tiffReader(ByteView block);

uint16_t tiffReadU16(const ByteReader& block, uint64_t offset);
uint32_t tiffReadU32(const ByteReader& block, uint64_t offset);

TiffEntry tiffFindEntry(const ByteReader& block, uint64_t ifd, uint16_t tag);
std::string tiffReadAscii(const ByteReader& block, uint64_t ifd, uint16_t tag);
std::optional<uint32_t> tiffReadNumber(const ByteReader& block, uint64_t ifd, uint16_t tag);

// The bytes an entry's value covers (inline when they fit in 4 bytes), if inside the block.
std::optional<ByteRange> tiffEntryData(const ByteReader& block, const TiffEntry& entry, uint64_t elementSize);

// The TIFF header of a TIFF file or of a JPEG's Exif APP1 segment; the block runs from it to the
// end of the input so that offsets past the APP1 segment stay reachable.
TiffBlock tiffBlockOf(ByteView file);

// Walks the IFD tree (next IFDs, Exif IFD, SubIFDs) once per IFD, at most 64 IFDs, and appends
// the JPEGs and uncompressed RGB strips it finds, in walk order.
void tiffCollectPreviews(const ByteReader& block, std::vector<PreviewCandidate>& jpegs,
                         std::vector<RgbStripCandidate>& rgbs);

void tiffWalkIfd(const ByteReader& block, uint32_t ifd, std::vector<uint32_t>& pending,
                 std::vector<PreviewCandidate>& jpegs, std::vector<RgbStripCandidate>& rgbs);

// PixelXDimension and PixelYDimension of the Exif IFD of a TIFF file.
ImageSize tiffExifPixelSize(ByteView file);

} // namespace zq
