// The Canon driver's traffic against the simulated Canon body: the transactions and bytes it sends
// to an idle body and around one RAW+JPEG capture, each transaction costing 2 ms on the body's
// virtual clock; and the buffered download of a 60 MB raw in 256 KiB pieces. Single-threaded.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/makers/canon_driver.h"
#include "ptp/ptp_context.h"
#include "support/sim_ptp_canon.h"
#include "support/sim_ptp_executor.h"

namespace {

namespace cc = zqtest::canoncode;

constexpr int64_t TRANSACTION_COST_NS = 2'000'000;
// The camera engine's wait between ticks when nothing is happening.
constexpr int64_t ENGINE_IDLE_WAIT_NS = 100'000'000;

// Container bytes on the wire: command, data phases and response, 12-byte headers each.
uint64_t wireBytes(const zqtest::SimLogEntry& e)
{
    uint64_t bytes = 12 + 4 * e.params.size() + 12 + 4 * e.result.params.size();
    if (e.dataOutBytes > 0)
        bytes += 12 + e.dataOutBytes;
    if (e.result.dataSent)
        bytes += 12 + e.result.dataBytes;
    return bytes;
}

struct Rig {
    zqtest::SimCanonBody canon;
    std::shared_ptr<zqtest::SimPtpCamera> camera;
    std::unique_ptr<zqtest::SimPtpExecutor> executor;
    std::unique_ptr<zq::CameraPtpDriver> ptp;
    zqtest::VirtualClock* clock = nullptr;

    explicit Rig(std::vector<zqtest::SimCanonEntry> format)
    {
        // No profile files: the body keeps the destination the bench gives it.
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{});
        zq::ptpOpen();
        canon.setImageFormat(std::move(format));
        camera = std::make_shared<zqtest::SimPtpCamera>(canon.personality());
        canon.attach(*camera);
        clock = static_cast<zqtest::VirtualClock*>(&camera->clock());
        executor = std::make_unique<zqtest::SimPtpExecutor>(camera);
        ptp = std::make_unique<zq::CameraPtpDriver>(*executor);
        ptp->setDriverFactory([this](std::unique_ptr<zq::PtpDevice> d) {
            auto driver = std::make_unique<zq::PtpCanonDriver>(std::move(d));
            zq::PtpCanonClock c = zq::canonSystemClock();
            c.steadyNs = [this] { return clock->nowNs(); };
            c.sleepNs = [this](int64_t ns) { clock->waitNs(ns); };
            driver->setClock(std::move(c));
            return driver;
        });
        ptp->connect();
        camera->inject(zqtest::SimFault::delay(0, TRANSACTION_COST_NS, -1));
    }
    ~Rig()
    {
        ptp->disconnect();
        ptp.reset();
        zq::ptpClose();
        zq::ptpOverrideDataDirs(std::nullopt);
    }
};

struct Traffic {
    uint64_t transactions = 0;
    uint64_t bytes = 0;
};

Traffic trafficSince(const zqtest::SimPtpCamera& camera, size_t mark)
{
    Traffic t;
    const auto log = camera.log();
    for (size_t i = mark; i < log.size(); ++i) {
        ++t.transactions;
        t.bytes += wireBytes(log[i]);
    }
    return t;
}

// One virtual minute of an idle body polled at the engine's idle pace.
void BM_CanonIdle(benchmark::State& state)
{
    Rig rig({{cc::TypeJpeg, 0, 3}});
    Traffic total;
    int64_t virtualNs = 0;
    for (auto _ : state) {
        const size_t mark = rig.camera->log().size();
        const int64_t start = rig.clock->nowNs();
        while (rig.clock->nowNs() - start < 60'000'000'000) {
            benchmark::DoNotOptimize(rig.ptp->tick(rig.clock->nowNs()));
            rig.clock->waitNs(ENGINE_IDLE_WAIT_NS);
        }
        const Traffic t = trafficSince(*rig.camera, mark);
        total.transactions += t.transactions;
        total.bytes += t.bytes;
        virtualNs += rig.clock->nowNs() - start;
    }
    const double seconds = double(virtualNs) / 1e9;
    state.counters["tx_per_s"] = double(total.transactions) / seconds;
    state.counters["wire_bytes_per_s"] = double(total.bytes) / seconds;
    state.counters["busy_share"] = double(total.transactions) * double(TRANSACTION_COST_NS) / double(virtualNs);
}
BENCHMARK(BM_CanonIdle)->Unit(benchmark::kMillisecond);

// One RAW+JPEG shot to the computer: the release, the polls that find both files, their downloads
// and releases. Virtual time is the transactions' cost and the driver's own waits.
void BM_CanonCapture(benchmark::State& state)
{
    Rig rig({{cc::TypeRaw, 0, 4}, {cc::TypeJpeg, 0, 3}});
    rig.canon.setDestination(cc::DestHost);
    rig.canon.setShotContent(cc::FmtCr3, zqtest::SimContent::generated(30u << 20));
    rig.canon.setShotContent(0x3801, zqtest::SimContent::generated(8u << 20));
    Traffic total;
    int64_t virtualNs = 0;
    uint64_t shots = 0;
    for (auto _ : state) {
        const size_t mark = rig.camera->log().size();
        const int64_t start = rig.clock->nowNs();
        rig.ptp->capture(++shots);
        std::vector<uint32_t> handles;
        while (handles.size() < 2 && rig.clock->nowNs() - start < 10'000'000'000) {
            for (const zq::CameraDriverEvent& e : rig.ptp->tick(rig.clock->nowNs()))
                if (e.kind == zq::CameraDriverEventKind::ObjectAdded)
                    handles.push_back(e.handle);
        }
        for (uint32_t h : handles) {
            auto object = rig.ptp->downloadObject(h);
            if (!object)
                state.SkipWithError("download failed");
            benchmark::DoNotOptimize(object);
        }
        const Traffic t = trafficSince(*rig.camera, mark);
        total.transactions += t.transactions;
        total.bytes += t.bytes;
        virtualNs += rig.clock->nowNs() - start;
    }
    const double seconds = double(virtualNs) / 1e9;
    state.counters["tx_per_shot"] = double(total.transactions) / double(shots);
    state.counters["tx_per_s"] = double(total.transactions) / seconds;
    state.counters["wire_bytes_per_s"] = double(total.bytes) / seconds;
    state.counters["tx_cost_ms_per_shot"] = double(total.transactions) * 2.0 / double(shots);
}
BENCHMARK(BM_CanonCapture)->Unit(benchmark::kMillisecond);

// A 60 MB raw waiting in the buffer, read in 256 KiB pieces and released; wall-clock throughput
// of the driver, the session and the simulated body (no transaction cost).
void BM_CanonBufferedDownload60MB(benchmark::State& state)
{
    Rig rig({{cc::TypeRaw, 0, 4}});
    rig.camera->clearFaults();
    constexpr uint32_t BYTES = 60u << 20;
    std::vector<uint8_t> content(BYTES);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131);
    const zqtest::SimContent held = zqtest::SimContent::held(std::move(content));
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t handle = rig.canon.leaveInBuffer(cc::FmtCr3, held);
        zqtest::ByteWriter w(zq::Endian::Little);
        w.u32(handle).u16(cc::FmtCr3).u16(0).u32(0).u32(BYTES);
        rig.canon.queueRecord(cc::EvRequestObjectTransfer, w.take());
        rig.ptp->tick(rig.clock->nowNs());
        state.ResumeTiming();
        auto object = rig.ptp->downloadObject(handle);
        if (!object || object->data.size() != BYTES)
            state.SkipWithError("download failed");
        benchmark::DoNotOptimize(object);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BYTES));
    state.counters["pieces"] = double((BYTES + zq::PtpCanonDriver::PIECE_BYTES - 1) / zq::PtpCanonDriver::PIECE_BYTES);
}
BENCHMARK(BM_CanonBufferedDownload60MB)->Unit(benchmark::kMillisecond);

} // namespace
