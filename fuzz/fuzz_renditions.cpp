// Fuzzes the making of a rendition from a photo file (embedded preview, decode, or a JPEG shrunk,
// a raw's largest embedded one included) and the histogram of the JPEG that comes out or of the
// input itself (display copies read back from disk by the backfill).
#include <cstddef>
#include <cstdint>

#include "storage/histogram.h"
#include "storage/thumbnailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    for (zq::PreviewPolicy policy : {zq::PreviewPolicy::Thumbnail, zq::PreviewPolicy::Display}) {
        if (const auto made = zq::makeRenditionJpeg(file, policy, 85)) {
            const auto histogram = zq::jpegHistogram(made->jpeg.span());
            (void)histogram;
        }
    }
    const auto histogram = zq::jpegHistogram(file);
    (void)histogram;
    return 0;
}
