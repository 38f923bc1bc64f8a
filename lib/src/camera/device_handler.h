// The handler that serves one opened device on its own device thread: what the transport drives a
// connected camera through. It lives below the transport so that the camera engine implements it
// without reaching up; device thread only, except busySince.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "router/router.h"

namespace zq {

struct RequestCompletion {
    uint64_t requestId = 0;
    uint8_t status = 0; // RequestStatus
};

struct TransportTickResult {
    std::vector<RequestCompletion> completions;
    int64_t waitNs = 0; // how long the device thread may wait for a request; 0: no wait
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
    // The handler opened its camera after all: its departure is announced again.
    void clearCloseAnnounced() { m_closeAnnounced = false; }

    std::optional<RouterEndpoint> m_endpoint;

private:
    bool m_closeAnnounced = false;
};

} // namespace zq
