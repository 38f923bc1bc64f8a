// PTP data path: decoding an ObjectInfo and a 2,000-entry handle list, and a 50 MB GetObject
// through a session and a minimal in-memory executor into a sink, each against a plain memcpy
// of the same bytes in the same run. Single-threaded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ptp/ptp_operations.h"

namespace {

constexpr size_t OBJECT_BYTES = 50u << 20;
constexpr size_t PIECE_BYTES = 256u << 10;

// Answers every data-in command with the same object. With `pieces` it copies the object into a
// pooled receive buffer piece by piece, as a USB transport receives it; without, it hands out a
// buffer already filled, so only the session and operation layers are measured.
class MemoryExecutor : public zq::PtpExecutor {
public:
    MemoryExecutor(const std::vector<uint8_t>& object, bool pieces) : m_object(object), m_pieces(pieces)
    {
        auto filled = std::make_shared<zq::PtpBuffer>();
        filled->appendBytes(object);
        m_filled = std::move(filled);
    }

    std::optional<zq::PtpResponse> execute(uint32_t, const zq::PtpCommand& command) override
    {
        zq::PtpResponse r;
        r.code = zq::PTP_RC_OK;
        if (!command.dataIn)
            return r;
        if (!m_pieces) {
            r.data = m_filled;
            return r;
        }
        std::shared_ptr<zq::PtpBuffer> data = m_buffers.take();
        for (size_t at = 0; at < m_object.size(); at += PIECE_BYTES)
            data->appendBytes(std::span(m_object).subspan(at, std::min(PIECE_BYTES, m_object.size() - at)));
        r.data = std::move(data);
        return r;
    }
    std::optional<zq::PtpEvent> readEvent(int64_t) override { return std::nullopt; }
    zq::PtpExecutorTraits traits() const override { return {.managesSession = true}; }
    bool reset() override { return true; }
    int64_t busySince() const override { return 0; }
    bool isLost() const override { return false; }

private:
    const std::vector<uint8_t>& m_object;
    bool m_pieces;
    std::shared_ptr<const zq::PtpBuffer> m_filled;
    zq::PtpReceiveBuffers m_buffers;
};

std::vector<uint8_t> makeObject()
{
    std::vector<uint8_t> object(OBJECT_BYTES);
    for (size_t i = 0; i < object.size(); ++i)
        object[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return object;
}

const std::vector<uint8_t>& object()
{
    static const std::vector<uint8_t> o = makeObject();
    return o;
}

void BM_GetObject50MB(benchmark::State& state)
{
    const bool pieces = state.range(0) != 0;
    MemoryExecutor executor(object(), pieces);
    zq::PtpSession session(executor);
    session.open();
    std::vector<uint8_t> destination(OBJECT_BYTES, 1);
    const zq::PtpChunkSink sink = [&](std::span<const uint8_t> bytes) {
        std::memcpy(destination.data(), bytes.data(), bytes.size());
    };
    // The executor keeps its receive buffer between transactions: grow it once, untimed.
    zq::ptpGetObject(session, 1, sink);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zq::ptpGetObject(session, 1, sink));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OBJECT_BYTES));
}
BENCHMARK(BM_GetObject50MB)->ArgName("pieces")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same bytes without the PTP layers: one copy into the destination, or, like for like with
// a transport's pieces, a copy into a staging buffer in pieces and then one into the destination.
void BM_Memcpy50MB(benchmark::State& state)
{
    const bool pieces = state.range(0) != 0;
    const std::vector<uint8_t>& src = object();
    std::vector<uint8_t> staging(OBJECT_BYTES, 1);
    std::vector<uint8_t> destination(OBJECT_BYTES, 1);
    for (auto _ : state) {
        if (pieces) {
            for (size_t at = 0; at < src.size(); at += PIECE_BYTES)
                std::memcpy(staging.data() + at, src.data() + at, std::min(PIECE_BYTES, src.size() - at));
            std::memcpy(destination.data(), staging.data(), staging.size());
        } else {
            std::memcpy(destination.data(), src.data(), src.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(OBJECT_BYTES));
}
BENCHMARK(BM_Memcpy50MB)->ArgName("pieces")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> objectInfoPayload()
{
    zq::PtpBuffer b;
    b.appendU32(0x00010001);
    b.appendU16(0x3801);
    b.appendU16(0);
    b.appendU32(24000000);
    b.appendU16(0x3808);
    for (uint32_t v : {5000u, 160u, 120u, 6000u, 4000u, 24u, 0u})
        b.appendU32(v);
    b.appendU16(0);
    b.appendU32(0);
    b.appendU32(42);
    b.appendString("IMG_0042.JPG");
    b.appendString("20261214T115500.0");
    b.appendString("20261214T115500.0");
    b.appendString("");
    return {b.payload().begin(), b.payload().end()};
}

void BM_DecodeObjectInfo(benchmark::State& state)
{
    const std::vector<uint8_t> payload = objectInfoPayload();
    for (auto _ : state) {
        zq::PtpReader r(payload);
        benchmark::DoNotOptimize(zq::readObjectInfo(r));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_DecodeObjectInfo);

std::vector<uint8_t> handlePayload()
{
    std::vector<uint32_t> handles(2000);
    for (uint32_t i = 0; i < handles.size(); ++i)
        handles[i] = 0x90000000u + i;
    zq::PtpBuffer b;
    b.appendU32Array(handles);
    return {b.payload().begin(), b.payload().end()};
}

void BM_DecodeHandles2000(benchmark::State& state)
{
    const std::vector<uint8_t> payload = handlePayload();
    for (auto _ : state) {
        zq::PtpReader r(payload);
        benchmark::DoNotOptimize(r.readU32Array());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_DecodeHandles2000);

// The floor for the handle list: the same bytes copied into a list of the same size.
void BM_CopyHandles2000(benchmark::State& state)
{
    const std::vector<uint8_t> payload = handlePayload();
    for (auto _ : state) {
        std::vector<uint32_t> out(2000);
        std::memcpy(out.data(), payload.data() + 4, 2000 * 4);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_CopyHandles2000);

} // namespace
