// The renditions side of bench/compare_renditions.sh, as a whole process:
//
//   renditions_run make <folder> <count>   writes <count> different camera-like JPEGs (24 megapixels,
//                                          noise and detail, quality 92, no embedded preview)
//   renditions_run run <folder> <scratch>  opens the core on a library in <scratch>, records a photo
//                                          for every file of <folder>, reads each file from disk
//                                          (into reused buffers, as an import does) and queues its
//                                          thumbnail, display copy and histogram, and times that
//                                          backlog; then half of it again with a capture (a camera
//                                          JPEG with its Exif thumbnail) every half second beside
//                                          it. Prints the backlog's photos per second and the
//                                          captures' time to their thumbnail.
//   renditions_run decode <folder>         the floor: TurboJPEG alone decoding every file at full size
//                                          (read from disk), one thread per core of the process.
// Main thread only, besides the core's own threads.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/buffer_pool.h"
#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "storage/photo_file_io.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "support/camera_jpeg.h"
#include "zqlib.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int make(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                const fs::path path = folder / ("IMG_" + std::to_string(1000 + i) + ".JPG");
                if (fs::exists(path))
                    continue;
                const auto jpeg = zqtest::cameraLikeJpeg(6000, 4000, 92, uint32_t(i + 1), false);
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return 0;
}

// A photo whose original is the file where it lies (renditions are kept only for photos with one).
zq::PhotoRow recordPhoto(const zq::String& camera, const fs::path& file, const zq::Bytes& bytes)
{
    zq::PhotoRow row;
    row.cameraUuid = camera;
    row.cameraFilename = "IMG.JPG";
    const zq::PhotoRow photo = zq::dbPhotoRecord(row).value_or(zq::PhotoRow());
    zq::StoredPhotoFile stored;
    stored.photoUuid = photo.uuid;
    stored.seqnum = photo.seqnum;
    stored.cameraUuid = camera;
    stored.cameraFilename = "IMG.JPG";
    stored.bytes = bytes;
    stored.format = 1;
    stored.existingPath = zq::String(file.string());
    zq::storePhotoFile(stored, zq::storageRoot(), 0);
    return photo;
}

// Read as an import reads its files: into buffers reused from file to file, each back in the pool
// once the thumbnailer is done with it, instead of fresh memory for every file.
std::optional<zq::Bytes> readPooled(zq::BufferPool& pool, const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::vector<uint8_t> buffer;
    bool whole = ::fstat(fd, &st) == 0;
    if (whole) {
        buffer = pool.take(size_t(st.st_size));
        buffer.resize(size_t(st.st_size));
        for (size_t got = 0; whole && got < buffer.size();) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            whole = n > 0;
            got += whole ? size_t(n) : 0;
        }
    }
    ::close(fd);
    if (!whole)
        return std::nullopt;
    return pool.share(std::move(buffer));
}

bool hasThumbnail(const zq::String& photo)
{
    for (const zq::RenditionRow& row : zq::dbRenditionsOfPhotoTry(photo).value_or(std::vector<zq::RenditionRow>{})) {
        if (row.kind.view() == zq::RENDITION_THUMBNAIL)
            return true;
    }
    return false;
}

