// Making JPEG previews of photo files by the cheapest road (an embedded JPEG as it is, an
// embedded RGB strip encoded, or a decode), downscaling JPEGs and the area-averaging resampler.
// Pure functions over the caller's bytes; any thread (codec handles are per thread).
#pragma once

#include "imaging/image_types.h"

namespace zq {

PreviewImage makePreview(ByteView file, PreviewPolicy policy, int quality);

// The decoding road of makePreview: ISO-BMFF files (HEIF, and CR3 HEVC pictures and tile grids)
// only; JPEGs and TIFF-based raws go through jpegDownscale.
PreviewImage decodePreview(ByteView file, PreviewPolicy policy, int quality);

// A JPEG re-encoded with its longer side at most maxLongEdge and turned upright by `orientation`
// (EXIF 1..8), origin Decoded.
PreviewImage jpegDownscale(ByteView jpeg, uint32_t maxLongEdge, int quality, uint8_t orientation = 1);
// Its pixels before encoding: decoded, shrunk to fit and turned upright.
RgbImage jpegDecodeFitted(ByteView jpeg, uint32_t maxLongEdge, uint8_t orientation);

// A preview as it may be stored as a rendition: upright and with its longer side at most
// maxLongEdge. Returned as it is when it already is; else decoded, shrunk, turned and encoded.
PreviewImage uprightPreview(PreviewImage preview, uint32_t maxLongEdge, int quality, uint8_t orientation);

PreviewImage encodePreview(const RgbImage& image, int quality, PreviewOrigin origin);

// Area averaging of packed RGB; empty when either size has no pixels or the source is short.
Bytes boxResample(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight);

} // namespace zq
