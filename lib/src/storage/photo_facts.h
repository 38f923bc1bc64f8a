// What one reading of an arriving photo file learned (pixel size, its orientation, where its EXIF
// and embedded previews lie), handed on to storage, the thumbnailer and the engine so that none
// parses the file again. Pure; made and used on the caller's thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "imaging/image_types.h"

namespace zq {

struct PhotoFacts {
    // Parts of the file by their place, so that the facts stay right when the bytes are copied or
    // moved.
    struct Place {
        uint64_t offset = 0;
        uint64_t length = 0; // 0: none
    };
    struct Preview {
        uint64_t offset = 0;
        uint64_t length = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        bool isRgb = false;
        bool found = false;
    };

    ImageSize size;
    ImageSize shown;         // the size as a photographer sees it: turned by the orientation (a HEIF by its own turns)
    uint8_t orientation = 1; // EXIF, 1..8; 1 when the file has none
    Place exif;              // the EXIF TIFF block
    Preview thumbnail;       // PreviewPolicy::Thumbnail
    Preview display;         // PreviewPolicy::Display

    bool hasExif() const { return exif.length != 0; }
    // Views into `file`, which must be the bytes the facts were read from; empty (none) when the
    // place lies outside them.
    ByteView exifBlock(ByteView file) const;
    EmbeddedPreview preview(PreviewPolicy policy, ByteView file) const;
};

PhotoFacts readPhotoFacts(ByteView file);
// Files readPhotoFacts has read since the process started (a test counts the readings of one
// arrival with it).
uint64_t photoFactsReadCount();

} // namespace zq
