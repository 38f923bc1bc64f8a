// Colour histograms of a photo's display copy: red, green, blue and luma counts of every pixel.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "db/db_renditions.h"

namespace zq {

// Larger pictures get no histogram (and are not decoded for one).
inline constexpr uint64_t HISTOGRAM_MAX_PIXELS = 16777216;

// Counts of 8-bit RGB pixels, rows of width x 3 bytes; none when the buffer does not hold
// exactly width x height pixels, is empty or exceeds the pixel limit.
std::optional<HistogramRow> rgbHistogram(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);

// Decodes the JPEG and counts its pixels; none when it does not decode or is too large.
std::optional<HistogramRow> jpegHistogram(std::span<const uint8_t> jpeg);

} // namespace zq
