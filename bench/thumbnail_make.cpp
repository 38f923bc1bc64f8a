// Command-line driver for the thumbnail comparison with vipsthumbnail: one photo file in, one
// JPEG of the given long edge out, timed as a whole process. Single-threaded.
//
//   thumbnail_make <long edge> <photo> <out.jpg>
//
// The road is the thumbnailer's: an embedded preview when the policy finds one (thumbnail policy
// up to 256 pixels, display above), else a JPEG is downscaled; a HEIF picture is decoded by the
// policy's mode and resampled to the same size formula.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/mapped_file.h"
#include "imaging/codec.h"
#include "imaging/make_preview.h"
#include "imaging/preview.h"

namespace {

constexpr int kQuality = 85;

zq::PreviewImage heifThumbnail(zq::ByteView file, zq::PreviewPolicy policy, uint32_t edge)
{
    const zq::DecodeMode mode =
        policy == zq::PreviewPolicy::Thumbnail ? zq::DecodeMode::Smallest : zq::DecodeMode::LargestPreview;
    zq::RgbImage image = zq::decodeIsoBmff(file, mode);
    if (!image.decoded)
        return {};
    const uint32_t longEdge = std::max(image.width, image.height);
    if (edge < longEdge) {
        const double s = double(edge) / double(longEdge);
        const uint32_t w = std::max<uint32_t>(1, uint32_t(std::trunc(double(image.width) * s + 0.5)));
        const uint32_t h = std::max<uint32_t>(1, uint32_t(std::trunc(s * double(image.height) + 0.5)));
        image = {zq::boxResample(image.pixels.span(), image.width, image.height, w, h), w, h, true};
    }
    return zq::encodePreview(image, kQuality, zq::PreviewOrigin::Decoded);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: thumbnail_make <long edge> <photo> <out.jpg>\n");
        return 2;
    }
    const uint32_t edge = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const zq::MappedFile file = zq::MappedFile::open(argv[2]);
    if (!file.isOpen()) {
        std::fprintf(stderr, "thumbnail_make: %s: %s\n", argv[2], file.error().c_str());
        return 1;
    }
    const zq::PreviewPolicy policy = edge <= 256 ? zq::PreviewPolicy::Thumbnail : zq::PreviewPolicy::Display;
    const zq::ByteView bytes = file.bytes();
    zq::PreviewImage out;
    const zq::EmbeddedPreview embedded = zq::findEmbeddedPreview(bytes, policy);
    if (embedded.found)
        out = zq::makePreview(bytes, policy, kQuality);
    else if (bytes.size() > 1 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        out = zq::jpegDownscale(bytes, edge, kQuality);
    else
        out = heifThumbnail(bytes, policy, edge);
    if (!out.present) {
        std::fprintf(stderr, "thumbnail_make: %s: no picture\n", argv[2]);
        return 1;
    }
    FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(out.jpeg.data(), 1, out.jpeg.size(), f) != out.jpeg.size()) {
        if (f)
            std::fclose(f);
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
