// The Sigma driver over the simulated Sigma body through its PtpExecutor: transactions per second
// while the driver polls an idle body and while it tracks frames waiting for the computer, and the
// throughput of a file read in 8 MiB chunks. Single-threaded.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/makers/sigma_driver.h"
#include "camera/ptp/makers/sigma_operations.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_sigma.h"

namespace {

using zqtest::SimSigmaBody;

// A connected Sigma driver over a fresh simulated body, with the profiles open for its life.
struct SigmaBench {
    std::shared_ptr<SimSigmaBody> body = std::make_shared<SimSigmaBody>();
    std::shared_ptr<zqtest::SimPtpCamera> camera;
    std::unique_ptr<zqtest::SimPtpExecutor> executor;
    std::unique_ptr<zq::CameraPtpDriver> ptp;

    SigmaBench()
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{});
        zq::ptpOpen();
        camera = std::make_shared<zqtest::SimPtpCamera>(SimSigmaBody::personality(body));
        executor = std::make_unique<zqtest::SimPtpExecutor>(camera);
        ptp = std::make_unique<zq::CameraPtpDriver>(*executor);
        ptp->connect();
    }
    ~SigmaBench()
    {
        ptp.reset();
        zq::ptpClose();
        zq::ptpOverrideDataDirs(std::nullopt);
    }
    zq::PtpSigmaDriver& driver() { return static_cast<zq::PtpSigmaDriver&>(*ptp->driver()); }
};

// Every tick a second apart polls; the body's transaction count says what one poll costs.
void pollLoop(benchmark::State& state, SigmaBench& b)
{
    int64_t now = 0;
    const size_t before = b.camera->log().size();
    for (auto _ : state) {
        now += 1'000'000'000;
        benchmark::DoNotOptimize(b.ptp->tick(now));
    }
    const double transactions = double(b.camera->log().size() - before);
    state.counters["transactions/s"] = benchmark::Counter(transactions, benchmark::Counter::kIsRate);
    state.counters["per_poll"] = transactions / double(state.iterations());
}

void BM_SigmaPollIdle(benchmark::State& state)
{
    SigmaBench b;
    pollLoop(state, b);
}
BENCHMARK(BM_SigmaPollIdle)->Unit(benchmark::kMicrosecond);

// Frames ready for the computer whose files are listed but not yet fetched: each poll reads the
// status, each frame's CaptStatus and the listing.
void BM_SigmaPollTracking(benchmark::State& state)
{
    SigmaBench b;
    for (int i = 0; i < state.range(0); ++i)
        b.body->addFrame(zqtest::SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(i + 1, 16)});
    b.ptp->tick(0);
    b.ptp->driver()->takeEvents();
    pollLoop(state, b);
}
BENCHMARK(BM_SigmaPollTracking)->ArgName("frames")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// One file read by address in 8 MiB chunks into the photo's bytes.
void BM_SigmaDownload(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) << 20;
    SigmaBench b;
    zqtest::SimSigmaFile file;
    file.name = "SDIM0001.DNG";
    file.extension = "DNG";
    file.content.resize(bytes);
    for (size_t i = 0; i < bytes; ++i)
        file.content[i] = static_cast<uint8_t>(i * 131);
    for (auto _ : state) {
        state.PauseTiming();
        const uint8_t id = b.body->addFrame(zqtest::SimSigmaFrame{5, 2, {}, {file}});
        b.driver().listFiles(2);
        const auto events = b.ptp->driver()->takeEvents();
        const uint32_t handle = events.empty() ? 0 : events.back().handle;
        state.ResumeTiming();
        auto got = b.driver().fetchObject(handle, {});
        benchmark::DoNotOptimize(got);
        state.PauseTiming();
        if (!got || got->data.size() != bytes)
            state.SkipWithError("download failed");
        got.reset();
        zq::sigmaClearImageDBSingle(b.ptp->device().session(), id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_SigmaDownload)->ArgName("MiB")->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
