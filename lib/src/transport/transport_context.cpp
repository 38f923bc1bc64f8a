// The transport context, the backend threads with their device maps and busy watchdog, and the
// device threads. The context is written by the opening thread; a backend, its sink and its map
// belong to its backend thread; a handler belongs to its device thread (busySince aside).
#include "transport/transport_context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/platform.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "db/db_context.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/codec.h"
#include "messages/request_message.h"
#include "transport/usb_backend.h"
#include "transport/virtual_backend.h"

namespace zq {

namespace {

// Turns a handler's or backend's relative wait into an absolute deadline for waitForRequest; a
// negative wish clamps to 0, so for example waitNs = -5 gives now and the wait ends at once.
std::chrono::steady_clock::time_point deadlineAfter(int64_t waitNs)
{
    // A day caps a handler's wish, so adding it to now cannot overflow.
    const int64_t capped = std::clamp<int64_t>(waitNs, 0, int64_t(86'400) * 1'000'000'000);
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(capped);
}

// Only the device index and the status vary; the other event fields are always zero and
// DbTable::None.
void postDeviceEvent(EventKind kind, uint32_t index, RequestStatus status = RequestStatus::Ok)
{
    eventPost(makeEventMessage(kind, static_cast<int32_t>(index), 0, 0, status, DbTable::None));
}

// Rethrows the stored exception to read its message; the returned text belongs to that exception
// object, so the caller keeps the exception_ptr alive while it logs.
const char* exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

// What a device thread and its backend thread share. The stop request reaches the device's
// endpoint through here, because a device thread that failed drops its endpoint early.
struct DeviceShared {
    // Guards every field below; wake is signalled when stopped turns true.
    std::mutex mutex;
    std::condition_variable wake;
    RouterEndpoint* endpoint = nullptr; // null once the device thread dropped it
    bool stopped = false;
    bool closeAnnounced = false; // written by the device thread before it ends

    // Forwards the stop to the endpoint while one is still attached, so a device thread blocked in
    // waitForRequest returns; the notify releases a broken device thread parked in
    // retireBrokenHandler.
    void requestStop()
    {
        std::lock_guard lock(mutex);
        stopped = true;
        if (endpoint)
            endpoint->requestStop();
        wake.notify_all();
    }
    bool stopRequested()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

// The handler could not go on: tell the window once, fail what it owes, and stay until stopped
// so that the backend's watchdog may still read busySince.
void retireBrokenHandler(uint32_t index, TransportDeviceHandler& handler, DeviceShared& shared)
{
    // Posted at most once per handler: a close the handler already announced is not repeated.
    if (!handler.closeAnnounced()) {
        postDeviceEvent(EventKind::CameraClosed, index, closeReasonStatus(CameraCloseReason::HandlerFailed));
        handler.noteCloseAnnounced();
    }
    {
        // Detached under the mutex before the reset below, so a concurrent requestStop never
        // reaches an endpoint being destroyed.
        std::lock_guard lock(shared.mutex);
        shared.endpoint = nullptr;
    }
    handler.m_endpoint.reset(); // unregisters; what it owed finishes Failed
    // The thread parks here instead of ending, so its handler, and busySince, outlive the failure
    // until stopDevice asks for the stop and joins.
    std::unique_lock lock(shared.mutex);
    shared.wake.wait(lock, [&] { return shared.stopped; });
}

void deviceLoop(uint32_t index, std::unique_ptr<TransportDeviceHandler> handler, std::shared_ptr<DeviceShared> shared)
{
    // A handler without an endpoint is never started; it goes straight down the failure path.
    zq_ASSERT(handler->m_endpoint.has_value());
    std::exception_ptr failure;
    if (!handler->m_endpoint) {
        failure = std::make_exception_ptr(std::logic_error("no router endpoint"));
    } else {
        RouterEndpoint& endpoint = *handler->m_endpoint;
        try {
            // Each turn ticks the handler, reports its finished requests, then waits for the next
            // request until the handler's own deadline; a message that arrives together with the
            // stop is not handed to the handler.
            handler->start(index);
            for (;;) {
                const TransportTickResult result = handler->tick(steadyNanos());
                for (const RequestCompletion& done : result.completions)
                    endpoint.complete(done.requestId, static_cast<RequestStatus>(done.status));
                std::optional<RouterMessage> message = endpoint.waitForRequest(deadlineAfter(result.waitNs));
                if (shared->stopRequested())
                    break;
                if (message)
                    handler->handleRequest(*message);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Any exception from start, tick or handleRequest ends the loop and retires the handler; this
    // call returns only once a stop was requested.
    if (failure) {
        logFormat(ZQ_LOG_ERROR, "transport: device {} failed - {}; treated as lost", index, exceptionText(failure));
        retireBrokenHandler(index, *handler, *shared);
    }
    {
        // Published under the mutex so deviceGone, which reads it after the join, knows whether a
        // close event was already posted.
        std::lock_guard lock(shared->mutex);
        shared->closeAnnounced = handler->closeAnnounced();
    }
    // Per-thread resources are released on this thread, and the handler is destroyed here too,
    // since the thread owned it.
    dbReleaseConnection();
    imagingThreadRelease();
    handler.reset();
}

// The backend thread's record of one open device. handler is borrowed for the watchdog; it stays
// valid because stopDevice joins the thread, which owns the handler, before the entry is erased.
// stalledMark holds the busySince value last reported stalled, 0 when none is.
struct DeviceEntry {
    std::shared_ptr<DeviceShared> shared;
    std::thread thread;
    uint32_t index = 0;
    TransportDeviceHandler* handler = nullptr; // owned by the device thread
    int64_t stalledMark = 0;
};

struct TransportContext {
    bool opened = false;
    // Starts at 1 and is shared by all backends, so indices are unique within an opening and 0
    // stays free to mean the device could not be opened.
    std::atomic<uint32_t> deviceCounter{1};
    std::vector<std::unique_ptr<TransportBackend>> backends;
    struct BackendThread {
        std::unique_ptr<RouterEndpoint> endpoint;
        std::thread thread;
    };
    std::vector<BackendThread> threads;

    // Guards only the seam fields below it, which the opening thread consumes in transportOpen.
    std::mutex seamMutex;
    TransportTimings timings;
    std::vector<std::unique_ptr<TransportBackend>> addedBackends;
    std::unique_ptr<UsbBus> usbBus;
};

TransportContext& transportCtx()
{
    // Never destroyed: a static destructor must not join threads at exit.
    static TransportContext& ctx = *new TransportContext;
    return ctx;
}

class BackendSink final : public TransportBackendSink {
public:
    BackendSink(TransportBackend& backend, const TransportTimings& timings) : m_backend(backend), m_timings(timings) {}
    ~BackendSink() override { stopAll(); }

    // A repeated arrival of a known device returns its index without opening it again.
    uint32_t deviceArrived(uint64_t deviceId) override
    {
        if (const auto it = m_devices.find(deviceId); it != m_devices.end())
            return it->second.index;
        std::unique_ptr<TransportDeviceHandler> handler = m_backend.open(deviceId);
        if (!handler)
            return 0;
        const uint32_t index = transportCtx().deviceCounter.fetch_add(1);
        // Re-created with the device's router address; shared->endpoint then points into the
        // handler, which the device thread keeps alive until it clears that pointer or ends.
        handler->m_endpoint.reset();
        handler->m_endpoint.emplace(RouterAddress{ROUTER_DEVICE, index});

        DeviceEntry entry;
        entry.shared = std::make_shared<DeviceShared>();
        entry.shared->endpoint = &*handler->m_endpoint;
        entry.index = index;
        entry.handler = handler.get();
        entry.thread = std::thread(deviceLoop, index, std::move(handler), entry.shared);
        m_devices.emplace(deviceId, std::move(entry));
        return index;
    }

    // Stops and joins before reading closeAnnounced, so the read sees the device thread's final
    // write.
    void deviceGone(uint64_t deviceId) override
    {
        const auto it = m_devices.find(deviceId);
        if (it == m_devices.end())
            return;
        const uint32_t index = it->second.index;
        stopDevice(it->second);
        const bool announced = it->second.shared->closeAnnounced;
        m_devices.erase(it);
        // The engine may have told the window already that the camera stopped answering.
        if (!announced)
            postDeviceEvent(EventKind::CameraClosed, index, closeReasonStatus(CameraCloseReason::Removed));
    }

    void checkAllBusy()
    {
        for (auto& [id, entry] : m_devices)
            checkDeviceBusy(entry);
    }

    void stopAll()
    {
        for (auto& [id, entry] : m_devices)
            stopDevice(entry);
        m_devices.clear();
    }

private:
    static void stopDevice(DeviceEntry& entry)
    {
        entry.shared->requestStop();
        if (entry.thread.joinable())
            entry.thread.join();
    }

    // A busySince that throws counts as idle (0). With stallAfterUs = 3,000,000: since =
    // 10,000,000 at nowUs = 13,000,000 posts CameraStalled once and marks 10,000,000; when since
    // becomes 0 or a newer start, CameraStallEnded is posted, and a new stall can be reported
    // later.
    void checkDeviceBusy(DeviceEntry& entry)
    {
        int64_t since = 0;
        try {
            since = entry.handler->busySince();
        } catch (...) {
            since = 0;
        }
        if (entry.stalledMark != 0 && since != entry.stalledMark) {
            entry.stalledMark = 0;
            postDeviceEvent(EventKind::CameraStallEnded, entry.index);
        }
        const int64_t nowUs = steadyNanos() / 1000;
        if (entry.stalledMark == 0 && since != 0 && nowUs - since >= m_timings.stallAfterUs) {
            entry.stalledMark = since;
            postDeviceEvent(EventKind::CameraStalled, entry.index);
        }
    }

    TransportBackend& m_backend;
    const TransportTimings m_timings;
    std::map<uint64_t, DeviceEntry> m_devices;
};

// A rescan the backend does not handle still succeeds, because every loop turn polls right after
// handling a request.
RequestStatus unhandledStatus(const Bytes& request)
{
    const RequestBodyType type = requestBodyType(request);
    if (type.valid && type.type == static_cast<uint8_t>(RequestBody::RescanDevices))
        return RequestStatus::Ok;
    return RequestStatus::Unsupported;
}

// Each turn waits up to pollIntervalNs for a request, handles it, polls for arrivals, runs the
// watchdog, and only then completes the request, so a rescan completes after the poll that follows
// it. Once broken, every request completes Failed, but the watchdog still runs.
void backendLoop(size_t position, RouterEndpoint* endpoint, TransportBackend* backend, TransportTimings timings)
{
    BackendSink sink(*backend, timings);
    // After an exception the backend is not asked anything again; its devices keep running.
    bool broken = false;
    for (;;) {
        std::optional<RouterMessage> message = endpoint->waitForRequest(deadlineAfter(timings.pollIntervalNs));
        if (endpoint->stopRequested())
            break;
        RequestStatus status = RequestStatus::Failed;
        if (!broken) {
            try {
                if (message) {
                    const BackendRequestResult result =
                        backend->handleRequest(message->request.data(), message->request.size());
                    status =
                        result.handled ? static_cast<RequestStatus>(result.status) : unhandledStatus(message->request);
                }
                backend->poll(sink);
            } catch (...) {
                broken = true;
                status = RequestStatus::Failed;
                logFormat(ZQ_LOG_ERROR, "transport: backend {} failed - {}; no more devices are looked for", position,
                          exceptionText(std::current_exception()));
            }
        }
        sink.checkAllBusy();
        if (message)
            endpoint->complete(message->requestId, status);
    }
    sink.stopAll();
}

} // namespace

bool transportOpen(uint32_t flags)
{
    TransportContext& ctx = transportCtx();
    zq_ASSERT(ctx.opened == false);
    // Indices restart at 1 at each opening.
    ctx.opened = true;
    ctx.deviceCounter = 1;

    TransportTimings timings;
    std::vector<std::unique_ptr<TransportBackend>> added;
    std::unique_ptr<UsbBus> usbBus;
    {
        std::lock_guard lock(ctx.seamMutex);
        timings = ctx.timings;
        // The seams are moved out under the lock and left empty, so each is used by one opening
        // only.
        added = std::move(ctx.addedBackends);
        ctx.addedBackends.clear();
        usbBus = std::move(ctx.usbBus);
    }

    // NO_BACKENDS takes precedence over VIRTUAL_CAMERA, which takes precedence over USB; added
    // backends are appended in every case.
    if (flags & ZQ_TRANSPORT_NO_BACKENDS) {
        log(ZQ_LOG_INFO, "transport: no camera backends - this session receives photos but does not tether");
    } else if (flags & ZQ_TRANSPORT_VIRTUAL_CAMERA) {
        ctx.backends.push_back(makeVirtualBackend(1));
    } else {
        // An injected bus is used once; without one the USB backend lists and opens through
        // libusb.
        ctx.backends.push_back(makeUsbBackend(usbBus ? std::move(usbBus) : makeLibusbBus(),
                                              [](std::unique_ptr<PtpExecutor> executor, UsbConnectHook hook) {
                                                  return openPtpCamera(std::move(executor), std::move(hook));
                                              }));
    }
    for (auto& backend : added)
        ctx.backends.push_back(std::move(backend));

    // Backend thread i gets router address (ROUTER_BACKEND, i) and the timings captured above.
    for (size_t i = 0; i < ctx.backends.size(); ++i) {
        TransportContext::BackendThread record;
        record.endpoint = std::make_unique<RouterEndpoint>(RouterAddress{ROUTER_BACKEND, static_cast<uint32_t>(i)});
        record.thread = std::thread(backendLoop, i, record.endpoint.get(), ctx.backends[i].get(), timings);
        ctx.threads.push_back(std::move(record));
    }
    return true;
}

void transportClose()
{
    TransportContext& ctx = transportCtx();
    if (!ctx.opened)
        return;
    // All stops are requested before any join, then interrupt ends waits inside the backends. The
    // threads are joined before the backends are destroyed because each thread uses its backend
    // through a raw pointer.
    for (auto& record : ctx.threads)
        record.endpoint->requestStop();
    for (auto& backend : ctx.backends)
        backend->interrupt();
    for (auto& record : ctx.threads) {
        if (record.thread.joinable())
            record.thread.join();
    }
    ctx.threads.clear();
    ctx.backends.clear();
    ctx.opened = false;
    // Timings and the USB bus return to their defaults, so seams never carry over to a later
    // opening.
    std::lock_guard lock(ctx.seamMutex);
    ctx.timings = TransportTimings();
    ctx.usbBus.reset();
}

// Stored for the next transportOpen; a running transport keeps the timings it copied when it
// opened.
void transportSetTimings(const TransportTimings& timings)
{
    TransportContext& ctx = transportCtx();
    std::lock_guard lock(ctx.seamMutex);
    ctx.timings = timings;
}

// Queued under the seam lock; transportOpen appends it after the backends the flags choose.
void transportAddBackend(std::unique_ptr<TransportBackend> backend)
{
    TransportContext& ctx = transportCtx();
    std::lock_guard lock(ctx.seamMutex);
    ctx.addedBackends.push_back(std::move(backend));
}

// Replaces any bus set earlier but not yet used; transportOpen takes it once.
void transportSetUsbBus(std::unique_ptr<UsbBus> bus)
{
    TransportContext& ctx = transportCtx();
    std::lock_guard lock(ctx.seamMutex);
    ctx.usbBus = std::move(bus);
}

} // namespace zq
