// Fuzzes a PTP session and the standard operations against a camera whose every answer comes
// from the input: whether the transaction completes, its response code and parameters, and its
// data. What the operations hand back must be bounded by the bytes the camera sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "ptp/ptp_executor.h"
#include "ptp/ptp_operations.h"
#include "ptp/ptp_session.h"

namespace {

constexpr uint16_t kOk = 0x2001;

class InputCamera : public zq::PtpExecutor {
public:
    InputCamera(std::span<const uint8_t> input, bool managesSession) : m_in(input), m_manages(managesSession) {}

    std::optional<zq::PtpResponse> execute(uint32_t, const zq::PtpCommand& command) override
    {
        // Per transaction: a flags byte (completes; OK or the next two bytes as the code;
        // parameter count), the parameters, then for data-in a length byte and that many bytes.
        const uint8_t flags = byte();
        if (m_in.empty() || (flags & 0x80) == 0x80)
            return std::nullopt;
        zq::PtpResponse response;
        response.code = (flags & 0x40) ? uint16_t(byte() | byte() << 8) : kOk;
        response.paramCount = uint8_t(flags % (zq::PTP_MAX_PARAMS + 1));
        for (uint8_t i = 0; i < response.paramCount; ++i)
            response.params[i] = uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16;
        if (command.dataIn && (flags & 0x20) == 0) {
            const size_t length = std::min<size_t>(size_t(byte()) * 4 + byte() % 4, m_in.size());
            auto data = m_buffers.take();
            data->appendBytes(m_in.first(length));
            m_in = m_in.subspan(length);
            m_lastPayload = length;
            response.data = std::move(data);
        } else {
            m_lastPayload = 0;
        }
        return response;
    }
    std::optional<zq::PtpEvent> readEvent(int64_t) override { return std::nullopt; }
    zq::PtpExecutorTraits traits() const override { return {m_manages}; }
    bool reset() override { return !m_in.empty() && (byte() & 1) != 0; }
    int64_t busySince() const override { return 0; }
    bool isLost() const override { return m_in.empty(); }

    size_t lastPayload() const { return m_lastPayload; }

private:
    uint8_t byte() const
    {
        if (m_in.empty())
            return 0;
        const uint8_t b = m_in.front();
        m_in = m_in.subspan(1);
        return b;
    }

    mutable std::span<const uint8_t> m_in;
    bool m_manages;
    zq::PtpReceiveBuffers m_buffers;
    size_t m_lastPayload = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    InputCamera camera(std::span<const uint8_t>(data + 1, size - 1), (data[0] & 1) != 0);
    zq::PtpSession session(camera);
    if (!session.open())
        return 0;

    const auto info = zq::ptpGetDeviceInfo(session);
    // A list never holds more entries than its bytes carry.
    const auto storages = zq::ptpGetStorageIDs(session);
    if (storages && storages->size() * 4 > camera.lastPayload())
        std::abort();
    const auto handles = zq::ptpGetObjectHandles(session, 0x10001, 0, 0);
    if (handles && handles->size() * 4 > camera.lastPayload())
        std::abort();
    (void)zq::ptpGetObjectInfo(session, 1);
    if (const auto desc = zq::ptpGetDevicePropDesc(session, 0x5001))
        (void)zq::ptpGetDevicePropValue(session, 0x5001, desc->dataType);
    if (info)
        (void)zq::ptpReadUnsignedProp(session, *info, 0x5001);

    size_t received = 0;
    const zq::PtpChunkSink sink = [&](std::span<const uint8_t> bytes) { received += bytes.size(); };
    (void)zq::ptpGetObject(session, 1, sink);
    (void)zq::ptpGetThumb(session, 1, sink);
    // Streamed, a payload is handed on once, and a refusal ends it.
    size_t pieces = 0;
    (void)zq::ptpGetObjectStreamed(session, 1, [&](std::span<const uint8_t> bytes) {
        received += bytes.size();
        return ++pieces % 2 == 1;
    });
    if (received > size)
        std::abort();
    received = 0;
    (void)zq::ptpGetPartialObject(session, 1, 0, 64, sink);
    if (received > camera.lastPayload())
        std::abort();
    (void)zq::ptpInitiateCapture(session, 0, 0);
    session.close();
    return 0;
}
