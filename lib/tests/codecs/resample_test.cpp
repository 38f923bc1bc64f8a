// The downscaling filter: flat areas stay flat, fine detail beyond what the smaller grid can hold
// becomes its average instead of moiré (checked against ImageMagick's Lanczos resize of the same
// chart when it is installed), sizes and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codec.h"
#include "imaging/make_preview.h"
#include "imaging/resample.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

// The chart is 3:2, so a long edge of 1620 gives 1620x1080 and one of 360 gives 360x240, which the
// test checks as edge * 2 / 3.
constexpr uint32_t kChartW = 2400, kChartH = 1600;

using Colour = std::array<uint8_t, 3>;

// Left half: one-pixel columns of two colours in turn; right half: one-pixel rows.
std::vector<uint8_t> lineChart(Colour first, Colour second)
{
    // Packed RGB, three bytes per pixel in row-major order; the index is widened to size_t before
    // the multiply.
    std::vector<uint8_t> rgb(size_t(kChartW) * kChartH * 3);
    for (uint32_t y = 0; y < kChartH; ++y) {
        for (uint32_t x = 0; x < kChartW; ++x) {
            // In the left half (x < 1200) even columns take the first colour; in the right half
            // even rows do. Every two-pixel period therefore averages to the midpoint of the two
            // colours.
            const bool one = x < kChartW / 2 ? (x % 2 == 0) : (y % 2 == 0);
            const Colour& c = one ? first : second;
            std::copy(c.begin(), c.end(), rgb.begin() + (size_t(y) * kChartW + x) * 3);
        }
    }
    return rgb;
}

struct Stats {
    double mean = 0;
    double deviation = 0;
};

// One channel over [x0, x1) x [y0, y1).
Stats statsOf(const uint8_t* rgb, uint32_t width, int channel, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    double sum = 0, squares = 0;
    // The area's pixel count is taken in double, so the product of two uint32 sides cannot wrap.
    const double n = double(x1 - x0) * (y1 - y0);
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            const double v = rgb[(size_t(y) * width + x) * 3 + channel];
            sum += v;
            squares += v * v;
        }
    }
    const double mean = sum / n;
    // Population deviation from E[v²] − mean². The max(0.0, …) keeps rounding from giving a tiny
    // negative variance, and so a NaN square root, when every value is equal.
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

// A binary PPM (P6, maxval 255) as ImageMagick writes it.
std::optional<zq::RgbImage> readPpm(const std::filesystem::path& path)
{
    const Blob bytes = readFile(path);
    const std::string text(bytes.begin(), bytes.end());
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // "P6 %u %u %u" lets whitespace match any run of spaces or newlines. %n stores how many
    // characters were consumed up to the end of maxval. The format allows exactly one whitespace
    // byte after maxval, hence the +1 below.
    if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255)
        return std::nullopt;
    const size_t at = size_t(used) + 1;
    // A file shorter than its header's width × height × 3 raster is refused rather than read past
    // its end.
    if (bytes.size() < at + size_t(w) * h * 3)
        return std::nullopt;
    return zq::RgbImage{zq::Bytes(std::span<const uint8_t>(bytes.data() + at, size_t(w) * h * 3)), w, h, true};
}

