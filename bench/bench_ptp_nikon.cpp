// PTP transactions per second between the Nikon driver and the simulated Nikon body when every
// transaction costs 2 ms of real time, as a USB round trip to a body does: ticks of an idle body
// in memory mode (one GetEvent each), and whole captures of a RAW+JPEG shot (trigger, readiness
// polls, the event list, two ObjectInfos, the downloads in pieces, the drops from memory).
// Single-threaded: the driver, the device and the body all run on the benchmark's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/platform.h"
#include "camera/camera_settings.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/makers/nikon_driver.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_nikon.h"

namespace {

constexpr int64_t TRANSACTION_COST_NS = 2'000'000;

// The body's clock in real time, so that its delay of each transaction is really waited.
class RealClock : public zqtest::SimClock {
public:
    int64_t nowNs() override { return zq::steadyNanos(); }
    void waitNs(int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

struct NikonBench {
    zqtest::SimNikonBody nikon = zqtest::nikonBody();
    std::shared_ptr<zqtest::SimPtpCamera> camera;
    std::unique_ptr<zqtest::SimPtpExecutor> executor;
    std::unique_ptr<zq::CameraPtpDriver> ptp;

    NikonBench()
    {
        zq::ptpOpen();
        for (zqtest::SimProperty& p : nikon.personality.extraProperties)
            if (p.code == zqtest::nikoncode::CompressionSetting)
                p.current = zqtest::SimValue::num(zqtest::nikoncode::NefJpegFine);
        camera = std::make_shared<zqtest::SimPtpCamera>(nikon.personality, std::make_shared<RealClock>());
        executor = std::make_unique<zqtest::SimPtpExecutor>(camera);
        ptp = std::make_unique<zq::CameraPtpDriver>(*executor);
        ptp->connect();
        zq::SettingTarget host;
        host.value = zq::String("host");
        ptp->applySetting(1, static_cast<uint16_t>(zq::SettingKindId::StorageMode), host);
        ptp->describeSettings();
        ptp->driver()->takeEvents();
        camera->inject(zqtest::SimFault::delay(0, TRANSACTION_COST_NS, -1));
    }
    ~NikonBench()
    {
        ptp->disconnect();
        ptp.reset();
        zq::ptpClose();
    }
    size_t transactions() const { return camera->log().size(); }
};

void BM_NikonIdleTicks(benchmark::State& state)
{
    NikonBench bench;
    const size_t before = bench.transactions();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.ptp->tick(zq::steadyNanos()));
    state.counters["transactions_per_s"] =
        benchmark::Counter(double(bench.transactions() - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NikonIdleTicks)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration: a capture whose body is busy for two readiness polls, ticked until both files are
// downloaded: with no pause between ticks, or paced as the camera engine paces them (a tick 5 ms
// after one that saw no object while a request is open, at once after one that did).
void BM_NikonCaptureRawJpeg(benchmark::State& state)
{
    const auto pace = std::chrono::milliseconds(state.range(0));
    NikonBench bench;
    {
        std::lock_guard lock(bench.nikon.state->mutex);
        bench.nikon.state->busyPolls = 2;
    }
    const size_t before = bench.transactions();
    uint64_t request = 100;
    for (auto _ : state) {
        bench.ptp->capture(++request);
        size_t files = 0;
        bool finished = false;
        for (int ticks = 0; ticks < 10'000 && (files < 2 || !finished); ++ticks) {
            bool objectSeen = false;
            for (const zq::CameraDriverEvent& e : bench.ptp->tick(zq::steadyNanos())) {
                if (e.kind == zq::CameraDriverEventKind::RequestFinished && e.id == request)
                    finished = true;
                if (e.kind != zq::CameraDriverEventKind::ObjectAdded)
                    continue;
                objectSeen = true;
                if (bench.ptp->downloadObject(e.handle))
                    ++files;
            }
            if (!objectSeen && pace.count() > 0)
                std::this_thread::sleep_for(pace);
        }
        if (files < 2 || !finished)
            state.SkipWithError("the capture did not arrive");
    }
    state.counters["transactions_per_s"] =
        benchmark::Counter(double(bench.transactions() - before), benchmark::Counter::kIsRate);
    state.counters["transactions_per_capture"] =
        double(bench.transactions() - before) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_NikonCaptureRawJpeg)
    ->ArgName("pace_ms")
    ->Arg(0)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace
