// A 200 MB GetObject through the USB executor, its PTP port and the session, from a device that
// costs nothing: it holds no object and answers each bulk read with the next bytes of a pattern,
// so the figure is our software path alone. Throughput, and the peak resident memory above the
// level before the download in whole copies of the object. Single-threaded.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstring>
#include <fstream>
#include <string>

#include "base/buffer_pool.h"
#include "camera/ptp/device/ptp_download.h"
#include "ptp/ptp_session.h"
#include "usb/usb_executor.h"

namespace {

using zqbench::resetPeak;
using zqbench::statusKb;

void put32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4); // little-endian host
}

// Answers every command with a data phase of `size` bytes (for data-in commands) and OK.
class FreeDevice final : public zq::UsbDeviceHandle {
public:
    explicit FreeDevice(uint32_t size, uint16_t packet) : m_size(size)
    {
        m_itf.bulkIn = 0x81;
        m_itf.bulkOut = 0x02;
        m_itf.maxPacket = packet;
    }
    const zq::UsbPtpInterface& ptpInterface() const override { return m_itf; }
    zq::UsbTransfer bulkOut(std::span<const uint8_t> b, unsigned) override
    {
        if (b.size() >= 12) {
            std::memcpy(&m_code, b.data() + 6, 2);
            std::memcpy(&m_tid, b.data() + 8, 4);
            m_sent = 0;
            m_phase = m_code == 0x1009 ? Phase::Data : Phase::Response;
        }
        return {zq::UsbStatus::Ok, b.size()};
    }
    zq::UsbTransfer bulkIn(std::span<uint8_t> into, unsigned) override
    {
        if (m_phase == Phase::Response) {
            put32(into.data(), 12);
            const uint32_t typeCode = 3u | 0x2001u << 16;
            put32(into.data() + 4, typeCode);
            put32(into.data() + 8, m_tid);
            m_phase = Phase::Idle;
            return {zq::UsbStatus::Ok, 12};
        }
        const uint64_t total = uint64_t{m_size} + 12;
        size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), total - m_sent));
        size_t at = 0;
        if (m_sent == 0) {
            put32(into.data(), static_cast<uint32_t>(total));
            put32(into.data() + 4, 2u | uint32_t{m_code} << 16);
            put32(into.data() + 8, m_tid);
            at = 12;
        }
        // Bytes the host reads are touched once, as a DMA would write them.
        std::memset(into.data() + at, static_cast<int>(m_sent & 0xFF), n - at);
        m_sent += n;
        if (m_sent == total)
            m_phase = Phase::Response; // the length is not a packet multiple: no ZLP needed
        return {zq::UsbStatus::Ok, n};
    }
    zq::UsbTransfer interruptIn(std::span<uint8_t>, unsigned) override { return {zq::UsbStatus::Timeout, 0}; }
    zq::UsbTransfer classOut(uint8_t, uint16_t, std::span<const uint8_t> d, unsigned) override
    {
        return {zq::UsbStatus::Ok, d.size()};
    }
    zq::UsbTransfer classIn(uint8_t, uint16_t, std::span<uint8_t>, unsigned) override
    {
        return {zq::UsbStatus::Error, 0};
    }
    bool clearHalt(uint8_t) override { return true; }
    void close() override {}

private:
    enum class Phase { Idle, Data, Response };
    zq::UsbPtpInterface m_itf;
    uint32_t m_size;
    uint16_t m_code = 0;
    uint32_t m_tid = 0;
    uint64_t m_sent = 0;
    Phase m_phase = Phase::Idle;
};

void BM_UsbGetObject(benchmark::State& state)
{
    const uint32_t bytes = static_cast<uint32_t>(state.range(0)) << 20;
    // An odd length, so the phase ends on a short packet as most objects do.
    const uint32_t size = bytes + 5;
    zq::UsbExecutor executor(std::make_unique<FreeDevice>(size, 512), nullptr);
    zq::PtpSession session(executor);
    session.open();
    double peakCopies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = statusKb("VmRSS");
        resetPeak();
        state.ResumeTiming();
        auto got = session.executeRead(0x1009, {1u});
        state.PauseTiming();
        const long peak = statusKb("VmHWM");
        peakCopies = std::max(peakCopies, double(peak - before) * 1024.0 / double(size));
        if (!got || got->payload().size() != size)
            state.SkipWithError("GetObject failed");
        got.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["peak_copies"] = peakCopies;
}
BENCHMARK(BM_UsbGetObject)->ArgName("MB")->Arg(200)->Unit(benchmark::kMillisecond);

// A photo's road: GetObject streamed through the executor's piece buffer into the object's own
// buffer (the pieced download every maker uses), then its bytes shared and let go as storage does.
// `pooled:0` takes a fresh buffer for each object, `pooled:1` the device's reused one; one object
// is downloaded untimed first, as a device that has taken a photo before.
void BM_UsbGetObjectToPhoto(benchmark::State& state)
{
    const uint32_t size = (static_cast<uint32_t>(state.range(0)) << 20) + 5;
    const bool pooled = state.range(1) != 0;
    zq::UsbExecutor executor(std::make_unique<FreeDevice>(size, 512), nullptr);
    zq::PtpSession session(executor);
    session.open();
    zq::BufferPool pool(2ull * size, 30'000'000);
    const auto download = [&] {
        zq::PtpPiecedDownload plan;
        plan.handle = 1;
        plan.size = size;
        plan.limits.reserveCap = 256ull << 20;
        plan.buffers = pooled ? &pool : nullptr;
        zq::PtpDownloadResult got = zq::ptpDownloadInPieces(
            plan,
            [&](uint64_t, uint32_t, const zq::PtpPieceSink& keep) {
                const uint32_t params[] = {1u};
                const auto r = session.executeReadStreamed(0x1009, params, keep);
                return zq::PtpPieceAnswer{r ? std::optional<uint16_t>(r->code) : std::nullopt, true};
            },
            {});
        return got.end == zq::PtpDownloadEnd::Whole ? got.takeBytes() : zq::Bytes();
    };
    download();
    double peakCopies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = statusKb("VmRSS");
        resetPeak();
        state.ResumeTiming();
        zq::Bytes photo = download();
        state.PauseTiming();
        const long peak = statusKb("VmHWM");
        peakCopies = std::max(peakCopies, double(peak - before) * 1024.0 / double(size));
        if (photo.size() != size)
            state.SkipWithError("GetObject failed");
        photo = zq::Bytes();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["peak_copies"] = peakCopies;
}
BENCHMARK(BM_UsbGetObjectToPhoto)
    ->ArgNames({"MB", "pooled"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

} // namespace
