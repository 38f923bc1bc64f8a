// HEIF files of several solid-colour pictures made by libheif's encoder: a chosen primary,
// further top-level pictures, thumbnails, alpha planes (auxiliary pictures) and rotation, plus
// single coded pictures to place in CR3 fixtures. Test-only; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/heif_encode.h"

namespace zqtest {

struct HeifPicture {
    int width = 64;
    int height = 48;
    std::array<uint8_t, 3> rgb{128, 128, 128};
    bool alpha = false;    // an alpha plane, stored as an auxiliary picture
    int thumbnailBox = 0;  // a thumbnail fitting this square, 0 for none
    bool rotate90 = false; // shown turned a quarter clockwise (irot)
};

// The first picture is the primary. Throws when encoding fails.
Blob encodeHeifPictures(const std::vector<HeifPicture>& pictures);

// One solid-colour coded picture with its hvcC; sides of at least 64 (libheif writes smaller
// pictures as a one-tile grid, which has no single coded picture).
HevcPicture encodeSolidHevc(int width, int height, std::array<uint8_t, 3> rgb);

// The parameter sets of an hvcC as length-prefixed NAL units, as a sample carries them in-band.
Blob hvcCParameterSets(const Blob& hvcC);

} // namespace zqtest
