// Fuzzes preview making end to end: the embedded roads, HEIF and CR3 HEVC decoding through
// libheif, and JPEG downscaling, all under the decoders' pixel cap. A present preview must be a
// JPEG of the size it reports, and no input may leave the thread's decoder unable to read the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/codec.h"
#include "imaging/make_preview.h"

namespace {

void check(const zq::PreviewImage& p)
{
    if (!p.present)
        return;
    if (p.jpeg.empty() || p.width == 0 || p.height == 0)
        std::abort();
    if (p.origin != zq::PreviewOrigin::EmbeddedJpeg) {
        const zq::ImageSize s = zq::jpegHeaderSize(p.jpeg.span());
        if (!s.found || s.width != p.width || s.height != p.height)
            std::abort();
    }
}

const zq::Bytes& goodJpeg()
{
    static const zq::Bytes jpeg = [] {
        const std::vector<uint8_t> rgb(16 * 16 * 3, 128);
        return zq::jpegEncode(zq::ByteView(rgb.data(), rgb.size()), 16, 16, 85);
    }();
    return jpeg;
}

} // namespace

// Any single allocation above 1 GiB aborts: a decoder sized by a hostile header (huge.jpg and
// huge.heic in the corpus declare 60000 x 60000 and 20000 x 15000) shows here.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024:allocator_may_return_null=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ByteView file(data, size);
    for (const auto policy : {zq::PreviewPolicy::Thumbnail, zq::PreviewPolicy::Full, zq::PreviewPolicy::Display}) {
        check(zq::makePreview(file, policy, 85));
        check(zq::decodePreview(file, policy, 85));
    }
    check(zq::jpegDownscale(file, 256, 85));
    if (!zq::jpegHeaderSize(goodJpeg().span()).found)
        std::abort();
    return 0;
}