int run(const fs::path& folder, const fs::path& scratch)
{
    fs::remove_all(scratch);
    fs::create_directories(scratch / "library");
    const std::string data = (scratch / "library").string();
    const std::string photos = (scratch / "photos").string();
    if (!zqbench::openQuietCore(data, photos))
        return 1;
    const zq::String camera = zq::dbCameraUpsert({"", "Bench", "Body"}, "1").value_or(zq::String());
    const zq::String root = zq::storageRoot();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // Each photo read from disk and queued, as an import hands its files over.
    zq::BufferPool readBuffers(512u << 20, 10'000'000);
    const auto queueBacklog = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (const std::optional<zq::Bytes> bytes = readPooled(readBuffers, files[i]))
                zq::queueRenditions(recordPhoto(camera, files[i], *bytes), root, 0, *bytes);
        }
    };

    // Throughput: the backlog alone, as the floor decodes its files and nothing else.
    const Clock::time_point begin = Clock::now();
    queueBacklog(files.size());
    zq::thumbnailerWaitIdle(std::chrono::minutes(30));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double peakQueued = double(zq::thumbnailerState().peakDecodeBytes) / (1 << 20);

    // Then half the backlog again with a capture every half second beside it, each timed to its
    // thumbnail row.
    const size_t again = std::max<size_t>(1, files.size() / 2);
    const auto captureJpeg = zqtest::cameraLikeJpeg(6000, 4000, 92, 99, true);
    const zq::Bytes captureBytes{std::span<const uint8_t>(captureJpeg)};
    const fs::path captureFile = scratch / "capture.jpg";
    std::ofstream(captureFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(captureJpeg.data()), std::streamsize(captureJpeg.size()));
    std::atomic<bool> backlogDone{false};
    std::vector<double> captureMs;
    std::thread captures([&] {
        while (!backlogDone) {
            const zq::PhotoRow photo = recordPhoto(camera, captureFile, captureBytes);
            const Clock::time_point at = Clock::now();
            zq::queueRenditions(photo, root, 1, captureBytes, nullptr, true);
            while (!hasThumbnail(photo.uuid) && Clock::now() - at < std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            captureMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        zq::dbReleaseConnection();
    });
    queueBacklog(again);
    zq::thumbnailerWaitIdle(std::chrono::minutes(30));
    backlogDone = true;
    captures.join();
    zqClose();

    std::sort(captureMs.begin(), captureMs.end());
    const double p50 = captureMs.empty() ? 0 : captureMs[captureMs.size() / 2];
    std::printf("ours: %zu photos in %.2f s, %.2f photos/s (thumbnail, display copy, histogram); peak queued "
                "decode %.0f MiB\n",
                files.size(), seconds, double(files.size()) / seconds, peakQueued);
    std::printf("captures during a backlog of %zu: %zu, to their thumbnail p50 %.0f ms, max %.0f ms\n", again,
                captureMs.size(), p50, captureMs.empty() ? 0 : captureMs.back());
    fs::remove_all(scratch);
    return 0;
}

int decode(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? unsigned(CPU_COUNT(&set)) : 1u;
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, cores); ++t) {
        threads.emplace_back([&] {
            tjhandle tj = tjInitDecompress();
            std::vector<uint8_t> pixels;
            for (size_t i = next++; i < files.size(); i = next++) {
                const std::optional<zq::Bytes> bytes = zq::readFileBytes(zq::String(files[i].string()));
                int width = 0, height = 0, subsamp = 0, colorspace = 0;
                if (!bytes || tjDecompressHeader3(tj, bytes->data(), static_cast<unsigned long>(bytes->size()), &width,
                                                  &height, &subsamp, &colorspace) != 0) {
                    ++failed;
                    continue;
                }
                pixels.resize(size_t(width) * height * 3);
                if (tjDecompress2(tj, bytes->data(), static_cast<unsigned long>(bytes->size()), pixels.data(), width, 0,
                                  height, TJPF_RGB, 0) != 0)
                    ++failed;
            }
            tjDestroy(tj);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("TurboJPEG decode alone, full size, %u threads: %zu files in %.2f s, %.2f photos/s%s\n", cores,
                files.size(), seconds, double(files.size()) / seconds, failed ? " (some failed)" : "");
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4)
        return make(argv[2], std::stoi(argv[3]));
    if (mode == "run" && argc == 4)
        return run(argv[2], argv[3]);
    if (mode == "decode" && argc == 3)
        return decode(argv[2]);
    std::fprintf(stderr, "usage: renditions_run make <folder> <count> | run <folder> <scratch> | decode <folder>\n");
    return 2;
}
