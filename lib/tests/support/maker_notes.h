// Maker notes as cameras write them: Nikon type 3 ("Nikon\0", version, then a TIFF of its own)
// and Canon (a bare IFD inside the main TIFF, offsets from the main header). Test-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/tiff_builder.h"

namespace zqtest {

struct NikonNote {
    zq::Endian endian = zq::Endian::Big;
    std::optional<uint32_t> shutterCount; // 0x00A7 LONG
    std::optional<std::string> serial;    // 0x001D ASCII
};
Blob nikonMakerNote(const NikonNote& note);

struct CanonNote {
    std::optional<uint32_t> serial; // 0x000C LONG
    std::optional<Blob> cameraInfo; // 0x000D UNDEFINED
};
// Adds the maker note IFD to `tiff` and points tag 37500 of `exifIfd` at it.
void addCanonMakerNote(TiffBuilder& tiff, int exifIfd, const CanonNote& note);

// A CameraInfo block of `size` bytes holding `count` at `position` in the given byte order.
Blob canonCameraInfo(size_t size, size_t position, uint32_t count, zq::Endian endian);

} // namespace zqtest
