// The separable resampler: per output row (then column) a run of taps with integer weights that
// sum to exactly 1 << kShift, a vertical pass that accumulates whole rows into an 8-bit
// intermediate, then a horizontal pass over the rows it left. Pure functions; any thread.
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zq {

namespace {

constexpr int kShift = 14;
constexpr int32_t kOne = 1 << kShift;
constexpr double kLobes = 3.0;
constexpr uint32_t kMaxSide = 65535;

double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= kLobes)
        return 0.0;
    const double px = M_PI * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Taps of every output position along one axis: out[i] = sum(in[first[i] + k] * weight[i * taps + k]).
struct Taps {
    std::vector<uint32_t> first;
    std::vector<int16_t> weight;
    uint32_t taps = 0;
};

Taps makeTaps(uint32_t in, uint32_t out)
{
    const double scale = double(in) / double(out);
    const double widen = std::max(1.0, scale); // below 1 the filter would pass what the grid cannot hold
    const double support = kLobes * widen;
    Taps t;
    t.taps = std::min<uint32_t>(in, uint32_t(std::ceil(support)) * 2 + 1);
    t.first.resize(out);
    t.weight.assign(size_t(out) * t.taps, 0);
    std::vector<double> w(t.taps);
    for (uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;
        int64_t lo = int64_t(std::floor(center - support));
        lo = std::clamp<int64_t>(lo, 0, int64_t(in) - t.taps);
        double sum = 0;
        for (uint32_t k = 0; k < t.taps; ++k) {
            w[k] = lanczos((double(lo + k) + 0.5 - center) / widen);
            sum += w[k];
        }
        int32_t total = 0;
        uint32_t peak = 0;
        int16_t* row = t.weight.data() + size_t(i) * t.taps;
        for (uint32_t k = 0; k < t.taps; ++k) {
            row[k] = int16_t(std::lround(w[k] / sum * kOne));
            total += row[k];
            if (row[k] > row[peak])
                peak = k;
        }
        row[peak] = int16_t(row[peak] + (kOne - total)); // rounding must not brighten or darken flat areas
        t.first[i] = uint32_t(lo);
    }
    return t;
}

uint8_t settle(int32_t sum)
{
    return uint8_t(std::clamp((sum + (kOne >> 1)) >> kShift, 0, 255));
}

// One output row of the vertical pass.
void accumulateRows(const uint8_t* source, size_t rowBytes, const uint32_t* rows, const int16_t* weights, uint32_t taps,
                    int32_t* acc, uint8_t* out)
{
    std::fill(acc, acc + rowBytes, 0);
    uint32_t k = 0;
    // Two rows at a time: a pair of 16-bit products summed into 32 bits is one instruction.
    for (; k + 1 < taps; k += 2) {
        const int16_t w0 = weights[k], w1 = weights[k + 1];
        const uint8_t* row0 = source + size_t(rows[k]) * rowBytes;
        const uint8_t* row1 = source + size_t(rows[k + 1]) * rowBytes;
        for (size_t s = 0; s < rowBytes; ++s)
            acc[s] += int16_t(row0[s]) * w0 + int16_t(row1[s]) * w1;
    }
    for (; k < taps; ++k) {
        const int32_t weight = weights[k];
        const uint8_t* row = source + size_t(rows[k]) * rowBytes;
        for (size_t s = 0; s < rowBytes; ++s)
            acc[s] += row[s] * weight;
    }
    for (size_t s = 0; s < rowBytes; ++s)
        out[s] = settle(acc[s]);
}

} // namespace

ImageSize fitLongEdge(uint32_t width, uint32_t height, uint32_t maxLongEdge)
{
    const uint32_t longEdge = std::max(width, height);
    if (width == 0 || height == 0 || maxLongEdge == 0 || longEdge <= maxLongEdge)
        return {width, height, width != 0 && height != 0};
    const double scale = double(maxLongEdge) / double(longEdge);
    const uint32_t w = std::max<uint32_t>(1, uint32_t(std::trunc(double(width) * scale + 0.5)));
    const uint32_t h = std::max<uint32_t>(1, uint32_t(std::trunc(double(height) * scale + 0.5)));
    return {w, h, true};
}

Bytes resampleRgb(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight)
{
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0 || sourceWidth > kMaxSide ||
        sourceHeight > kMaxSide || targetWidth > kMaxSide || targetHeight > kMaxSide ||
        source.size() < uint64_t(sourceWidth) * sourceHeight * 3)
        return {};
    const Taps across = makeTaps(sourceWidth, targetWidth);
    const Taps down = makeTaps(sourceHeight, targetHeight);

    // Down first: each output row is a weighted sum of whole source rows, a loop over contiguous
    // bytes that vectorises; across then runs on the few rows left, not on every source row.
    const size_t sourceRow = size_t(sourceWidth) * 3;
    std::vector<uint8_t> mid(sourceRow * targetHeight);
    std::vector<int32_t> acc(sourceRow);
    std::vector<uint32_t> rows(down.taps);
    for (uint32_t y = 0; y < targetHeight; ++y) {
        for (uint32_t k = 0; k < down.taps; ++k)
            rows[k] = down.first[y] + k;
        accumulateRows(source.data(), sourceRow, rows.data(), down.weight.data() + size_t(y) * down.taps, down.taps,
                       acc.data(), mid.data() + size_t(y) * sourceRow);
    }

    const size_t targetRow = size_t(targetWidth) * 3;
    std::vector<uint8_t> result(targetRow * targetHeight);
    for (uint32_t y = 0; y < targetHeight; ++y) {
        const uint8_t* in = mid.data() + size_t(y) * sourceRow;
        uint8_t* out = result.data() + size_t(y) * targetRow;
        for (uint32_t x = 0; x < targetWidth; ++x) {
            const int16_t* w = across.weight.data() + size_t(x) * across.taps;
            const uint8_t* p = in + size_t(across.first[x]) * 3;
            int32_t r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < across.taps; ++k) {
                r += p[k * 3] * w[k];
                g += p[k * 3 + 1] * w[k];
                b += p[k * 3 + 2] * w[k];
            }
            out[x * 3] = settle(r);
            out[x * 3 + 1] = settle(g);
            out[x * 3 + 2] = settle(b);
        }
    }
    return Bytes(std::move(result));
}

RgbImage shrinkToFit(RgbImage image, uint32_t maxLongEdge)
{
    const ImageSize fit = fitLongEdge(image.width, image.height, maxLongEdge);
    if (!image.decoded || !fit.found || (fit.width == image.width && fit.height == image.height))
        return image;
    Bytes pixels = resampleRgb(image.pixels.span(), image.width, image.height, fit.width, fit.height);
    if (pixels.empty())
        return {};
    return {std::move(pixels), fit.width, fit.height, true};
}

} // namespace zq
