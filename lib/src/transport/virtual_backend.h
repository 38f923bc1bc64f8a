// The virtual backend: up to 64 virtual cameras that arrive like USB cameras, attached, detached
// and made faulty by ControlVirtualCameras requests. Its sets belong to its backend thread; the
// faults are shared with the device threads of the cameras it opened.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "camera/camera_virtual_driver.h"
#include "transport/transport_backend.h"

namespace zq {

constexpr uint64_t VIRTUAL_DEVICE_ID_BASE = 0x71B70001ull;
constexpr uint32_t VIRTUAL_SLOT_COUNT = 64;

class VirtualBackend final : public TransportBackend {
public:
    VirtualBackend();
    ~VirtualBackend() override;

    void poll(TransportBackendSink& sink) override;
    std::unique_ptr<TransportDeviceHandler> open(uint64_t deviceId) override;
    BackendRequestResult handleRequest(const uint8_t* data, size_t size) override;
    void interrupt() override;

    void attach(uint32_t slot, bool sharedIdentity);

private:
    std::set<uint32_t> m_attached;
    std::set<uint32_t> m_reported;
    std::set<uint32_t> m_sharedIdentity;
    std::map<uint32_t, uint32_t> m_slotIndices;
    std::map<uint32_t, std::shared_ptr<FaultDelayCancel>> m_cancels; // of each opened slot
    std::shared_ptr<VirtualFaults> m_faults;
};

std::unique_ptr<VirtualBackend> makeVirtualBackend(uint32_t count);

} // namespace zq
