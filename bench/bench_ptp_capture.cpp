// A 50 MB photo from the simulated PTP body through the device, the camera driver adapter and the
// camera engine to the stored original: from sending Capture until the photo's first
// RenditionMade (its stored original), with the process's peak memory above its level before, in
// whole copies of the object. The core's threads run as in the application; the bench thread waits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "api/request_builders.h"
#include "bench_support.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_executor.h"
#include "transport/transport_context.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// One simulated body, reported once, opened through the entry a USB backend uses.
class OneBodyBackend final : public zq::TransportBackend {
public:
    explicit OneBodyBackend(std::shared_ptr<zqtest::SimPtpCamera> body) : m_body(std::move(body)) {}
    void poll(zq::TransportBackendSink& sink) override
    {
        if (!m_reported) {
            m_reported = true;
            sink.deviceArrived(1);
        }
    }
    std::unique_ptr<zq::TransportDeviceHandler> open(uint64_t) override
    {
        return zq::openPtpCamera(std::make_unique<zqtest::SimPtpExecutor>(m_body));
    }
    zq::BackendRequestResult handleRequest(const uint8_t*, size_t) override { return {}; }

private:
    std::shared_ptr<zqtest::SimPtpCamera> m_body;
    bool m_reported = false;
};

using Timeline = zqbench::RenditionTimeline;
using zqbench::statusKb;

void BM_CaptureToStoredFile(benchmark::State& state)
{
    const uint64_t bytes = uint64_t(state.range(0)) << 20;
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorin_bench_ptp_{}", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "library");
    const std::string library = (dir / "library").string();
    const std::string photos = (dir / "photos").string();

    auto body = std::make_shared<zqtest::SimPtpCamera>();
    zqtest::SimObject shot;
    shot.storageId = 0x00010001;
    shot.filename = u"DSC_0001.NEF";
    shot.format = 0x3000;
    std::vector<uint8_t> content(bytes);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131);
    shot.content = zqtest::SimContent::held(std::move(content));
    body->setCaptureTemplate(shot);

    Timeline timeline;
    ZqOptions options{};
    options.appName = "Quorin";
    options.dataDir = library.c_str();
    options.photoDir = photos.c_str();
    options.eventFn = &Timeline::callback;
    options.eventUser = &timeline;
    options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
    zq::ptpOverrideDataDirs(zq::PtpDataDirs{});
    zq::transportAddBackend(std::make_unique<OneBodyBackend>(body));
    if (!zqOpen(&options)) {
        state.SkipWithError("zqOpen failed");
        return;
    }
    {
        std::unique_lock lock(timeline.mutex);
        if (!timeline.cv.wait_for(lock, std::chrono::seconds(60), [&] { return timeline.opened; }))
            state.SkipWithError("the simulated body did not open");
    }

    double peakCopies = 0;
    for (auto _ : state) {
        const long before = statusKb("VmRSS");
        zqbench::resetPeak();
        Clock::time_point sent;
        {
            std::lock_guard lock(timeline.mutex);
            timeline.renditions = 0;
            sent = Clock::now();
        }
        zq::sendCapture(1);
        std::unique_lock lock(timeline.mutex);
        if (!timeline.cv.wait_for(lock, std::chrono::seconds(120), [&] { return timeline.renditions >= 1; })) {
            state.SkipWithError("the photo was not stored within two minutes");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(timeline.rendition - sent).count());
        peakCopies = std::max(peakCopies, double(statusKb("VmHWM") - before) * 1024.0 / double(bytes));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["peak_copies"] = peakCopies;
    zqClose();
    zq::ptpOverrideDataDirs(std::nullopt);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CaptureToStoredFile)
    ->ArgName("MB")
    ->Arg(50)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
