// A whole-object download through PtpDevice (GetObjectInfo, GetObject, the guarded copy into the
// photo's bytes) from the simulated body over its PtpExecutor, for objects of 5, 20 and 50 MB:
// throughput, and the process's peak memory above its level before the download, in whole copies
// of the object. Single-threaded.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "camera/ptp/device/ptp_device.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_executor.h"

namespace {

using zqbench::resetPeak;
using zqbench::statusKb;

void BM_DownloadWhole(benchmark::State& state)
{
    const uint64_t bytes = uint64_t(state.range(0)) << 20;
    zq::ptpOverrideDataDirs(zq::PtpDataDirs{});
    zq::ptpOpen();
    auto camera = std::make_shared<zqtest::SimPtpCamera>();
    zqtest::SimObject object;
    object.handle = 1;
    object.filename = u"DSC_0001.NEF";
    object.format = 0x3000;
    // Held bytes, so that the body's making of content is not timed; they sit in the baseline.
    std::vector<uint8_t> content(bytes);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131);
    object.content = zqtest::SimContent::held(std::move(content));
    camera->addObject(object);
    zqtest::SimPtpExecutor executor(camera);
    zq::PtpDevice device(executor);
    device.open();

    double peakCopies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = statusKb("VmRSS");
        resetPeak();
        state.ResumeTiming();
        auto got = device.downloadWhole(1);
        benchmark::DoNotOptimize(got);
        state.PauseTiming();
        const long peak = statusKb("VmHWM");
        peakCopies = std::max(peakCopies, double(peak - before) * 1024.0 / double(bytes));
        if (!got || got->data.size() != bytes)
            state.SkipWithError("download failed");
        got.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["peak_copies"] = peakCopies;
    device.close();
    zq::ptpClose();
    zq::ptpOverrideDataDirs(std::nullopt);
}
BENCHMARK(BM_DownloadWhole)->ArgName("MB")->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
