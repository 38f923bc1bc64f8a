// Histogram counting over decoded pixels; the size is checked from the JPEG header before any
// pixel buffer is allocated. Stateless; any thread.
#include "storage/histogram.h"

#include "imaging/codec.h"

namespace zq {

std::optional<HistogramRow> rgbHistogram(std::span<const uint8_t> rgb, uint32_t width, uint32_t height)
{
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels == 0 || pixels > HISTOGRAM_MAX_PIXELS || rgb.size() != pixels * 3)
        return std::nullopt;
    HistogramRow row;
    row.total = static_cast<uint32_t>(pixels);
    row.red.assign(HISTOGRAM_BINS, 0);
    row.green.assign(HISTOGRAM_BINS, 0);
    row.blue.assign(HISTOGRAM_BINS, 0);
    row.luma.assign(HISTOGRAM_BINS, 0);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const uint32_t r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        ++row.red[r];
        ++row.green[g];
        ++row.blue[b];
        // Integer BT.601 weights summing to 65536, so the index stays within 0..255.
        ++row.luma[(19595 * r + 38470 * g + 7471 * b + 32768) >> 16];
    }
    return row;
}

std::optional<HistogramRow> jpegHistogram(std::span<const uint8_t> jpeg)
{
    if (jpeg.empty() || jpeg.size() > 0x7FFFFFFF)
        return std::nullopt;
    const ImageSize size = jpegHeaderSize(jpeg);
    if (!size.found || size.width == 0 || size.height == 0 || uint64_t{size.width} * size.height > HISTOGRAM_MAX_PIXELS)
        return std::nullopt;
    const RgbImage image = jpegDecode(jpeg);
    if (!image.decoded || image.width != size.width || image.height != size.height)
        return std::nullopt;
    return rgbHistogram(image.pixels.span(), image.width, image.height);
}

} // namespace zq
