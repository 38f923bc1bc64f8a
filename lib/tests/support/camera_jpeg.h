// Camera-like JPEG files for benchmarks and tests that must decode what a camera writes: detail
// and sensor noise over the whole frame (not a smooth gradient that decodes in a fraction of the
// time), encoded by TurboJPEG at a camera's quality. Test-only; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "support/byte_writer.h"

namespace zqtest {

// width x height with texture, edges and per-pixel noise from `seed`; 4:2:2 as cameras write,
// with an Exif block holding a 160-pixel thumbnail (none when `exifThumbnail` is false). 6000 x 4000
// at quality 92 gives 8-12 MB.
Blob cameraLikeJpeg(int width, int height, int quality = 92, uint32_t seed = 1, bool exifThumbnail = true);

// A large camera file at `path`: a small camera-like JPEG followed by bytes that differ throughout,
// at least `bytes` in all (written a megabyte at a time, never held whole). False when it could not
// be written.
bool writeLargeCameraFile(const std::string& path, uint64_t bytes);

} // namespace zqtest
