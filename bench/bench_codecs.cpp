// In-process cost of the codec steps behind thumbnails and display copies: JPEG downscale of a
// 6000 x 4000 frame to 256 and 1620 (DCT-scaled decode, area averaging, encode), the encode
// alone and the resampler alone, and the filter's two passes over one plane of a display copy
// (a 6000 x 4000 luma plane to 1620 x 1080). Fixtures are made with zq::jpegEncode; no test
// support.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/codec.h"
#include "imaging/make_preview.h"
#include "imaging/resample.h"

namespace {

std::vector<uint8_t> gradient(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 3;
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t(((x / 64) ^ (y / 64)) * 40);
        }
    return px;
}

const zq::Bytes& frame()
{
    static const zq::Bytes jpeg = zq::jpegEncode(gradient(6000, 4000), 6000, 4000, 90);
    return jpeg;
}

void BM_JpegDownscale(benchmark::State& state)
{
    const uint32_t edge = uint32_t(state.range(0));
    frame(); // made once, outside the timing
    for (auto _ : state) {
        const zq::PreviewImage p = zq::jpegDownscale(frame().span(), edge, 85);
        if (!p.present)
            state.SkipWithError("no picture");
        benchmark::DoNotOptimize(p.jpeg.data());
    }
}
BENCHMARK(BM_JpegDownscale)->Arg(256)->Arg(1620)->Unit(benchmark::kMillisecond);

void BM_JpegEncode1620(benchmark::State& state)
{
    const std::vector<uint8_t> px = gradient(1620, 1080);
    for (auto _ : state)
        benchmark::DoNotOptimize(zq::jpegEncode(px, 1620, 1080, 85).data());
}
BENCHMARK(BM_JpegEncode1620)->Unit(benchmark::kMillisecond);

void BM_BoxResample2250To1620(benchmark::State& state)
{
    const std::vector<uint8_t> px = gradient(2250, 1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(zq::boxResample(px, 2250, 1500, 1620, 1080).data());
}
BENCHMARK(BM_BoxResample2250To1620)->Unit(benchmark::kMillisecond);

// One plane's rows of texture, as the decoder leaves them.
std::vector<uint8_t> plane(uint32_t w, uint32_t h, uint32_t pad)
{
    std::vector<uint8_t> px(size_t(w + pad) * h);
    uint32_t seed = 1;
    for (uint8_t& b : px) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    return px;
}

void BM_FilterPlaneDown(benchmark::State& state)
{
    const std::vector<uint8_t> px = plane(6000, 4000, 0);
    const zq::ResampleTaps down = zq::resampleTaps(4000, 1080);
    std::vector<const uint8_t*> rows(down.taps);
    std::vector<uint8_t> line(6000);
    for (auto _ : state) {
        for (uint32_t y = 0; y < 1080; ++y) {
            for (uint32_t k = 0; k < down.taps; ++k)
                rows[k] = px.data() + size_t(down.first[y] + k) * 6000;
            zq::filterRowsDown(rows.data(), down.weight.data() + size_t(y) * down.stride, down.taps, 6000, line.data());
        }
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_FilterPlaneDown)->Unit(benchmark::kMillisecond);

void BM_FilterPlaneAcross(benchmark::State& state)
{
    const zq::ResampleTaps across = zq::resampleTaps(6000, 1620);
    const std::vector<uint8_t> px = plane(6000, 1080, across.stride);
    std::vector<uint8_t> out(1620);
    for (auto _ : state) {
        for (uint32_t y = 0; y < 1080; ++y)
            zq::filterRowAcross(px.data() + size_t(y) * (6000 + across.stride), across, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FilterPlaneAcross)->Unit(benchmark::kMillisecond);

// Worked out for every photo before each thread kept them.
void BM_ResampleTaps6000To1620(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zq::resampleTaps(6000, 1620).weight.data());
}
BENCHMARK(BM_ResampleTaps6000To1620)->Unit(benchmark::kMillisecond);

} // namespace
