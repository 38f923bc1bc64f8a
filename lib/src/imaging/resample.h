// Downscaling packed RGB without aliasing: a separable Lanczos-3 filter widened by the scale,
// on 14-bit integer weights so that the inner loops vectorise. Any thread; the only state is each
// thread's own few kept taps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

// The taps of every output position along one axis: output i is the sum of the inputs
// first[i] + k, k < taps, each times weight[i * stride + k] (the weights sum to 1 << 14). The
// weights of a position are padded with zeros to `stride`, a multiple of 16, so a row filtered
// across must be readable that far past its end. `scale` is input pixels per output pixel, in/out
// when not given; a subsampled plane whose last sample covers less than the others gives its own.
struct ResampleTaps {
    std::vector<uint32_t> first;
    std::vector<int16_t> weight;
    uint32_t taps = 0;
    uint32_t stride = 0;
};
ResampleTaps resampleTaps(uint32_t in, uint32_t out, double scale = 0);
// The same, kept for the last few size pairs asked on this thread: a camera's photos share their
// sizes, and working the weights out again costs milliseconds a photo (two sines a tap).
std::shared_ptr<const ResampleTaps> keptResampleTaps(uint32_t in, uint32_t out, double scale = 0);
// Frees this thread's kept taps last used before `unusedSinceMicros` (steady microseconds).
void releaseKeptResampleTaps(int64_t unusedSinceMicros);

// One output row of one plane: the weighted sum of `taps` whole rows (down), and a row filtered
// across into its output positions.
void filterRowsDown(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t width, uint8_t* out);
void filterRowAcross(const uint8_t* in, const ResampleTaps& across, uint8_t* out);

// Resizes packed RGB (sourceWidth x sourceHeight x 3) to the target size; empty when either size
// has no pixels, a side exceeds 65535 or the source is short.
Bytes resampleRgb(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight);

// The size with the longer side at most maxLongEdge, the aspect kept (never enlarged).
ImageSize fitLongEdge(uint32_t width, uint32_t height, uint32_t maxLongEdge);

// The image shrunk to fit maxLongEdge; unchanged when it fits already.
RgbImage shrinkToFit(RgbImage image, uint32_t maxLongEdge);

} // namespace zq