TEST(Resample, FineLinesBecomeTheirAverageAsAHighQualityResizeMakesThem)
{
    // std::system returns 0 only when `convert` ran and exited with status 0. The ImageMagick
    // comparison further down runs only then.
    const bool haveReference = std::system("convert -version >/dev/null 2>&1") == 0;
    struct Chart {
        const char* name;
        Colour first, second;
    };
    // Black and white lines, and red and cyan ones, whose luma and chroma both alternate.
    const Chart charts[] = {{"black and white", {255, 255, 255}, {0, 0, 0}},
                            {"red and cyan", {255, 0, 0}, {0, 255, 255}}};
    for (const Chart& chart : charts) {
        SCOPED_TRACE(chart.name);
        // The chart is encoded at quality 95 because jpegDownscale takes JPEG bytes, not raw RGB.
        const zq::Bytes jpeg = zq::jpegEncode(lineChart(chart.first, chart.second), kChartW, kChartH, 95);
        ASSERT_FALSE(jpeg.empty());
        TempDir dir;
        const auto source = dir.path() / "chart.jpg";
        {
            // The same JPEG is written to disk so that `convert` resizes exactly the input our own
            // path saw.
            std::FILE* f = std::fopen(source.c_str(), "wb");
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(jpeg.data(), 1, jpeg.size(), f), jpeg.size());
            std::fclose(f);
        }

        // A display copy and a thumbnail; areas inside each half, away from the edges and the middle.
        for (const uint32_t edge : {1620u, 360u}) {
            SCOPED_TRACE(::testing::Message() << "long edge " << edge);
            const zq::PreviewImage made = zq::jpegDownscale(jpeg.span(), edge, 95);
            ASSERT_TRUE(made.present);
            const zq::RgbImage ours = zq::jpegDecode(made.jpeg.span());
            ASSERT_EQ(ours.width, edge);
            ASSERT_EQ(ours.height, edge * 2 / 3);
            // The margin m is edge / 40: 40 pixels for 1620 and 9 for 360. For 1620 the columns
            // area is x 40..730, y 40..1040, and the rows area is x 890..1580. Both stay clear of
            // the outer border and of the seam at x = 810 where columns meet rows.
            const uint32_t w = ours.width, h = ours.height, m = edge / 40;
            struct Area {
                const char* name;
                uint32_t x0, x1, y0, y1;
            };
            // The columns area ends 2m short of the middle and the rows area starts 2m past it,
            // leaving a 4m band around the seam unchecked.
            const Area areas[] = {{"columns", m, w / 2 - 2 * m, m, h - m}, {"rows", w / 2 + 2 * m, w - m, m, h - m}};
            for (const Area& a : areas) {
                for (int channel = 0; channel < 3; ++channel) {
                    const Stats s = statsOf(ours.pixels.data(), w, channel, a.x0, a.x1, a.y0, a.y1);
                    // A flat grey has deviation near 0. Aliased lines would show as stripes with a
                    // large deviation.
                    EXPECT_LT(s.deviation, 2.0) << a.name << " channel " << channel << ": moiré or banding";
                    // Both charts pair 255 with 0 in every channel, so the expected mean is 127.5
                    // each time. The tolerance of 4 allows for the two JPEG round trips.
                    const double expected = (chart.first[channel] + chart.second[channel]) / 2.0;
                    EXPECT_NEAR(s.mean, expected, 4.0) << a.name << " channel " << channel;
                }
            }
            // Only the reference comparison is skipped; this edge's own checks above have already
            // run.
            if (!haveReference)
                continue;
            const auto reference = dir.path() / ("reference-" + std::to_string(edge) + ".ppm");
            // A square box such as 1620x1620 makes `convert` fit the 3:2 image inside it with the
            // aspect kept. Its long edge then equals ours, as the width and height asserts below
            // confirm.
            const std::string size = std::to_string(edge) + "x" + std::to_string(edge);
            // The paths are wrapped in single quotes for the shell.
            const std::string command =
                "convert '" + source.string() + "' -filter Lanczos -resize " + size + " '" + reference.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            const std::optional<zq::RgbImage> ref = readPpm(reference);
            ASSERT_TRUE(ref);
            ASSERT_EQ(ref->width, w);
            ASSERT_EQ(ref->height, h);
            for (const Area& a : areas) {
                for (int channel = 0; channel < 3; ++channel) {
                    const Stats mine = statsOf(ours.pixels.data(), w, channel, a.x0, a.x1, a.y0, a.y1);
                    const Stats theirs = statsOf(ref->pixels.data(), w, channel, a.x0, a.x1, a.y0, a.y1);
                    // Deviation and mean must each lie within 2 of the reference resize, so our
                    // result is neither smoother nor more striped than it.
                    EXPECT_NEAR(mine.deviation, theirs.deviation, 2.0)
                        << a.name << " channel " << channel << " against ImageMagick";
                    EXPECT_NEAR(mine.mean, theirs.mean, 2.0)
                        << a.name << " channel " << channel << " against ImageMagick";
                }
            }
        }
    }
    // The skip is reported only after both charts and both edges were checked without the
    // reference.
    if (!haveReference)
        GTEST_SKIP() << "ImageMagick is not installed: checked without its reference resize";
}

