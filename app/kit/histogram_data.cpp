// Histogram reading, words and geometry (pure; any thread).
#include "kit/histogram_data.h"

#include <algorithm>
#include <cstdlib>

namespace zq::kit {

std::optional<PhotoHistogram> histogramFromRow(const quorin::PhotoHistogramRow& row)
{
    // Any other size is rejected: 4096 bytes is 4 channels × 256 bins × 4 bytes.
    if (row.bins.size() != kHistogramBlobSize)
        return std::nullopt;
    PhotoHistogram histogram;
    // strtoul reads leading decimal digits; text that starts with none gives 0.
    histogram.total = uint32_t(std::strtoul(row.total.c_str(), nullptr, 10));
    const auto* bytes = reinterpret_cast<const uint8_t*>(row.bins.data());
    for (size_t i = 0; i < 1024; ++i) {
        const uint8_t* p = bytes + i * 4;
        // i / 256 picks the channel and i % 256 the bin. For example, i = 300 is green bin 44,
        // read from bytes 1200 to 1203 with the least significant byte first.
        histogram.bins[i / 256][i % 256] =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return histogram;
}

int clippedChannels(const PhotoHistogram& histogram, int value)
{
    // 0.1% of the total, and a bin must be strictly above it. For example, a total of 12,000,000
    // needs a count over 12,000.
    const double threshold = double(histogram.total) * 0.001;
    int bits = 0;
    for (int c = 0; c < 3; ++c)
        if (double(histogram.bins[c][value]) > threshold)
            bits |= 1 << c;
    return bits;
}

namespace {

std::string clause(const char* label, int bits)
{
    // No clipped channel adds nothing. All three (bits 7) say just "clipped." without naming
    // colours.
    if (bits == 0)
        return {};
    if (bits == 7)
        return std::string(" ") + label + " clipped.";
    static const char* const kNames[] = {"red", "green", "blue"};
    std::string names;
    // Names go in red, green, blue order joined by " and ". For example, bits 5 at value 255 give
    // " Highlights clipped in red and blue."
    for (int c = 0; c < 3; ++c) {
        if (!(bits & (1 << c)))
            continue;
        if (!names.empty())
            names += " and ";
        names += kNames[c];
    }
    return std::string(" ") + label + " clipped in " + names + ".";
}

} // namespace

std::string histogramWords(const PhotoHistogram& histogram)
{
    // Only the darkest bin (0) and the brightest (255) are tested for clipping.
    return "Shadows on the left, highlights on the right." + clause("Shadows", clippedChannels(histogram, 0)) +
           clause("Highlights", clippedChannels(histogram, 255));
}

std::vector<HistogramShape> histogramShapes(const PhotoHistogram& histogram, double w, double h, bool dark)
{
    uint32_t scale = 0;
    // The scale is the largest count in bins 1 to 254 across all four channels, luma included, so
    // a spike at pure black or white does not flatten the rest.
    for (const auto& channel : histogram.bins)
        scale = std::max(scale, *std::max_element(channel.begin() + 1, channel.end() - 1));
    // When every inner bin is zero, the end bins set the scale. If that is still zero, s is 1 and
    // every point lies on the baseline.
    if (scale == 0)
        for (const auto& channel : histogram.bins)
            scale = std::max(scale, *std::max_element(channel.begin(), channel.end()));
    const double s = scale == 0 ? 1.0 : double(scale);
    // A count at or above the scale reaches the top (y = 0). For example, with h = 52 a count of
    // half the scale gives y = 26.
    auto yOf = [&](uint32_t count) { return h - std::min(1.0, double(count) / s) * h; };
    // Bin 0 sits at x = 0 and bin 255 at x = w.
    auto xOf = [&](int j) { return double(j) / 255.0 * w; };

    std::vector<HistogramShape> shapes;
    shapes.reserve(10);
    // Each area's `set` is a channel mask, and the area's height at a bin is the smallest count
    // among those channels. Set 3, for example, covers only where red and green overlap. The areas
    // are returned in this order, after the single-channel ones.
    static const struct {
        int set;
        uint32_t argb;
    } kAreas[] = {{1, 0xFFB33A3A}, {2, 0xFF2F9A3F}, {4, 0xFF3A5FCC}, {3, 0xFFE2D479},
                  {5, 0xFFED99FF}, {6, 0xFF69F9FF}, {7, 0xFFFFFFFF}};
    for (const auto& area : kAreas) {
        HistogramShape shape;
        shape.argb = area.argb;
        shape.points.reserve(258);
        // Each area is closed along the baseline through (0, h) and (w, h), giving 258 points.
        shape.points.push_back({0, h});
        for (int j = 0; j < 256; ++j) {
            uint32_t m = UINT32_MAX;
            for (int c = 0; c < 3; ++c)
                if (area.set & (1 << c))
                    m = std::min(m, histogram.bins[c][j]);
            shape.points.push_back({xOf(j), yOf(m)});
        }
        shape.points.push_back({w, h});
        shapes.push_back(std::move(shape));
    }

    HistogramShape luma;
    luma.line = true;
    // The luma line is translucent white on the dark theme and translucent black on the light one.
    luma.argb = dark ? 0xCCFFFFFF : 0xB3000000;
    luma.points.reserve(256);
    for (int j = 0; j < 256; ++j)
        luma.points.push_back({xOf(j), yOf(histogram.bins[3][j])});
    shapes.push_back(std::move(luma));

    // Indexed by the clipped-channel bits.
    static const uint32_t kMarkers[8] = {0,          0xFFFF5A52, 0xFF4EC46A, 0xFFF0CF3A,
                                         0xFF6A9BFF, 0xFFF05AD2, 0xFF3CC8E0, 0xFFF5F5F7};
    // The shadows marker is placed from x = 3 and the highlights marker from x = w − 13. Each
    // triangle is 10 wide, pointing up from y = 11 to y = 3.
    for (const auto& [value, x0] : {std::pair{0, 3.0}, std::pair{255, w - 13}}) {
        const int bits = clippedChannels(histogram, value);
        if (bits == 0)
            continue;
        // The marker's colour is chosen by the clipped-channel bits, for example kMarkers[1] when
        // only red clips. It is a filled triangle, not a line.
        shapes.push_back({{{x0 + 5, 3}, {x0 + 10, 11}, {x0, 11}}, kMarkers[bits], false});
    }
    return shapes;
}

} // namespace zq::kit
