// The JPEG side of CR3 files: their CMT metadata blocks (size and identity) and the JPEGs held in
// THMB and PRVW boxes and in tracks. Pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

constexpr int kCr3MaxDepth = 4;

Cr3MetadataBlocks cr3FindMetadataBoxes(ByteView file);
ExifIdentity readCr3Identity(const Cr3MetadataBlocks& blocks);

// The payload of the first CMT1 box, or an empty view.
ByteView cr3FindCmt1(ByteView file);
// Width and height tags of CMT1's IFD0.
ImageSize cr3ImageSize(ByteView file);

// Appends the JPEGs of THMB and PRVW boxes and of JPEG tracks found in [range).
void cr3CollectJpegs(const ByteReader& file, ByteRange range, int depth, std::vector<PreviewCandidate>& out);

// The first sample of a track when it is a JPEG inside the file.
std::optional<PreviewCandidate> cr3TrackJpeg(const ByteReader& file, ByteRange trak);

// The offset of a track's first chunk (co64 before stco) and the size of its first sample.
struct TrackSample {
    uint64_t offset = 0;
    uint64_t size = 0;
};
std::optional<TrackSample> isoBmffFirstSample(const ByteReader& file, ByteRange trak);

} // namespace zq
