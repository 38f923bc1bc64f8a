// Shutter counts from the maker notes of a captured file: Nikon's ShutterCount tag and, for a
// few Canon bodies, a counter inside the CameraInfo block. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/image_types.h"

namespace zq {

std::optional<uint32_t> shutterCountFromExif(ByteView file);
// The same from the file's EXIF block (findExif's).
std::optional<uint32_t> shutterCountOfExif(ByteView exifBlock);
std::optional<uint32_t> nikonShutterCount(ByteView exifBlock);
std::optional<uint32_t> canonShutterCount(ByteView exifBlock);

} // namespace zq
