// Fuzzes the streaming JPEG shrink: header checks, the decoder's raw rows and the filters over
// them. A decoded result must hold exactly the pixels asked for, and no input may leave the thread
// unable to shrink the next file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/codec.h"
#include "imaging/jpeg_shrink.h"

namespace {

void shrink(zq::ByteView jpeg, uint32_t width, uint32_t height)
{
    const zq::RgbImage image = zq::jpegDecodeShrunk(jpeg, width, height);
    if (image.decoded &&
        (image.width != width || image.height != height || image.pixels.size() != uint64_t{width} * height * 3))
        std::abort();
}

const zq::Bytes& goodJpeg()
{
    static const zq::Bytes jpeg = [] {
        std::vector<uint8_t> rgb(64 * 48 * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(i * 7);
        return zq::jpegEncode(zq::ByteView(rgb.data(), rgb.size()), 64, 48, 85);
    }();
    return jpeg;
}

} // namespace

// A hostile header that declares a huge picture must be refused before anything is sized by it.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024:allocator_may_return_null=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ByteView file(data, size);
    const zq::ImageSize declared = zq::jpegHeaderSize(file);
    if (declared.found) {
        shrink(file, std::max(1u, declared.width / 3), std::max(1u, declared.height / 3));
        shrink(file, declared.width, declared.height);
    }
    shrink(file, 1, 1);
    shrink(file, 7, 5);
    const zq::RgbImage good = zq::jpegDecodeShrunk(goodJpeg().span(), 16, 12);
    if (!good.decoded)
        std::abort();
    return 0;
}
