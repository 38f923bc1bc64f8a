// A photo's EXIF orientation and turning decoded pixels upright by it. Cameras store the sensor's
// pixels as they were read out and say in a tag how to show them. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "imaging/image_types.h"

namespace zq {

// The EXIF Orientation tag (1..8) of a JPEG, a TIFF-based raw or a CR3; 1 when absent or out of
// range. HEIF pictures are turned by libheif from their own boxes, so theirs is always 1.
uint8_t exifOrientation(ByteView file);
// The same for a file whose EXIF block findExif has found already.
uint8_t exifOrientation(ByteView file, ByteView exifBlock);

// Orientations 5..8 turn the picture a quarter: its width and height trade places when shown.
bool orientationSwapsSides(uint8_t orientation);
ImageSize orientedSize(ImageSize stored, uint8_t orientation);
// The file's stored size as a photographer sees it: by its EXIF orientation, or for a HEIF by the
// turns of its primary item (irot; a mirror, imir, keeps the sides).
ImageSize shownSize(ImageSize stored, ByteView file);
// The same for a file whose EXIF orientation has been read already.
ImageSize shownSize(ImageSize stored, ByteView file, uint8_t orientation);

// The pixels as they are meant to be seen; the image unchanged for 1 or an unknown value.
RgbImage orientImage(const RgbImage& image, uint8_t orientation);

} // namespace zq
