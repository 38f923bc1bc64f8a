// A 50 MB photo from a simulated PTP body (the standard body sending it whole with GetObject, or a
// Canon body sending a buffered raw in 256 KiB pieces) through the camera driver and the camera
// engine to the stored original: from sending Capture until the photo's first RenditionMade (its
// stored original), with the process's peak memory above its level before, in whole copies of the
// object. The session's first capture runs before the timed ones and is reported on its own.
// Beside it, how much of the staged file was written when the last piece arrived, and what was
// left to do from then on against hashing and writing the same bytes alone: far less left than
// those take means they overlapped the download. The core's threads run as in the application;
// the bench thread waits (the executor notes the pieces on the device thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "api/request_builders.h"
#include "base/buffer_pool.h"
#include "base/hash.h"
#include "bench_support.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_canon.h"
#include "support/sim_ptp_executor.h"
#include "transport/transport_context.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;

using Timeline = zqbench::RenditionTimeline;

// The timeline with the moment the last piece of an object arrived from the body, and how much of
// the hidden staged download file was written by then.
struct CaptureTimeline : Timeline {
    Clock::time_point lastPiece{};
    uint64_t stagedAtLastPiece = 0;
};

// The bytes of the largest staged download file under the photo folder; 0 when there is none.
uint64_t stagedBytes(const std::filesystem::path& photos)
{
    uint64_t largest = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(photos, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().find("download") != std::string::npos)
            largest = std::max<uint64_t>(largest, it->file_size(ec));
    }
    return largest;
}

// The simulated executor, noting when each GetObject or GetPartialObject (the standard and the
// Canon piece alike) has brought its data, and the staged file's size at that moment.
class TimedExecutor final : public zqtest::SimPtpExecutor {
public:
    TimedExecutor(std::shared_ptr<zqtest::SimPtpCamera> body, CaptureTimeline& timeline, std::filesystem::path photos)
        : SimPtpExecutor(std::move(body)), m_timeline(timeline), m_photos(std::move(photos))
    {
    }
    std::optional<zq::PtpResponse> execute(uint32_t transactionId, const zq::PtpCommand& command) override
    {
        std::optional<zq::PtpResponse> response = SimPtpExecutor::execute(transactionId, command);
        if (command.code == zqtest::ptpcode::GetObject || command.code == zqtest::ptpcode::GetPartialObject) {
            const auto now = Clock::now();
            const uint64_t staged = stagedBytes(m_photos);
            std::lock_guard lock(m_timeline.mutex);
            m_timeline.lastPiece = now;
            m_timeline.stagedAtLastPiece = staged;
        }
        return response;
    }

private:
    CaptureTimeline& m_timeline;
    std::filesystem::path m_photos;
};

// One simulated body, reported once, opened through the entry a USB backend uses.
class OneBodyBackend final : public zq::TransportBackend {
public:
    OneBodyBackend(std::shared_ptr<zqtest::SimPtpCamera> body, CaptureTimeline& timeline, std::string photos)
        : m_body(std::move(body)), m_timeline(timeline), m_photos(std::move(photos))
    {
    }
    void poll(zq::TransportBackendSink& sink) override
    {
        if (!m_reported) {
            m_reported = true;
            sink.deviceArrived(1);
        }
    }
    std::unique_ptr<zq::TransportDeviceHandler> open(uint64_t) override
    {
        return zq::openPtpCamera(std::make_unique<TimedExecutor>(m_body, m_timeline, m_photos));
    }
    zq::BackendRequestResult handleRequest(const uint8_t*, size_t) override { return {}; }

private:
    std::shared_ptr<zqtest::SimPtpCamera> m_body;
    CaptureTimeline& m_timeline;
    std::string m_photos;
    bool m_reported = false;
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bytes hashed alone, the best of three.
double hashAloneMs(const std::vector<uint8_t>& bytes)
{
    double best = 1e12;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        zq::Sha256 hash;
        hash.update(bytes);
        benchmark::DoNotOptimize(hash.hexDigest());
        best = std::min(best, msSince(start));
    }
    return best;
}

// The bytes written to a new file in `folder` and synced, the best of three.
double writeAloneMs(const std::vector<uint8_t>& bytes, const std::filesystem::path& folder)
{
    double best = 1e12;
    const std::string path = (folder / "write-alone").string();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return 0;
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        best = std::min(best, msSince(start));
        std::filesystem::remove(path);
    }
    return best;
}

using zqbench::statusKb;

enum Body : int64_t { Standard = 0, Canon = 1 };

