// A photo file's pixel size read from its bytes: the JPEG frame header, the largest ispe of an
// ISO-BMFF file (or a CR3's CMT1), or the TIFF tags. Pure function; any thread.
#pragma once

#include "imaging/image_types.h"

namespace zq {

ImageSize probeImageSize(ByteView file);

} // namespace zq
