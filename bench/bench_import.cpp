// Import throughput: scanning a folder of 10,000 camera JPEGs (first scan and a repeat scan of
// unchanged files), and importing a 2 GB folder of 25 MB files next to `cp -r` (and `cp -r` plus
// `sync`, of everything or of the copied files only, since the import makes every original
// durable) of the same folder in the same run.
// ZQ_BENCH_DIR picks the scratch folder (default: the system temporary folder). The import also
// gives the time from each original written to its photo recorded (and PhotoAdded posted).
// What each side includes: the import is importRunSource from its first read to its last photo
// recorded (read, hash, write, group syncs, rows, renditions queued but not waited for: the
// thumbnailer goes on afterwards, and these files' pictures are small); the copies are the whole
// `cp` (and `sync`) processes. The source folder is on the disk before either is timed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/buffer_pool.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "import/import_store.h"
#include "import/import_worker.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "zqlib.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch()
{
    const char* dir = std::getenv("ZQ_BENCH_DIR");
    return fs::path(dir ? dir : fs::temp_directory_path().string()) / "zq_bench_import";
}

void writeBlob(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> cameraJpeg(int index, size_t padTo)
{
    zqtest::ExifSpec spec;
    spec.bodySerial = "BENCH1";
    char date[32];
    std::snprintf(date, sizeof date, "2024:05:%02d %02d:%02d:%02d", 1 + index / 86400 % 28, index / 3600 % 24,
                  index / 60 % 60, index % 60);
    spec.dateTimeOriginal = date;
    spec.thumbnail = zqtest::encodeJpeg(160, 120);
    std::vector<uint8_t> jpeg = zqtest::buildCameraJpeg(spec, zqtest::encodeJpeg(64, 48));
    if (jpeg.size() < padTo)
        jpeg.resize(padTo, 0);
    return jpeg;
}

// One opened core on a fresh library for the whole binary.
struct OpenCore {
    fs::path root = scratch();
    std::string data = (root / "library").string();
    std::string photos = (root / "photos").string();
    OpenCore()
    {
        fs::remove_all(root);
        fs::create_directories(data);
        ZqOptions options{};
        options.appName = "QuorinBench";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        if (!zqOpen(&options))
            std::abort();
    }
    ~OpenCore()
    {
        zqClose();
        fs::remove_all(root);
    }
};

OpenCore& core()
{
    static OpenCore c;
    return c;
}

fs::path scanFolder()
{
    const fs::path folder = core().root / "scan";
    if (!fs::exists(folder)) {
        for (int i = 0; i < 10000; ++i) {
            const fs::path sub = folder / "DCIM" / (std::to_string(100 + i / 1000) + "BENCH");
            fs::create_directories(sub);
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            writeBlob(sub / name, cameraJpeg(i, 0));
        }
    }
    return folder;
}

void BM_ScanFirst(benchmark::State& state)
{
    const zq::String source(scanFolder().string());
    for (auto _ : state) {
        state.PauseTiming();
        zq::dbImportSourceDelete(source);
        state.ResumeTiming();
        zq::importScanSource(source, true);
    }
    state.counters["files"] = double(zq::dbImportObjects(source).size());
}
BENCHMARK(BM_ScanFirst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScanRepeat(benchmark::State& state)
{
    const zq::String source(scanFolder().string());
    zq::importScanSource(source, true);
    for (auto _ : state)
        zq::importScanSource(source, true);
    state.counters["files"] = double(zq::dbImportObjects(source).size());
}
BENCHMARK(BM_ScanRepeat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// fsync of every file in the folder and of the folder itself.
void syncFolderFiles(const fs::path& folder)
{
    std::vector<fs::path> paths{folder};
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path());
    for (const fs::path& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
    }
}

constexpr int kBigFiles = 80;
constexpr size_t kBigSize = 25u << 20;

fs::path bigFolder()
{
    const fs::path folder = core().root / "big";
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
        for (int i = 0; i < kBigFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            writeBlob(folder / name, cameraJpeg(i, kBigSize));
        }
        // On the disk before anything is timed: otherwise the first side measured also pays for
        // writing back the source folder.
        syncFolderFiles(folder);
    }
    return folder;
}

// `pooled:0` keeps no buffer between files (each file read into fresh memory, as before the run's
// buffers were reused), `pooled:1` as the import runs.
void BM_ImportFolder(benchmark::State& state)
{
    zq::setBufferPoolsKeepNothingForBench(state.range(0) == 0);
    const zq::String source(bigFolder().string());
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec; // the thumbnailer may still be writing the last round's copies
        fs::remove_all(core().photos, ec);
        zq::importScanSource(source, false);
        // A fresh library each round: the previous round's photos would match.
        for (const zq::ImportObjectRow& row : zq::dbImportObjects(source))
            zq::dbImportDiscardPhoto(row.photoUuid);
        zq::importScanSource(source, false);
        state.ResumeTiming();
        zq::importRunSource(source, {}, false, "", false);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigFiles * int64_t(kBigSize));
    // From each original's last write to its photo row (PhotoAdded is posted with the row): the
    // time a photographer waits for a photo whose file is already written, here for its group.
    std::vector<double> waits;
    int imported = 0;
    for (const zq::ImportObjectRow& row : zq::dbImportObjects(source)) {
        imported += row.state.view() == "imported";
        const std::optional<zq::PhotoRow> photo = zq::dbPhotoGet(row.photoUuid);
        const std::optional<std::vector<zq::RenditionRow>> files = zq::dbRenditionsOfPhotoTry(row.photoUuid);
        if (!photo || !files || files->empty())
            continue;
        struct stat st {};
        if (::stat(files->front().path.c_str(), &st) != 0)
            continue;
        const double written = double(st.st_mtim.tv_sec) * 1e6 + double(st.st_mtim.tv_nsec) / 1e3;
        waits.push_back((double(photo->recordedAt) - written) / 1000.0);
    }
    state.counters["imported"] = imported; // of the last round; anything below 80 is a fault
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["written_to_added_p50_ms"] = waits[waits.size() / 2];
        state.counters["written_to_added_max_ms"] = waits.back();
    }
    zq::setBufferPoolsKeepNothingForBench(false);
}
BENCHMARK(BM_ImportFolder)
    ->ArgName("pooled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

enum class CopySync { None, System, Files };

void runCopy(benchmark::State& state, CopySync sync)
{
    const fs::path from = bigFolder();
    const fs::path to = core().root / "copy";
    std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    if (sync == CopySync::System)
        command += " && sync";
    else if (sync == CopySync::Files) // fsync of each copied file and of the folder, nothing else
        command += " && sync '" + to.string() + "'/* '" + to.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(to);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    fs::remove_all(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigFiles * int64_t(kBigSize));
}

void BM_CpFolder(benchmark::State& state)
{
    runCopy(state, CopySync::None);
}
BENCHMARK(BM_CpFolder)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// `sync` flushes every file system and every other program's writes too; on a shared machine the
// next one, which syncs only the copied files, is the like-for-like figure.
void BM_CpFolderThenSync(benchmark::State& state)
{
    runCopy(state, CopySync::System);
}
BENCHMARK(BM_CpFolderThenSync)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CpFolderThenSyncFiles(benchmark::State& state)
{
    runCopy(state, CopySync::Files);
}
BENCHMARK(BM_CpFolderThenSyncFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
