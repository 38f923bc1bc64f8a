// The router context and the endpoints' queues. Lock order: the router mutex, then one
// endpoint's queue mutex; events are posted only after the router mutex is released.
#include "router/router.h"

#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "base/log.h"
#include "base/platform.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "messages/request_class.h"
#include "messages/request_message.h"

namespace zq {

namespace {

// The bookkeeping for one routed request until its RequestDone is posted: which endpoints still
// owe an answer, the status so far, and the camera to report it under.
struct PendingRequest {
    // Endpoints, not addresses: an endpoint that replaced another under the same address owes
    // nothing of what was queued to the one it replaced.
    std::vector<RouterEndpoint*> owing;
    // Stays Ok until one endpoint answers otherwise; after that no later answer changes it.
    RequestStatus status = RequestStatus::Ok;
    int32_t camera = 0;
};

// Process-wide router state. Every field is read and written only under `mutex`, and an endpoint's
// queue mutex may be taken while it is held, never the other way round.
struct RouterContext {
    std::mutex mutex;
    bool opened = false;
    std::map<RouterAddress, RouterEndpoint*> registry;
    // Keyed by request id. An entry exists only while its `owing` list is non-empty, and is erased
    // when the last owing endpoint answers or is destroyed.
    std::map<uint64_t, PendingRequest> pending;
    // Shared by routed, immediate and deferred requests, so every id comes from one sequence. 0 is
    // never handed out and is kept to mean refused or closed.
    uint64_t nextId = 1;
};

RouterContext& routerCtx()
{
    // Never destroyed: the core may still be open, or be closed from a static destructor, when
    // the process exits.
    static RouterContext& ctx = *new RouterContext;
    return ctx;
}

// A RequestDone collected under the router mutex and posted only after the mutex is released.
struct Done {
    int32_t camera;
    uint64_t id;
    RequestStatus status;
};

} // namespace

void postRequestDone(int32_t camera, uint64_t requestId, RequestStatus status)
{
    eventPost(makeEventMessage(EventKind::RequestDone, camera, 0, requestId, status, DbTable::None));
}

bool routerOpen()
{
    RouterContext& ctx = routerCtx();
    bool opened = false;
    {
        std::lock_guard lock(ctx.mutex);
        opened = ctx.opened;
        ctx.nextId = 1;
        ctx.opened = true;
    }
    // The state is reset even when this check fails, so a second open restarts the ids from 1.
    zq_ASSERT(opened == false);
    return true;
}

void routerClose()
{
    RouterContext& ctx = routerCtx();
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened)
        return;
    ctx.registry.clear();
    ctx.pending.clear();
    ctx.nextId = 1;
    ctx.opened = false;
}

uint64_t routerResult(int32_t camera, RequestStatus status)
{
    RouterContext& ctx = routerCtx();
    uint64_t id = 0;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return 0;
        // The id is taken under the mutex, but the event is posted after the lock is released,
        // following the lock order.
        id = ctx.nextId++;
    }
    postRequestDone(camera, id, status);
    return id;
}

uint64_t routerDeferredId()
{
    RouterContext& ctx = routerCtx();
    std::lock_guard lock(ctx.mutex);
    return ctx.opened ? ctx.nextId++ : 0;
}

uint64_t routerRoute(const Bytes& request)
{
    const Request* root = verifyRequest(request);
    if (!root)
        return 0;
    RouterContext& ctx = routerCtx();
    const int32_t camera = root->camera();
    const RequestBody type = root->body_type();
    const RequestClass requestClass = requestClassOf(type);
    // Any other request class is refused with 0, and no id is used up.
    if (requestClass != RequestClass::Device && requestClass != RequestClass::Backend)
        return 0;
    const bool toBackends = requestClass == RequestClass::Backend;

    uint64_t id = 0;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return 0;
        id = ctx.nextId++;
        PendingRequest record;
        record.camera = camera;
        for (const auto& [address, endpoint] : ctx.registry) {
            // A backend request goes to every backend. A device request with camera 0 goes to
            // every device; camera 3 goes only to the device at index 3.
            const bool selected = toBackends ? address.kind == ROUTER_BACKEND
                                             : address.kind == ROUTER_DEVICE &&
                                                   (camera == 0 || static_cast<int64_t>(address.index) == camera);
            if (!selected)
                continue;
            record.owing.push_back(endpoint);
            // The endpoint is recorded as owing even if it has stopped and `enqueue` drops the
            // message. Such a request then ends only when the endpoint completes it or is
            // destroyed.
            endpoint->enqueue(id, request);
        }
        if (!record.owing.empty()) {
            ctx.pending.emplace(id, std::move(record));
            return id;
        }
    }
    // No endpoint matched. The id is still used up, and a Failed RequestDone is posted for it
    // outside the lock.
    postRequestDone(camera, id, RequestStatus::Failed);
    return id;
}

