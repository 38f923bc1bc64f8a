// The photo histogram as the window holds it: reading it from a library row, the sentence that
// explains it and the geometry of its drawing. Pure and free of Qt (the fuzz target links it
// alone); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rows/query_rows.h"

namespace zq::kit {

struct PhotoHistogram {
    uint32_t total = 0;
    // red, green, blue, luma; 256 counts each.
    std::array<std::array<uint32_t, 256>, 4> bins{};
};

inline constexpr size_t kHistogramBlobSize = 4096;

// A "photo_histogram" row: the total in decimal, and bins of exactly 4096 bytes of
// little-endian counts. Anything else gives nothing.
std::optional<PhotoHistogram> histogramFromRow(const quorin::PhotoHistogramRow& row);

// Bit 1 red, 2 green, 4 blue: the channels whose count at `value` is above total / 1000.
int clippedChannels(const PhotoHistogram& histogram, int value);
std::string histogramWords(const PhotoHistogram& histogram);

struct HistogramPoint {
    double x = 0, y = 0;
};
struct HistogramShape {
    std::vector<HistogramPoint> points;
    uint32_t argb = 0;
    bool line = false; // the luma polyline; the others are filled polygons
};

// Seven channel areas, the luma line, then the shadows and highlights markers when clipped.
std::vector<HistogramShape> histogramShapes(const PhotoHistogram& histogram, double width, double height, bool dark);

} // namespace zq::kit
