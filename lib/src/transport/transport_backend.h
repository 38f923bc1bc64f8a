// The transport's three interfaces: a backend (a source of camera devices, used only on its
// backend thread), the sink a backend reports arrivals and departures to, and the handler that
// serves one opened device on its own device thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "router/router.h"

namespace zq {

struct BackendRequestResult {
    uint8_t status = 0; // RequestStatus; read only when handled
    bool handled = false;
};

struct RequestCompletion {
    uint64_t requestId = 0;
    uint8_t status = 0; // RequestStatus
};

struct TransportTickResult {
    std::vector<RequestCompletion> completions;
    int64_t waitNs = 0; // how long the device thread may wait for a request; 0: no wait
};

class TransportBackendSink {
public:
    virtual ~TransportBackendSink() = default;
    // The device's index, 0 when the backend could not open it.
    virtual uint32_t deviceArrived(uint64_t deviceId) = 0;
    virtual void deviceGone(uint64_t deviceId) = 0;
};

class TransportDeviceHandler {
public:
    // Destroying the endpoint unregisters it and fails what it still owes.
    virtual ~TransportDeviceHandler() = default;
    virtual void start(uint32_t deviceIndex) = 0;
    virtual void handleRequest(const RouterMessage& message) = 0;
    virtual TransportTickResult tick(int64_t steadyNowNs) = 0;
    // Steady-clock microseconds since the command in flight was sent, 0 when idle. The only call
    // made from another thread (the backend thread's busy watchdog).
    virtual int64_t busySince() = 0;

    // True once the handler has posted a CameraClosed itself; the transport then posts none when
    // the device departs, so the window hears of one close per device. Device thread only.
    bool closeAnnounced() const { return m_closeAnnounced; }
    void noteCloseAnnounced() { m_closeAnnounced = true; }

    std::optional<RouterEndpoint> m_endpoint;

private:
    bool m_closeAnnounced = false;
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
