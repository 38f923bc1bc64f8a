// The router: gives every request an id, queues camera and backend requests to the endpoints of
// the threads that own them, and posts one RequestDone when the last owing endpoint has answered.
// Its registry, pending requests and id counter are process-wide under one router mutex; each
// endpoint's queue has its own mutex, always taken after the router's.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "event_generated.h"

namespace zq {

constexpr uint8_t ROUTER_BACKEND = 0;
constexpr uint8_t ROUTER_DEVICE = 1;

// Ordered by kind, then index. Devices are numbered from 1; a request's camera names one.
struct RouterAddress {
    uint8_t kind = ROUTER_BACKEND;
    uint32_t index = 0;

    auto operator<=>(const RouterAddress&) const = default;
};

struct RouterMessage {
    uint64_t requestId = 0;
    Bytes request;
};

// One backend's or one device's inbox, registered from construction to destruction. Its own
// thread waits on it and completes what it took.
class RouterEndpoint {
public:
    explicit RouterEndpoint(RouterAddress address);
    // Fails whatever this endpoint still owes (Failed unless a status is already set), then
    // drops what is still queued.
    ~RouterEndpoint();
    RouterEndpoint(const RouterEndpoint&) = delete;
    RouterEndpoint& operator=(const RouterEndpoint&) = delete;

    const RouterAddress& address() const { return m_address; }

    // This endpoint's answer to a request; the first non-zero status among the endpoints wins.
    void complete(uint64_t requestId, RequestStatus status);
    // The oldest queued message, waiting until the deadline for one; nothing once stopped.
    std::optional<RouterMessage> waitForRequest(std::chrono::steady_clock::time_point deadline);
    // The oldest queued message without waiting; nothing when empty or stopped.
    std::optional<RouterMessage> popRequest();
    // From now on the queue hands out nothing and takes nothing; wakes every waiter.
    void requestStop();
    bool stopRequested();

private:
    friend uint64_t routerRoute(const Bytes& request);
    // Called with the router mutex held.
    void enqueue(uint64_t requestId, const Bytes& request);
    std::optional<RouterMessage> popLocked();

    const RouterAddress m_address;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<RouterMessage> m_queue;
    bool m_stopped = false;
};

bool routerOpen();
// Forgets every registration and pending request without posting anything; ids start at 1 again.
void routerClose();
// An id for a request answered at once, and its RequestDone. 0 (and no event) when closed.
uint64_t routerResult(int32_t camera, RequestStatus status);
// An id for a library request its worker answers later with postRequestDone. 0 when closed.
uint64_t routerDeferredId();
// Verifies and routes a camera or backend request; its id, or 0 when it is refused.
uint64_t routerRoute(const Bytes& request);
// Builds and posts the RequestDone event.
void postRequestDone(int32_t camera, uint64_t requestId, RequestStatus status);

} // namespace zq
