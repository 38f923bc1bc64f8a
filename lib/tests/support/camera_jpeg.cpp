// Camera-like JPEG files: a scene of bands, rings and fine texture under sensor noise.
#include "support/camera_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "support/jpeg_builder.h"
#include "support/tiff_builder.h"

namespace zqtest {

Blob cameraLikeJpeg(int width, int height, int quality, uint32_t seed, bool exifThumbnail)
{
    // Non-positive sizes are refused before sizing buffers and before the thumbnail scaling below
    // divides by width.
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("cameraLikeJpeg: empty size");
    std::vector<unsigned char> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // The +1 keeps seed 0 from starting the xorshift at state 0, which it would never leave.
    uint32_t state = seed * 2654435761u + 1u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Broad light, a ring pattern and a fine weave: detail at every scale, as a scene has.
            const double base = 110 + 60 * std::sin(x * 0.0011) * std::cos(y * 0.0017);
            const double rings = 30 * std::sin(std::hypot(x - width * 0.4, y - height * 0.6) * 0.05);
            // The weave cycles through 0 to 24 in steps of 4: at x = 9, y = 10 it is ((3 + 2) % 7)
            // * 4 = 20.
            const double weave = ((x / 3 + y / 5) % 7) * 4.0;
            for (int c = 0; c < 3; ++c) {
                // next() % 25 - 12 gives noise from -12 to +12, drawn separately for every channel
                // of every pixel.
                const double noise = static_cast<double>(next() % 25) - 12.0;
                // Per channel, green takes 0.6 of the rings and blue 1.3 of the weave, and c * 12
                // lifts green by 12 and blue by 24, so the channels differ.
                const double v = base + rings * (c == 1 ? 0.6 : 1.0) + weave * (c == 2 ? 1.3 : 1.0) + noise + c * 12;
                // Pixels are stored row-major as interleaved RGB, three bytes each.
                px[at++] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    // The Exif block a camera writes: its make and model, and a 160-pixel thumbnail in IFD1.
    const int thumbWidth = std::min(width, 160);
    // Height keeps the aspect ratio and is at least 1: 6000 x 4000 gives 160 x 106 (640000 / 6000,
    // truncated).
    const int thumbHeight = std::max(1, static_cast<int>(static_cast<int64_t>(height) * thumbWidth / width));
    std::vector<uint8_t> small(static_cast<size_t>(thumbWidth) * static_cast<size_t>(thumbHeight) * 3);
    for (int y = 0; y < thumbHeight; ++y)
        for (int x = 0; x < thumbWidth; ++x)
            for (int c = 0; c < 3; ++c)
                small[(static_cast<size_t>(y) * thumbWidth + x) * 3 + c] =
                    px[(static_cast<size_t>(y * height / thumbHeight) * width + x * width / thumbWidth) * 3 + c];
    TiffBuilder tiff;
    const int ifd0 = tiff.ifd();
    tiff.ascii(ifd0, 0x010F, "Maker");
    tiff.ascii(ifd0, 0x0110, "Body A");
    tiff.shorts(ifd0, 0x0112, {1});
    // Without a thumbnail the Exif block holds IFD0 alone and nothing links to an IFD1.
    if (!exifThumbnail)
        return jpegInsertAfterSoi(encodePixelsJpeg(px, width, height, {.quality = quality, .sampling422 = true}),
                                  {exifSegment(tiff.build())});
    const int ifd1 = tiff.ifd();
    tiff.next(ifd0, ifd1);
    // The thumbnail is encoded at quality 80 without the 4:2:2 option used for the main image.
    const int thumb = tiff.blob(encodePixelsJpeg(small, thumbWidth, thumbHeight, {.quality = 80}));
    tiff.shorts(ifd1, 0x0103, {6});
    tiff.blobOffset(ifd1, 0x0201, thumb);
    tiff.blobLength(ifd1, 0x0202, thumb);
    return jpegInsertAfterSoi(encodePixelsJpeg(px, width, height, {.quality = quality, .sampling422 = true}),
                              {exifSegment(tiff.build())});
}

bool writeLargeCameraFile(const std::string& path, uint64_t bytes)
{
    // The head is a complete camera-like JPEG with its Exif thumbnail, so the file opens as an
    // image.
    const Blob head = cameraLikeJpeg(480, 320, 85, 9000);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    // 1 << 17 words of 8 bytes make 1 MiB per write.
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9e3779b97f4a7c15ull;
    // Whole blocks are written until the total reaches `bytes`: with bytes = 2 MiB and a head
    // under 1 MiB, two blocks follow and the file overshoots by the head's size.
    for (uint64_t size = head.size(); written && size < bytes; size += block.size() * sizeof(uint64_t)) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        written = std::fwrite(block.data(), sizeof(uint64_t), block.size(), out) == block.size();
    }
    // The file is closed even after a failed write; both the close and every write must succeed.
    return std::fclose(out) == 0 && written;
}

} // namespace zqtest
