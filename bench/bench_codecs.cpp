// In-process cost of the codec steps behind thumbnails and display copies: JPEG downscale of a
// 6000 x 4000 frame to 256 and 1620 (DCT-scaled decode, area averaging, encode), the encode
// alone and the resampler alone. Fixtures are made with zq::jpegEncode; no test support.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/codec.h"
#include "imaging/make_preview.h"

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

} // namespace
