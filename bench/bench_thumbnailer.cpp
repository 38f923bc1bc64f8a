// Photos per second through the thumbnailer (thumbnail, display copy and histogram, written and
// recorded) for 6000 x 4000 camera JPEGs with and without an embedded display-sized preview, with
// the process held to 1, 2 or all cores and as many producer threads storing photos. The peak of
// queued decode bytes shows that memory stays under the cap. Inputs are made here with TurboJPEG.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "support/camera_jpeg.h"
#include "zqlib.h"

namespace {

namespace fs = std::filesystem;
using Blob = std::vector<uint8_t>;

// A textured picture, so that the JPEG is about as large and slow to decode as a real one.
Blob encode(int width, int height, int quality)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 27);
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x * 0.013)) + n, 0, 255));
            p[1] = uint8_t(std::clamp(int(128 + 100 * std::cos(y * 0.011)) + n, 0, 255));
            p[2] = uint8_t(std::clamp(int((x ^ y) & 0xFF) + n, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    Blob jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

void put16be(Blob& b, size_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put16le(Blob& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32le(Blob& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// primary with an empty Exif block and an MPF index naming `preview`, appended after it, as
// cameras write their JPEGs.
Blob withMpfPreview(const Blob& primary, const Blob& preview)
{
    Blob exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Blob mp = {'I', 'I', 42, 0};
    put32le(mp, 8);
    put16le(mp, 1);      // one entry
    put16le(mp, 0xB002); // MP entry array
    put16le(mp, 7);      // undefined
    put32le(mp, 32);     // two entries of 16 bytes
    put32le(mp, 8 + 2 + 12 + 4);
    put32le(mp, 0); // no next IFD
    const size_t app1 = 2 + 2 + exif.size();
    const size_t app2 = 2 + 2 + 4 + mp.size() + 32;
    const size_t mpStart = 2 + app1 + 8;
    const size_t previewAt = 2 + app1 + app2 + (primary.size() - 2);
    put32le(mp, 0x030000); // primary
    put32le(mp, uint32_t(primary.size()));
    put32le(mp, 0);
    put32le(mp, 0);
    put32le(mp, 0x010001); // large thumbnail
    put32le(mp, uint32_t(preview.size()));
    put32le(mp, uint32_t(previewAt - mpStart));
    put32le(mp, 0);

    Blob out = {0xFF, 0xD8, 0xFF, 0xE1};
    put16be(out, 2 + exif.size());
    out.insert(out.end(), exif.begin(), exif.end());
    out.push_back(0xFF);
    out.push_back(0xE2);
    put16be(out, 2 + 4 + mp.size());
    out.insert(out.end(), {'M', 'P', 'F', 0});
    out.insert(out.end(), mp.begin(), mp.end());
    out.insert(out.end(), primary.begin() + 2, primary.end());
    out.insert(out.end(), preview.begin(), preview.end());
    return out;
}

struct Fixture {
    fs::path dir;
    Blob plain;
    Blob withPreview;
    zq::String camera;
    std::vector<zq::String> photos;
};

constexpr int PHOTOS_PER_RUN = 32;

Fixture& fixture()
{
    static Fixture* f = [] {
        auto* out = new Fixture;
        char pattern[] = "/tmp/zqbench-XXXXXX";
        out->dir = ::mkdtemp(pattern);
        fs::create_directories(out->dir / "library");
        const Blob primary = encode(6000, 4000, 92);
        out->plain = primary;
        out->withPreview = withMpfPreview(primary, encode(1620, 1080, 85));

        static const std::string data = (out->dir / "library").string();
        static const std::string photos = (out->dir / "photos").string();
        if (!zqbench::openQuietCore(data, photos))
            std::abort();
        out->camera = zq::dbCameraUpsert({"", "Bench", "Body"}, "1").value_or(zq::String());
        std::atexit([] {
            zqClose();
            std::error_code ec;
            fs::remove_all(fixture().dir, ec);
        });
        return out;
    }();
    return *f;
}

void holdToCores(int cores)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof(all), &all);
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof(some), &some);
}

void restoreCores()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int cpu = 0; cpu < int(std::thread::hardware_concurrency()); ++cpu)
        CPU_SET(cpu, &all);
    sched_setaffinity(0, sizeof(all), &all);
}

