// A transport backend driven by the test: it plugs and unplugs devices when the transport polls
// it, and records what it was asked. The control object is shared by the test thread and the
// backend thread under its own mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transport/transport_backend.h"

namespace zqtest {

using HandlerFactory = std::function<std::unique_ptr<zq::TransportDeviceHandler>()>;

class TestBackendControl {
public:
    // Queued for the next poll. A factory that gives null makes the open fail.
    void plug(uint64_t deviceId, HandlerFactory open);
    void unplug(uint64_t deviceId);
    // The next poll throws instead of reporting.
    void throwOnNextPoll();

    // Waits until every queued plug and unplug has been reported; false at the deadline.
    bool waitSettled(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The index deviceArrived gave for the last plug of the device (0: the open failed).
    std::optional<uint32_t> indexOf(uint64_t deviceId) const;
    size_t polls() const;
    size_t opens() const;
    size_t requests() const;

    // Backend thread side.
    void poll(zq::TransportBackendSink& sink);
    std::unique_ptr<zq::TransportDeviceHandler> open(uint64_t deviceId);
    zq::BackendRequestResult handleRequest();

    // What handleRequest answers; unhandled by default.
    void setRequestResult(zq::BackendRequestResult result);

private:
    struct Step {
        uint64_t deviceId;
        bool arrive;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    std::vector<std::pair<uint64_t, HandlerFactory>> m_factories;
    std::vector<std::pair<uint64_t, uint32_t>> m_indices;
    size_t m_polls = 0;
    size_t m_opens = 0;
    size_t m_requests = 0;
    size_t m_inFlight = 0;
    bool m_throw = false;
    zq::BackendRequestResult m_result;
};

std::unique_ptr<zq::TransportBackend> makeTestBackend(std::shared_ptr<TestBackendControl> control);

// A bare request message of the given body, for the router and the engine.
zq::Bytes backendRequest(int32_t camera, uint8_t bodyType);

} // namespace zqtest
