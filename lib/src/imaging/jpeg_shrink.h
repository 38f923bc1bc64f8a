// Decoding a JPEG straight to a smaller size: the decoder hands its YCbCr planes a few rows at a
// time, each plane is filtered down as the rows arrive and across on the rows it leaves, and only
// the small result is turned to RGB. No full-size picture is ever held. Pure functions; any
// thread (the decoder state lives for one call).
#pragma once

#include <cstdint>

#include "imaging/image_types.h"

namespace zq {

// The picture at exactly targetWidth x targetHeight (each side no larger than the picture's),
// resampled without aliasing. Not decoded when the file is not a single-scan YCbCr JPEG whose
// chroma is sampled at most two to one each way, or when it does not decode: the caller then
// takes the general road.
RgbImage jpegDecodeShrunk(ByteView jpeg, uint32_t targetWidth, uint32_t targetHeight);

} // namespace zq
