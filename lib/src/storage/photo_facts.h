// What one reading of an arriving photo file learned (pixel size, whether it holds EXIF, where its
// embedded previews lie), handed on to storage and the thumbnailer so that neither parses the file
// again. Pure; made and used on the caller's thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "imaging/image_types.h"

namespace zq {

struct PhotoFacts {
    // An embedded preview by its place in the file, so that the facts stay right when the bytes
    // are copied or moved.
    struct Preview {
        uint64_t offset = 0;
        uint64_t length = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        bool isRgb = false;
        bool found = false;
    };

    ImageSize size;
    bool hasExif = false;
    Preview thumbnail; // PreviewPolicy::Thumbnail
    Preview display;   // PreviewPolicy::Display

    // The preview for the policy (Thumbnail or Display) as a view into `file`, which must be the
    // bytes the facts were read from; none when it lies outside them.
    EmbeddedPreview preview(PreviewPolicy policy, ByteView file) const;
};

PhotoFacts readPhotoFacts(ByteView file);
// Files readPhotoFacts has read since the process started (a test counts the readings of one
// arrival with it).
uint64_t photoFactsReadCount();

} // namespace zq
