// Finds the ready-made previews of camera files (CR3 boxes and tracks, TIFF IFDs, a JPEG's Exif
// thumbnail and MPF images, a HEIF's JPEG item) and picks one by policy, without decoding.
// Pure function; any thread.
#pragma once

#include "imaging/image_types.h"

namespace zq {

// The chosen image is a view into `file`; nothing is copied.
EmbeddedPreview findEmbeddedPreview(ByteView file, PreviewPolicy policy);

} // namespace zq