RouterEndpoint::RouterEndpoint(RouterAddress address) : m_address(address)
{
    RouterContext& ctx = routerCtx();
    bool taken = false;
    {
        std::lock_guard lock(ctx.mutex);
        taken = ctx.registry.contains(m_address);
        // A duplicate address overwrites the earlier endpoint here. The destructor's identity
        // check then keeps that earlier endpoint from unregistering its successor.
        ctx.registry[m_address] = this;
    }
    // The transport destroys an old endpoint before it makes its successor.
    zq_ASSERT(taken == false);
}

RouterEndpoint::~RouterEndpoint()
{
    RouterContext& ctx = routerCtx();
    try {
        std::vector<Done> done;
        {
            std::lock_guard lock(ctx.mutex);
            const auto registered = ctx.registry.find(m_address);
            if (registered != ctx.registry.end() && registered->second == this)
                ctx.registry.erase(registered);
            // Every pending request this endpoint still owes counts as failed. A request whose
            // owing list becomes empty is finished and queued for posting.
            for (auto it = ctx.pending.begin(); it != ctx.pending.end();) {
                PendingRequest& record = it->second;
                const auto mine = std::find(record.owing.begin(), record.owing.end(), this);
                if (mine == record.owing.end()) {
                    ++it;
                    continue;
                }
                record.owing.erase(mine);
                if (record.status == RequestStatus::Ok)
                    record.status = RequestStatus::Failed;
                if (record.owing.empty()) {
                    done.push_back({record.camera, it->first, record.status});
                    it = ctx.pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Done& d : done) // the pending map is ordered by id
            postRequestDone(d.camera, d.id, d.status);
    } catch (...) {
        printError("router: ~RouterEndpoint suppressed an exception\n");
    }
}

void RouterEndpoint::complete(uint64_t requestId, RequestStatus status)
{
    RouterContext& ctx = routerCtx();
    Done done{};
    {
        std::lock_guard lock(ctx.mutex);
        const auto it = ctx.pending.find(requestId);
        if (it == ctx.pending.end())
            return;
        PendingRequest& record = it->second;
        const auto mine = std::find(record.owing.begin(), record.owing.end(), this);
        if (mine == record.owing.end())
            return;
        record.owing.erase(mine);
        // Two devices answering Ok and then Failed give Failed. Failed and then Ok also stays
        // Failed.
        if (record.status == RequestStatus::Ok)
            record.status = status;
        // Other endpoints still owe this request, so nothing is posted yet.
        if (!record.owing.empty())
            return;
        done = {record.camera, requestId, record.status};
        ctx.pending.erase(it);
    }
    postRequestDone(done.camera, done.id, done.status);
}

void RouterEndpoint::enqueue(uint64_t requestId, const Bytes& request)
{
    std::lock_guard lock(m_mutex);
    // Once stopped, new messages are dropped silently.
    if (m_stopped)
        return;
    m_queue.push_back({requestId, request});
    m_wake.notify_one();
}

std::optional<RouterMessage> RouterEndpoint::popLocked()
{
    // A stopped endpoint hands out nothing, even if messages are still queued.
    if (m_stopped || m_queue.empty())
        return std::nullopt;
    RouterMessage message = std::move(m_queue.front());
    m_queue.pop_front();
    return message;
}

std::optional<RouterMessage> RouterEndpoint::popRequest()
{
    std::lock_guard lock(m_mutex);
    return popLocked();
}

std::optional<RouterMessage> RouterEndpoint::waitForRequest(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    std::unique_lock lock(m_mutex);
    // The loop re-checks after every wake, so spurious wakeups and notifications are harmless. It
    // returns nothing once the deadline passes with the queue still empty.
    while (m_queue.empty() && !m_stopped) {
        const auto now = steady_clock::now();
        if (now >= deadline)
            break;
        // Whole milliseconds, rounded up so a wait never ends just short of the deadline.
        const milliseconds wait = std::min<milliseconds>(ceil<milliseconds>(deadline - now), hours(24));
        // The wait is capped at 24 hours, so a far deadline does not overflow the duration; the
        // loop simply waits again.
        m_wake.wait_for(lock, wait);
    }
    return popLocked();
}

bool RouterEndpoint::stopRequested()
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void RouterEndpoint::requestStop()
{
    std::lock_guard lock(m_mutex);
    // Setting the flag under the queue mutex means a waiter cannot miss it between its check and
    // its wait.
    m_stopped = true;
    m_wake.notify_all();
}

} // namespace zq