// Arguments: embedded preview (0 or 1), cores (0: all). Each iteration stores the renditions of
// PHOTOS_PER_RUN photos from as many producer threads as cores and waits until all are made.
void BM_Thumbnailer(benchmark::State& state)
{
    Fixture& f = fixture();
    const bool embedded = state.range(0) != 0;
    const int cores = state.range(1) > 0 ? int(state.range(1)) : int(std::thread::hardware_concurrency());
    const zq::Bytes bytes(std::span<const uint8_t>(embedded ? f.withPreview : f.plain));
    const zq::String root = zq::storageRoot();

    for (auto _ : state) {
        state.PauseTiming();
        std::vector<zq::PhotoRow> photos;
        for (int i = 0; i < PHOTOS_PER_RUN; ++i) {
            zq::PhotoRow row;
            row.cameraUuid = f.camera;
            row.cameraFilename = "IMG.JPG";
            photos.push_back(zq::dbPhotoRecord(row).value_or(zq::PhotoRow()));
        }
        holdToCores(cores);
        state.ResumeTiming();

        std::atomic<int> next{0};
        std::vector<std::thread> producers;
        for (int t = 0; t < cores; ++t) {
            producers.emplace_back([&] {
                for (int i = next++; i < PHOTOS_PER_RUN; i = next++)
                    zq::queueRenditions(photos[i], root, 0, bytes);
            });
        }
        for (std::thread& t : producers)
            t.join();
        if (!zq::thumbnailerWaitIdle(std::chrono::minutes(10)))
            state.SkipWithError("the thumbnailer never went idle");

        state.PauseTiming();
        restoreCores();
        std::error_code ec;
        fs::remove_all(fs::path(root.str()), ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PHOTOS_PER_RUN);
    state.counters["peak_queued_decode_MiB"] = double(zq::thumbnailerState().peakDecodeBytes) / (1024 * 1024);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_MiB"] = double(usage.ru_maxrss) / 1024;
    state.counters["input_MiB"] = double(bytes.size()) / (1024 * 1024);
}

// One rendition made on the calling thread, the work a decode job or an over-the-cap producer
// does: arguments embedded preview (0 or 1) and policy (0 thumbnail, 2 display).
void BM_MakeRendition(benchmark::State& state)
{
    Fixture& f = fixture();
    const Blob& file = state.range(0) ? f.withPreview : f.plain;
    const auto policy = static_cast<zq::PreviewPolicy>(state.range(1));
    for (auto _ : state) {
        auto made = zq::makeRenditionJpeg(file, policy, zq::RENDITION_QUALITY);
        if (!made)
            state.SkipWithError("nothing made");
        benchmark::DoNotOptimize(made);
    }
}

BENCHMARK(BM_MakeRendition)
    ->ArgNames({"embedded", "policy"})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The display path against its floor, side by side on the same camera-like file (24 megapixels,
// noise and detail, quality 92, no embedded preview): the thumbnail, display copy and histogram
// from one decode (zq::makeRenditionPair), and TurboJPEG alone decoding the same file at the same
// scale (full size: a DCT-scaled decode aliases, so the display path does not take one). Run the
// process on one core: `taskset -c 0 bench_thumbnailer --benchmark_filter='DisplayPath|DecodeAlone'`.
const Blob& cameraLikeFile()
{
    static const Blob file = zqtest::cameraLikeJpeg(6000, 4000, 92, 7, false);
    return file;
}

void BM_DisplayPath(benchmark::State& state)
{
    const Blob& file = cameraLikeFile();
    for (auto _ : state) {
        auto pair = zq::makeRenditionPair(file, zq::RENDITION_QUALITY);
        if (!pair || !pair->histogram)
            state.SkipWithError("nothing made");
        benchmark::DoNotOptimize(pair);
    }
    state.counters["file_MB"] = double(file.size()) / 1e6;
}
BENCHMARK(BM_DisplayPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAlone(benchmark::State& state)
{
    const Blob& file = cameraLikeFile();
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    tjDecompressHeader3(tj, file.data(), static_cast<unsigned long>(file.size()), &width, &height, &subsamp,
                        &colorspace);
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (auto _ : state) {
        if (tjDecompress2(tj, file.data(), static_cast<unsigned long>(file.size()), pixels.data(), width, 0, height,
                          TJPF_RGB, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(tj);
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Thumbnailer)
    ->ArgNames({"embedded", "cores"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace
