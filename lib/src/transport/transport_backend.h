// The transport's backend interfaces: a backend (a source of camera devices, used only on its
// backend thread) and the sink a backend reports arrivals and departures to. The handler a backend
// opens for a device is camera/device_handler.h.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/device_handler.h"

namespace zq {

struct BackendRequestResult {
    uint8_t status = 0; // RequestStatus; read only when handled
    bool handled = false;
};

class TransportBackendSink {
public:
    virtual ~TransportBackendSink() = default;
    // The device's index, 0 when the backend could not open it.
    virtual uint32_t deviceArrived(uint64_t deviceId) = 0;
    virtual void deviceGone(uint64_t deviceId) = 0;
};

class TransportBackend {
public:
    virtual ~TransportBackend() = default;
    // Reports every arrival and departure found since the last call, on the calling thread.
    virtual void poll(TransportBackendSink& sink) = 0;
    virtual std::unique_ptr<TransportDeviceHandler> open(uint64_t deviceId) = 0;
    // A verified Request message.
    virtual BackendRequestResult handleRequest(const uint8_t* data, size_t size) = 0;
    // Called from the closing thread while the backend thread may be waiting inside the backend:
    // ends such waits. Must be safe from any thread.
    virtual void interrupt() {}
};

} // namespace zq