void BM_CaptureToStoredFile(benchmark::State& state)
{
    const auto kind = static_cast<Body>(state.range(0));
    const uint64_t bytes = uint64_t(state.range(1)) << 20;
    // 0: no download buffer kept between captures (each fresh, as before they were reused).
    zq::setBufferPoolsKeepNothingForBench(state.range(2) == 0);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorin_bench_ptp_{}", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "library");
    const std::string library = (dir / "library").string();
    const std::string photos = (dir / "photos").string();

    std::vector<uint8_t> content(bytes);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131);
    const double hashMs = hashAloneMs(content);
    const double writeMs = writeAloneMs(content, dir);

    zqtest::SimCanonBody canon;
    std::shared_ptr<zqtest::SimPtpCamera> body;
    if (kind == Canon) {
        // A raw alone, kept in the body's buffer for the computer.
        canon.setImageFormat({{zqtest::canoncode::TypeRaw, 0, 4}});
        canon.setRawFormat(zqtest::canoncode::FmtCr3);
        canon.setDestination(zqtest::canoncode::DestHost);
        canon.setShotContent(zqtest::canoncode::FmtCr3, zqtest::SimContent::held(std::move(content)));
        body = std::make_shared<zqtest::SimPtpCamera>(canon.personality());
        canon.attach(*body);
    } else {
        body = std::make_shared<zqtest::SimPtpCamera>();
        zqtest::SimObject shot;
        shot.storageId = 0x00010001;
        shot.filename = u"DSC_0001.NEF";
        shot.format = 0x3000;
        shot.content = zqtest::SimContent::held(std::move(content));
        body->setCaptureTemplate(shot);
    }

    CaptureTimeline timeline;
    ZqOptions options{};
    options.appName = "Quorin";
    options.dataDir = library.c_str();
    options.photoDir = photos.c_str();
    options.eventFn = &Timeline::callback;
    options.eventUser = &timeline;
    options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
    zq::ptpOverrideDataDirs(zq::PtpDataDirs{});
    zq::transportAddBackend(std::make_unique<OneBodyBackend>(body, timeline, photos));
    if (!zqOpen(&options)) {
        state.SkipWithError("zqOpen failed");
        return;
    }
    {
        std::unique_lock lock(timeline.mutex);
        if (!timeline.cv.wait_for(lock, std::chrono::seconds(60), [&] { return timeline.opened; }))
            state.SkipWithError("the simulated body did not open");
    }

    // One capture: from sending Capture until the stored original's RenditionMade; false when it
    // did not come.
    const auto capture = [&](Clock::time_point& sent, std::unique_lock<std::mutex>& lock) {
        {
            std::lock_guard reset(timeline.mutex);
            timeline.renditions = 0;
            sent = Clock::now();
        }
        zq::sendCapture(1);
        lock = std::unique_lock(timeline.mutex);
        return timeline.cv.wait_for(lock, std::chrono::seconds(120), [&] { return timeline.renditions >= 1; });
    };
    const auto copiesSince = [&](long before) { return double(statusKb("VmHWM") - before) * 1024.0 / double(bytes); };

    // The session's first capture, outside the figure: its download buffer is fresh whatever the
    // pools keep, so with reused buffers the timed captures below are the ones that reuse it.
    // Its time and memory are reported beside.
    double firstMs = 0;
    double peakCopies = 0;
    {
        const long before = statusKb("VmRSS");
        zqbench::resetPeak();
        Clock::time_point sent;
        std::unique_lock<std::mutex> lock;
        if (capture(sent, lock)) {
            firstMs = std::chrono::duration<double, std::milli>(timeline.rendition - sent).count();
            peakCopies = copiesSince(before);
        } else {
            state.SkipWithError("the first photo was not stored within two minutes"); // no timed loop
        }
    }
    double toLastPiece = 0;
    double afterLastPiece = 0;
    double writtenByLastPiece = 0;
    for (auto _ : state) {
        const long before = statusKb("VmRSS");
        zqbench::resetPeak();
        Clock::time_point sent;
        std::unique_lock<std::mutex> lock;
        if (!capture(sent, lock)) {
            state.SkipWithError("the photo was not stored within two minutes");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(timeline.rendition - sent).count());
        toLastPiece += std::chrono::duration<double, std::milli>(timeline.lastPiece - sent).count();
        afterLastPiece += std::chrono::duration<double, std::milli>(timeline.rendition - timeline.lastPiece).count();
        writtenByLastPiece += double(timeline.stagedAtLastPiece) / double(bytes);
        peakCopies = std::max(peakCopies, copiesSince(before));
    }
    const auto n = double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["peak_copies"] = peakCopies;
    state.counters["first_ms"] = firstMs;
    state.counters["to_last_piece_ms"] = toLastPiece / n;
    state.counters["after_last_piece_ms"] = afterLastPiece / n;
    state.counters["written_by_last_piece"] = writtenByLastPiece / n;
    state.counters["hash_alone_ms"] = hashMs;
    state.counters["write_alone_ms"] = writeMs;
    zqClose();
    zq::ptpOverrideDataDirs(std::nullopt);
    std::filesystem::remove_all(dir);
    zq::setBufferPoolsKeepNothingForBench(false);
}
BENCHMARK(BM_CaptureToStoredFile)
    ->ArgNames({"canon", "MB", "pooled"})
    ->Args({Standard, 50, 0})
    ->Args({Standard, 50, 1})
    ->Args({Canon, 50, 0})
    ->Args({Canon, 50, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
