// The HEVC pictures of CR3 files: the THMB and PRVW pictures marked by a CISZ box, and the tiled
// full-size picture of a track. Pure functions; any thread.
#pragma once

#include <vector>

#include "imaging/image_types.h"

namespace zq {

// The HEVC picture of the THMB (selector 0) or PRVW (any other) box.
HevcImage cr3HevcPreview(ByteView file, int selector);
bool cr3FindHevcPreview(const ByteReader& file, ByteRange range, int depth, uint32_t wanted, HevcImage& out);

// The tiled picture of one track, when its first sample is an HEVC tile set matching its GRID.
HevcGrid cr3TrackGrid(const ByteReader& file, ByteRange trak);
void cr3CollectGrids(const ByteReader& file, ByteRange range, int depth, std::vector<HevcGrid>& out);
// The grid with the most pixels.
HevcGrid heifGridLayout(ByteView file);

} // namespace zq