TEST(Resample, FlatAndGradientPicturesKeepTheirLevels)
{
    struct Case {
        const char* name;
        uint32_t sw, sh, tw, th;
    };
    // The cases cover an exact halving, a non-integer ratio (750→360 is 2.083), a single row, a
    // collapse to 1x1, an enlargement, and a shrink along one axis only.
    const Case cases[] = {
        {"halved", 64, 48, 32, 24},     {"odd ratio", 750, 500, 360, 240}, {"one row", 90, 1, 30, 1},
        {"to one pixel", 17, 13, 1, 1}, {"enlarged", 10, 10, 25, 25},      {"narrower only", 100, 40, 33, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A solid colour must come back byte for byte. Any drift from weights that do not sum to
        // one would change at least one channel.
        const Blob solid = solidRgb(c.sw, c.sh, {200, 17, 90});
        const zq::Bytes out = zq::resampleRgb(solid, c.sw, c.sh, c.tw, c.th);
        // The output holds exactly tw × th × 3 bytes, with no padding.
        ASSERT_EQ(out.size(), size_t(c.tw) * c.th * 3);
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out.data()[i], 200);
            ASSERT_EQ(out.data()[i + 1], 17);
            ASSERT_EQ(out.data()[i + 2], 90);
        }
    }
    // A horizontal ramp stays a ramp: increasing, ends near the source's ends.
    std::vector<uint8_t> ramp(256 * 4 * 3);
    // The ramp has value x in all three channels across 256 columns, repeated on 4 rows.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            std::fill_n(ramp.begin() + (y * 256 + x) * 3, 3, uint8_t(x));
    // The width shrinks by a factor of 4 and the height by 2.
    const zq::Bytes small = zq::resampleRgb(ramp, 256, 4, 64, 2);
    ASSERT_EQ(small.size(), 64u * 2 * 3);
    // Each of the 64 outputs must be strictly greater than the one before it: no plateau and no
    // ringing back.
    for (uint32_t x = 1; x < 64; ++x)
        EXPECT_LT(small.data()[(x - 1) * 3], small.data()[x * 3]) << x;
    // The ends may not be pulled toward the middle. The average of source values 0..3 would be
    // 1.5, and of 252..255 would be 253.5.
    EXPECT_LT(small.data()[0], 4);
    EXPECT_GT(small.data()[63 * 3], 251);
}

TEST(Resample, RefusesWhatItCannotHold)
{
    // A 4x4 buffer holds 48 bytes.
    const Blob px = solidRgb(4, 4, {1, 2, 3});
    EXPECT_TRUE(zq::resampleRgb(px, 4, 4, 0, 2).empty()) << "no target pixels";
    EXPECT_TRUE(zq::resampleRgb(px, 0, 4, 2, 2).empty()) << "no source pixels";
    // A 5x4 source would need 60 bytes against the 48 given, so the call must return nothing.
    EXPECT_TRUE(zq::resampleRgb(px, 5, 4, 2, 2).empty()) << "a source shorter than its size";
    // 70000 is above the 65535 limit the message names.
    EXPECT_TRUE(zq::resampleRgb(px, 4, 4, 70000, 1).empty()) << "a side beyond 65535";
    // Scaling 6000x4000 to a long edge of 1620 keeps 3:2: 4000 × 1620 / 6000 = 1080.
    const zq::ImageSize fit = zq::fitLongEdge(6000, 4000, 1620);
    EXPECT_EQ(fit.width, 1620u);
    EXPECT_EQ(fit.height, 1080u);
    // A picture already within the edge keeps its size; fitLongEdge does not enlarge.
    const zq::ImageSize kept = zq::fitLongEdge(300, 200, 1620);
    EXPECT_EQ(kept.width, 300u);
    EXPECT_EQ(kept.height, 200u);
}

// The across pass takes its outputs eight, four and one at a time by turns; each must equal the
// plain weighted sum, whatever the count and the number of taps.
TEST(Resample, RowFilteredAcrossEqualsItsPlainSums)
{
    struct Case {
        const char* name;
        uint32_t in;
        uint32_t out;
    };
    // The output counts 1, 3, 8 and 11 give different mixes of the eight-, four- and one-at-a-time
    // groups. The larger pairs bring the tap counts named in their labels.
    const Case cases[] = {
        {"one output", 50, 1},
        {"three outputs", 40, 3},
        {"eight", 100, 8},
        {"eleven, every width taken", 70, 11},
        {"display copy's luma", 6000, 1620},
        {"chroma, 13 taps", 3000, 1620},
        {"thumbnail, 43 taps", 1620, 240},
        {"no shrink", 37, 37},
    };
    for (const Case& c : cases) {
        const zq::ResampleTaps taps = zq::resampleTaps(c.in, c.out);
        // After the c.in samples come taps.stride extra zero bytes; the reference sum reads only
        // taps.taps samples from each output's start.
        std::vector<uint8_t> row(c.in + taps.stride);
        uint32_t seed = 12345;
        for (uint32_t x = 0; x < c.in; ++x) {
            // A linear congruential step; the top byte of the seed gives a fixed, repeatable noise
            // row.
            seed = seed * 1103515245u + 12345u;
            row[x] = uint8_t(seed >> 24);
        }
        std::vector<uint8_t> got(c.out);
        zq::filterRowAcross(row.data(), taps, got.data());
        for (uint32_t x = 0; x < c.out; ++x) {
            // The weights carry 14 fraction bits, so adding 1 << 13 (one half) before the shift
            // rounds to nearest. For example, a weighted sum of 100.5 × 16384 = 1,646,592 plus
            // 8192, shifted right by 14, gives 101.
            int32_t sum = 1 << 13;
            for (uint32_t k = 0; k < taps.taps; ++k)
                sum += int32_t(row[taps.first[x] + k]) * taps.weight[size_t(x) * taps.stride + k];
            // The clamp is needed because negative weights can push a sum below 0 or above 255.
            ASSERT_EQ(got[x], uint8_t(std::clamp(sum >> 14, 0, 255))) << c.name << ", output " << x;
        }
    }
}

