// The transport under a PTP session: runs one transaction at a time and says whether the device
// is still reachable. An executor is used by its device's thread only; busySince alone may be
// read from another thread (the transport's watchdog), so implementations keep it atomic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/platform.h"
#include "ptp/ptp_buffer.h"

namespace zq {

constexpr size_t PTP_MAX_PARAMS = 5;

// Takes a data phase piece by piece as it arrives, each piece valid during the call only. False:
// the rest is not wanted, and the transaction is abandoned.
using PtpPieceSink = std::function<bool(std::span<const uint8_t> piece)>;

struct PtpCommand {
    uint16_t code = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};
    uint8_t paramCount = 0;
    // The operation has a data phase from the camera.
    bool dataIn = false;
    // The data phase to the camera: its payload after the header reserve; none for no data out.
    const PtpBuffer* dataOut = nullptr;
    // Given with dataIn, the payload goes here as it arrives instead of into the response, so a
    // large object is neither held twice nor waited for whole. An executor that cannot stream
    // returns it in the response as usual.
    const PtpPieceSink* dataSink = nullptr;
};

struct PtpResponse {
    uint16_t code = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};
    uint8_t paramCount = 0;
    // The received data phase of a data-in transaction (header reserve, then payload). Each
    // response holds its own buffer, so its bytes stay valid while the caller walks them even
    // if further transactions run meanwhile.
    std::shared_ptr<const PtpBuffer> data;

    bool hasData() const { return data != nullptr; }
    std::span<const uint8_t> payload() const { return data ? data->payload() : std::span<const uint8_t>(); }
};

struct PtpEvent {
    uint16_t code = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};
    uint8_t paramCount = 0;
};

struct PtpExecutorTraits {
    // The transport opens and closes the PTP session itself: no OpenSession or CloseSession.
    bool managesSession = false;
};

class PtpExecutor {
public:
    virtual ~PtpExecutor() = default;
    // None when the transaction did not complete.
    virtual std::optional<PtpResponse> execute(uint32_t transactionId, const PtpCommand& command) = 0;
    virtual std::optional<PtpEvent> readEvent(int64_t steadyNowNs) = 0;
    virtual PtpExecutorTraits traits() const = 0;
    // True when the caller may try again.
    virtual bool reset() = 0;
    // Steady-clock microseconds at which the command in flight was sent; 0 when none is.
    virtual int64_t busySince() const = 0;
    virtual bool isLost() const = 0;
};

// Receive buffers for an executor's data-in transactions. The buffer of the last transaction is
// cleared and reused (its capacity kept) unless a response still holds it; then a fresh one
// takes its place, so a caller's earlier response is never overwritten. Owner's thread only.
class PtpReceiveBuffers {
public:
    std::shared_ptr<PtpBuffer> take()
    {
        if (m_last && m_last.use_count() == 1) {
            m_last->clear();
        } else {
            m_last = std::make_shared<PtpBuffer>();
        }
        m_takenNs = steadyNanos();
        return m_last;
    }

    // Lets go of the kept buffer when nobody holds it and no transaction took it for `idleNs`: one
    // large data phase would otherwise stay held as long as the device is open.
    void releaseIdle(int64_t steadyNowNs, int64_t idleNs)
    {
        if (m_last && m_last.use_count() == 1 && steadyNowNs - m_takenNs >= idleNs)
            m_last.reset();
    }
    // The capacity kept for the next transaction; 0 when none is.
    size_t keptCapacity() const { return m_last ? m_last->capacity() : 0; }

private:
    std::shared_ptr<PtpBuffer> m_last;
    int64_t m_takenNs = 0;
};

} // namespace zq
