// Time to find and slice the embedded preview of a 25 MB raw-like TIFF and of a CR3, in memory
// and from the file (read, find, write the slice), for bench/compare_previews.sh. The fixtures
// go to $QUORIN_BENCH_FIXTURES when set (kept for the peer tool), else to a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/mapped_file.h"
#include "imaging/preview.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kRawTarget = 25u * 1024 * 1024;

struct Fixtures {
    std::unique_ptr<zqtest::TempDir> temp;
    std::filesystem::path dir;
    zqtest::Blob raw;
    zqtest::Blob cr3;
    std::filesystem::path rawPath;
    std::filesystem::path cr3Path;
};

const Fixtures& fixtures()
{
    static const Fixtures f = [] {
        Fixtures out;
        if (const char* d = std::getenv("QUORIN_BENCH_FIXTURES")) {
            out.dir = d;
            std::filesystem::create_directories(out.dir);
        } else {
            out.temp = std::make_unique<zqtest::TempDir>();
            out.dir = out.temp->path();
        }
        const zqtest::Blob display = zqtest::encodeJpeg(1620, 1080, {85, false, false});
        const zqtest::Blob full = zqtest::encodeJpeg(6048, 4024, {85, false, false});

        zqtest::RawSpec raw;
        raw.exif.endian = zq::Endian::Little;
        raw.exif.make = "NIKON CORPORATION";
        raw.exif.model = "NIKON D850";
        raw.rgbThumbWidth = 160;
        raw.rgbThumbHeight = 120;
        raw.subIfdJpegs = {full}; // a full-size JPEG beside the raw data, as NEF files carry
        raw.rawBytes = kRawTarget - full.size() - 160 * 120 * 3;
        out.raw = zqtest::buildTiffRaw(raw);

        zqtest::Cr3Spec cr3;
        zqtest::TiffBuilder t1(zq::Endian::Little);
        const int ifd = t1.ifd();
        t1.longs(ifd, 256, {6000});
        t1.longs(ifd, 257, {4000});
        t1.ascii(ifd, 271, "Canon");
        t1.ascii(ifd, 272, "Canon EOS R7");
        cr3.cmt1 = t1.build();
        cr3.thmb = zqtest::Cr3Picture{zqtest::encodeJpeg(160, 120), 160, 120};
        cr3.prvw = zqtest::Cr3Picture{display, 1620, 1080};
        zqtest::Cr3Track track;
        track.sample = full;
        zqtest::Cr3Track rawTrack;
        rawTrack.sample = zqtest::Blob(kRawTarget - full.size(), 0x5A);
        cr3.tracks = {track, rawTrack};
        out.cr3 = zqtest::buildCr3(cr3);

        out.rawPath = out.dir / "bench_raw.nef";
        out.cr3Path = out.dir / "bench.cr3";
        zqtest::writeFile(out.rawPath, out.raw);
        zqtest::writeFile(out.cr3Path, out.cr3);
        return out;
    }();
    return f;
}

// The images exiftool extracts: the raw's JpgFromRaw (our largest) and the CR3's PreviewImage
// (PRVW, our display choice).
constexpr zq::PreviewPolicy kRawPolicy = zq::PreviewPolicy::Full;
constexpr zq::PreviewPolicy kCr3Policy = zq::PreviewPolicy::Display;

zqtest::Blob readWhole(const std::filesystem::path& path)
{
    zqtest::Blob out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    out.resize(std::filesystem::file_size(path));
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

void findInMemory(benchmark::State& state, const zqtest::Blob& file, zq::PreviewPolicy policy)
{
    for (auto _ : state) {
        const zq::EmbeddedPreview p = zq::findEmbeddedPreview(file, policy);
        if (!p.found)
            state.SkipWithError("no preview");
        benchmark::DoNotOptimize(p.bytes.data());
    }
}

// What `exiftool -b -PreviewImage file > out` does: open the file, find, write the preview;
// `mapped` maps the file (only the pages read are touched), otherwise it is read whole.
void fromFile(benchmark::State& state, const std::filesystem::path& path, zq::PreviewPolicy policy, bool mapped)
{
    for (auto _ : state) {
        zq::MappedFile map;
        zqtest::Blob whole;
        zq::ByteView file;
        if (mapped) {
            map = zq::MappedFile::open(path.string());
            file = map.bytes();
        } else {
            whole = readWhole(path);
            file = whole;
        }
        const zq::EmbeddedPreview p = zq::findEmbeddedPreview(file, policy);
        FILE* out = std::fopen("/dev/null", "wb");
        if (!p.found || !out) {
            state.SkipWithError("no preview");
            if (out)
                std::fclose(out);
            break;
        }
        std::fwrite(p.bytes.data(), 1, p.bytes.size(), out);
        std::fclose(out);
    }
}

void BM_RawPreviewInMemory(benchmark::State& s)
{
    findInMemory(s, fixtures().raw, kRawPolicy);
}
void BM_Cr3PreviewInMemory(benchmark::State& s)
{
    findInMemory(s, fixtures().cr3, kCr3Policy);
}
void BM_RawPreviewFromFile(benchmark::State& s)
{
    fromFile(s, fixtures().rawPath, kRawPolicy, false);
}
void BM_Cr3PreviewFromFile(benchmark::State& s)
{
    fromFile(s, fixtures().cr3Path, kCr3Policy, false);
}
void BM_RawPreviewMapped(benchmark::State& s)
{
    fromFile(s, fixtures().rawPath, kRawPolicy, true);
}
void BM_Cr3PreviewMapped(benchmark::State& s)
{
    fromFile(s, fixtures().cr3Path, kCr3Policy, true);
}

BENCHMARK(BM_RawPreviewInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cr3PreviewInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPreviewFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cr3PreviewFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreviewMapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cr3PreviewMapped)->Unit(benchmark::kMicrosecond);

} // namespace
