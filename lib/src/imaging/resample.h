// Downscaling packed RGB without aliasing: a separable Lanczos-3 filter widened by the scale,
// on 14-bit integer weights so that the inner loops vectorise. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "imaging/image_types.h"

namespace zq {

// Resizes packed RGB (sourceWidth x sourceHeight x 3) to the target size; empty when either size
// has no pixels, a side exceeds 65535 or the source is short.
Bytes resampleRgb(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight);

// The size with the longer side at most maxLongEdge, the aspect kept (never enlarged).
ImageSize fitLongEdge(uint32_t width, uint32_t height, uint32_t maxLongEdge);

// The image shrunk to fit maxLongEdge; unchanged when it fits already.
RgbImage shrinkToFit(RgbImage image, uint32_t maxLongEdge);

} // namespace zq