// The down pass takes 64, 32 and 16 columns at a time by turns, then one: each column must equal
// the plain weighted sum of its taps, whatever the width.
TEST(Resample, RowsFilteredDownEqualTheirPlainSums)
{
    // These taps shrink 4000 rows to 1080, the vertical pass of a 6000x4000 photo turned into a
    // 1620x1080 display copy.
    const zq::ResampleTaps down = zq::resampleTaps(4000, 1080);
    // Widths just under 16, 32 and 64 leave only smaller groups. The width 117 takes one group of
    // each size plus five single columns, and 6000 is a full photo row.
    for (const size_t width : {size_t(1), size_t(15), size_t(31), size_t(63), size_t(64 + 32 + 16 + 5), size_t(6000)}) {
        // One source row per tap, each filled with its own noise.
        std::vector<std::vector<uint8_t>> source(down.taps, std::vector<uint8_t>(width));
        uint32_t seed = 777;
        for (std::vector<uint8_t>& row : source) {
            for (uint8_t& b : row) {
                seed = seed * 1103515245u + 12345u;
                b = uint8_t(seed >> 24);
            }
        }
        std::vector<const uint8_t*> rows;
        for (const std::vector<uint8_t>& row : source)
            rows.push_back(row.data());
        // These are the weights of output row 500, taken from the middle of the table.
        const int16_t* weights = down.weight.data() + size_t(500) * down.stride;
        std::vector<uint8_t> got(width);
        zq::filterRowsDown(rows.data(), weights, down.taps, width, got.data());
        for (size_t x = 0; x < width; ++x) {
            int32_t sum = 1 << 13;
            for (uint32_t k = 0; k < down.taps; ++k)
                sum += int32_t(source[k][x]) * weights[k];
            ASSERT_EQ(got[x], uint8_t(std::clamp(sum >> 14, 0, 255))) << "width " << width << ", column " << x;
        }
    }
}

TEST(Resample, KeptTapsAreTheSameTapsSharedUntilReleased)
{
    // The kept taps are compared element by element with a fresh computation for the same sizes
    // and scale.
    const std::shared_ptr<const zq::ResampleTaps> first = zq::keptResampleTaps(6000, 1620, 6000.0 / 1620);
    const zq::ResampleTaps fresh = zq::resampleTaps(6000, 1620, 6000.0 / 1620);
    EXPECT_EQ(first->first, fresh.first);
    EXPECT_EQ(first->weight, fresh.weight);
    EXPECT_EQ(first->taps, fresh.taps);
    // Asking again with the same sizes and scale must return the very same shared object, not an
    // equal copy.
    EXPECT_EQ(zq::keptResampleTaps(6000, 1620, 6000.0 / 1620), first) << "asked again";
    // A different scale for the same sizes is a separate entry.
    EXPECT_NE(zq::keptResampleTaps(6000, 1620, 4.0), first) << "another scale";
    // More size pairs than are kept: the first one is worked out again.
    for (uint32_t out = 100; out < 130; ++out)
        zq::keptResampleTaps(1000, out);
    // `first` still holds the old object alive, yet the cache hands out a newly computed one, so
    // the old entry was dropped.
    EXPECT_NE(zq::keptResampleTaps(6000, 1620, 6000.0 / 1620), first) << "pushed out by newer pairs";
    const std::shared_ptr<const zq::ResampleTaps> kept = zq::keptResampleTaps(2000, 300);
    // Called with the largest int64 value, this drops every kept entry. Afterwards the local
    // `kept` is the only owner left.
    zq::releaseKeptResampleTaps(INT64_MAX);
    EXPECT_EQ(kept.use_count(), 1) << "the thread no longer holds them";
}

} // namespace
} // namespace zqtest
