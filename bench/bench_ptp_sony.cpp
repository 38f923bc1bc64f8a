// What the Sony driver reads from a body: data-phase bytes per tick of an idle body sent to the
// computer (its object count read through the all-properties dataset, or through one targeted
// record when the profile's trait says so), and per tick during a RAW+JPEG capture with its
// downloads. The simulated body holds 200 extra properties so that its all-properties dataset is
// of a real body's order. Single-threaded, in virtual time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/makers/sony_driver.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_sony.h"

namespace {

namespace sc = zqtest::sonycode;

// The engine's tick cadence: idle, and while a request is pending.
constexpr int64_t IDLE_TICK_NS = 100'000'000;
constexpr int64_t BUSY_TICK_NS = 5'000'000;

// A profile folder of the standard layer's name and a Sony layer with the driver's codes.
class Profiles {
public:
    explicit Profiles(bool targeted)
    {
        m_dir = std::filesystem::temp_directory_path() / ("bench_ptp_sony_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "sony");
        std::ofstream(m_dir / "standard.toml") << "name = \"standard\"\n";
        std::ofstream sony(m_dir / "sony" / "sony.toml");
        sony << "name = \"sony\"\nmatch = { vendorExtensionId = 17 }\n";
        if (targeted)
            sony << "traits = [\"sony-targeted-prop-read\"]\n";
        sony << "[[property]]\ncode = 0xD222\nvalues = [ { value = 1, storageMode = \"host\" } ]\n"
             << "[[property]]\ncode = 0xD253\nvalues = [ { value = 3, format = \"raw-jpeg\" } ]\n";
        sony.close();
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(m_dir.string()), zq::String(), zq::String()});
        zq::ptpOpen();
    }
    ~Profiles()
    {
        zq::ptpClose();
        zq::ptpOverrideDataDirs(std::nullopt);
        std::filesystem::remove_all(m_dir);
    }

private:
    std::filesystem::path m_dir;
};

struct SonyRig {
    std::shared_ptr<zqtest::SimSonyState> state = std::make_shared<zqtest::SimSonyState>();
    std::shared_ptr<zqtest::SimPtpCamera> body;
    std::unique_ptr<zqtest::SimPtpExecutor> executor;
    std::unique_ptr<zq::CameraPtpDriver> ptp;

    SonyRig()
    {
        for (uint16_t i = 0; i < 200; ++i)
            state->setProp({static_cast<uint16_t>(0xD300 + i),
                            0x0004,
                            true,
                            1,
                            {1, 2, 3, 4, 5, 6, 7, 8},
                            {1, 2, 3, 4, 5, 6, 7, 8}});
        body = std::make_shared<zqtest::SimPtpCamera>(zqtest::sonyBody(state));
        executor = std::make_unique<zqtest::SimPtpExecutor>(body);
        ptp = std::make_unique<zq::CameraPtpDriver>(*executor);
        ptp->connect();
        ptp->applySetting(1, 10, zq::SettingTarget{zq::String("host"), std::nullopt});
        ptp->driver()->takeEvents();
    }

    uint64_t bytesRead() const
    {
        uint64_t n = 0;
        for (const zqtest::SimLogEntry& e : body->log())
            n += e.result.dataBytes;
        return n;
    }
};

void BM_SonyIdleTick(benchmark::State& state)
{
    Profiles profiles(state.range(0) != 0);
    SonyRig rig;
    const uint64_t before = rig.bytesRead();
    int64_t now = 0;
    for (auto _ : state) {
        now += IDLE_TICK_NS;
        benchmark::DoNotOptimize(rig.ptp->tick(now));
    }
    const double perTick = double(rig.bytesRead() - before) / double(state.iterations());
    state.counters["bytes_per_tick"] = perTick;
    state.counters["bytes_per_s_idle"] = perTick * 1e9 / double(IDLE_TICK_NS);
    rig.ptp->disconnect();
}
BENCHMARK(BM_SonyIdleTick)->ArgName("trait")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Whole captures: the two-second press at the engine's busy cadence, with the shot's RAW and JPEG
// downloaded as they are announced.
void BM_SonyCapture(benchmark::State& state)
{
    Profiles profiles(state.range(0) != 0);
    SonyRig rig;
    const uint64_t before = rig.bytesRead();
    int64_t now = 0;
    uint64_t ticks = 0;
    uint64_t request = 100;
    uint64_t files = 0;
    for (auto _ : state) {
        rig.ptp->capture(++request);
        for (bool done = false; !done;) {
            now += BUSY_TICK_NS;
            ++ticks;
            for (const zq::CameraDriverEvent& e : rig.ptp->tick(now)) {
                if (e.kind == zq::CameraDriverEventKind::ObjectAdded)
                    files += rig.ptp->downloadObject(e.handle).has_value();
                done |= e.kind == zq::CameraDriverEventKind::RequestFinished && e.id == request;
            }
        }
    }
    const uint64_t bytes = rig.bytesRead() - before;
    state.counters["bytes_per_tick"] = double(bytes) / double(ticks);
    state.counters["bytes_per_s"] = double(bytes) * 1e9 / (double(ticks) * double(BUSY_TICK_NS));
    state.counters["files_per_capture"] = double(files) / double(state.iterations());
    rig.ptp->disconnect();
}
BENCHMARK(BM_SonyCapture)->ArgName("trait")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
