// Reaches a simulated PTP body through the PtpExecutor interface, as a transport would: one
// transaction at a time, receive buffers pooled, events read from the body's queue. Used by one
// device thread; busySince is atomic for the watchdog, the body has its own lock.
#pragma once

#include <atomic>
#include <memory>

#include "ptp/ptp_executor.h"
#include "support/sim_ptp_camera.h"

namespace zqtest {

class SimPtpExecutor : public zq::PtpExecutor {
public:
    explicit SimPtpExecutor(std::shared_ptr<SimPtpCamera> camera) : m_camera(std::move(camera)) {}

    std::optional<zq::PtpResponse> execute(uint32_t transactionId, const zq::PtpCommand& command) override;
    std::optional<zq::PtpEvent> readEvent(int64_t steadyNowNs) override;
    zq::PtpExecutorTraits traits() const override { return {}; }
    bool reset() override { return m_camera->deviceReset(); }
    int64_t busySince() const override { return m_busySince.load(); }
    bool isLost() const override { return m_camera->unplugged(); }

    SimPtpCamera& camera() { return *m_camera; }

private:
    std::shared_ptr<SimPtpCamera> m_camera;
    zq::PtpReceiveBuffers m_buffers;
    std::atomic<int64_t> m_busySince{0};
};

} // namespace zqtest
