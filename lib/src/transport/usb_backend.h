// The backend for USB cameras: lists PTP interfaces on a UsbBus once a second, numbers each
// device by its stable id, reports arrivals and departures, and opens an arrived camera into an
// executor under the handler the factory makes. Its maps belong to the backend thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/thread_owner.h"
#include "ptp/ptp_executor.h"
#include "transport/transport_backend.h"
#include "usb/usb_device.h"

namespace zq {

// Runs once on the device thread before the first connect (a cold Canon body settles so).
using UsbConnectHook = std::function<void(PtpExecutor&)>;
// Makes the device thread's handler over an opened executor (the PTP camera driver and engine).
using UsbHandlerFactory =
    std::function<std::unique_ptr<TransportDeviceHandler>(std::unique_ptr<PtpExecutor>, UsbConnectHook)>;

struct UsbBackendTimings {
    // A camera refused for permission or another program's claim is tried again this often.
    int64_t refusedRetryNs = 3'000'000'000;
};

class UsbBackend final : public TransportBackend {
public:
    UsbBackend(std::unique_ptr<UsbBus> bus, UsbHandlerFactory factory, UsbBackendTimings timings = {});

    void poll(TransportBackendSink& sink) override;
    std::unique_ptr<TransportDeviceHandler> open(uint64_t deviceId) override;
    BackendRequestResult handleRequest(const uint8_t*, size_t) override { return {}; }

    // The cameras now connected as {number, id}, in the bus's order; none when the listing failed.
    std::optional<std::map<uint64_t, UsbDeviceInfo>> listDevices();

private:
    struct Refusal {
        UsbStatus status = UsbStatus::Ok;
        int64_t at = 0;
    };

    ThreadOwner m_owner;
    std::unique_ptr<UsbBus> m_bus;
    UsbHandlerFactory m_factory;
    UsbBackendTimings m_timings;
    std::map<std::string, uint64_t> m_numbers;
    std::map<uint64_t, UsbDeviceInfo> m_devices;
    std::set<uint64_t> m_present;
    // Cameras whose last open was refused for a reason the user can mend, and when; kept out of
    // m_present so that they are offered again.
    std::map<uint64_t, Refusal> m_refused;
    uint64_t m_nextNumber = 1;
    std::optional<UsbStatus> m_lastOpenStatus;
};

// The line a refused open logs, once per camera and cause; empty for causes without one.
std::string usbRefusalText(UsbStatus status);

// Opens a PTP session on the executor, connects and lets go, so a body just switched on is
// settled before the real connect; then the executor reopens its device.
void settleColdCanon(PtpExecutor& executor);

std::unique_ptr<UsbBackend> makeUsbBackend(std::unique_ptr<UsbBus> bus, UsbHandlerFactory factory);

} // namespace zq
