// The PTP executor over USB: runs one transaction at a time through a PtpUsbPort, recovers a
// failed phase with the class requests, and marks the device lost when it is gone or will not
// recover. Used by one device thread; busySince alone is read from the watchdog's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ptp/ptp_executor.h"
#include "usb/ptp_usb_port.h"

namespace zq {

// Bytes one read or write piece moves; a busySince value covers one piece.
constexpr size_t USB_EXECUTOR_PIECE = 1u << 20;

class UsbExecutor final : public PtpExecutor {
public:
    using Reopen = std::function<UsbOpenResult()>;

    UsbExecutor(std::unique_ptr<UsbDeviceHandle> handle, Reopen reopen, PtpUsbTimings timings = {},
                uint64_t dataCap = PTP_USB_DATA_CAP);
    ~UsbExecutor() override;

    std::optional<PtpResponse> execute(uint32_t transactionId, const PtpCommand& command) override;
    // Waits at most the time left until the next poll; here a short interrupt read.
    std::optional<PtpEvent> readEvent(int64_t steadyNowNs) override;
    PtpExecutorTraits traits() const override { return {}; }
    bool reset() override;
    int64_t busySince() const override { return m_busySince.load(std::memory_order_relaxed); }
    bool isLost() const override { return m_lost; }

    // Closes the device and opens it again by its id (a cold Canon body settles so).
    void reopen();
    // The receive buffer kept for the next transaction, in bytes of capacity; 0: none.
    size_t keptReceiveCapacity() const { return m_buffers.keptCapacity(); }

private:
    std::optional<PtpResponse> executeRead(const PtpCommand& command, std::span<const uint32_t> params);
    std::optional<PtpResponse> executeWrite(const PtpCommand& command, std::span<const uint32_t> params);
    // The data phase handed to the command's sink piece by piece.
    std::optional<PtpResponse> executeReadStreamed(const PtpPieceSink& sink);
    // Cancels a phase the caller stopped wanting; always none.
    std::optional<PtpResponse> abandon(const char* why);
    std::optional<PtpResponse> finish(const char* phase, std::shared_ptr<PtpBuffer> data);
    // Logs the failed phase, recovers or marks the device lost; always none.
    std::optional<PtpResponse> failed(const char* phase);
    // The receive buffer could not grow: the phase is cancelled like one over the cap.
    std::optional<PtpResponse> outOfMemory();
    void markLost();
    void begin();
    void idle() { m_busySince.store(0, std::memory_order_relaxed); }

    ThreadOwner m_owner;
    std::unique_ptr<UsbDeviceHandle> m_handle;
    std::unique_ptr<PtpUsbPort> m_port;
    Reopen m_reopen;
    PtpUsbTimings m_timings;
    uint64_t m_cap;
    PtpReceiveBuffers m_buffers;
    std::vector<uint8_t> m_piece;
    std::atomic<int64_t> m_busySince{0};
    int64_t m_startedUs = 0;
    uint32_t m_tid = 0;
    uint16_t m_code = 0;
    bool m_lost = false;
};

// Test seam: receive buffers of more than `bytes` fail to grow as if memory had run out (0: none).
void usbExecutorFailAllocationsOverForTest(size_t bytes);

} // namespace zq
