// The event context and the event thread. One mutex guards the queue, the flags, the callback,
// the listener list and the stored Opened message; callbacks run on the event thread without it,
// and logging happens only after it is released (the log has its own mutex).
#include "event/event_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"

namespace zq {

namespace {

// A ring of messages that grows up to the queue's capacity and keeps its slots, so that queuing
// in the steady state never allocates (messages themselves are held inline).
class MessageRing {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    void push(const Bytes& message)
    {
        if (m_count == m_slots.size())
            grow();
        m_slots[(m_head + m_count) % m_slots.size()] = message;
        ++m_count;
    }
    Bytes pop()
    {
        Bytes message = std::move(m_slots[m_head]);
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return message;
    }
    void clear()
    {
        m_slots = {};
        m_head = 0;
        m_count = 0;
    }

private:
    void grow()
    {
        const size_t capacity = m_slots.empty() ? 64 : m_slots.size() * 2;
        std::vector<Bytes> slots(capacity);
        for (size_t i = 0; i < m_count; ++i)
            slots[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots = std::move(slots);
        m_head = 0;
    }

    std::vector<Bytes> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
};

struct Listener {
    EventListenerFn fn;
    void* user;
    bool same(EventListenerFn f, void* u) const { return fn == f && user == u; }
};

// A pair is listed once however many objects register it, and stays listed until the last of
// them is destroyed.
struct Registration {
    Listener listener;
    size_t objects;
};

struct EventContext {
    std::mutex mutex;
    std::condition_variable wake;
    // Signalled when a round of listener calls ends and a listener's destructor waits for it.
    std::condition_variable listenersDone;

    bool opened = false;
    bool stop = false;
    MessageRing queue;
    EventCallback callback;
    uint64_t callbackVersion = 0;
    std::vector<Registration> listeners;
    uint64_t listenersVersion = 0;
    Bytes openedMessage;
    bool warned = false;
    uint64_t dropped = 0;

    std::thread thread;
    std::thread::id threadId;
    // True while the event thread calls listeners from a copy of the list taken under the mutex.
    bool inListenerRound = false;
    uint64_t listenerRound = 0;
    size_t removalsWaiting = 0;
};

EventContext& eventCtx()
{
    // Never destroyed: the core may still be open, or be closed from a static destructor, when
    // the process exits.
    static EventContext& ctx = *new EventContext;
    return ctx;
}

void eventLoop()
{
    EventContext& ctx = eventCtx();
    // The thread's own copies, refreshed only when the originals change, so that delivering a
    // message copies neither the callback nor the list.
    EventCallback callback;
    uint64_t callbackVersion = ~uint64_t(0);
    std::vector<Listener> listeners;
    uint64_t listenersVersion = ~uint64_t(0);
    {
        std::lock_guard lock(ctx.mutex);
        ctx.threadId = std::this_thread::get_id();
    }

    for (;;) {
        Bytes message;
        Bytes opened;
        bool episodeEnded = false;
        uint64_t droppedInEpisode = 0;
        {
            std::unique_lock lock(ctx.mutex);
            ctx.wake.wait(lock, [&] { return ctx.stop || !ctx.queue.empty(); });
            if (ctx.stop)
                return;
            message = ctx.queue.pop();
            if (callbackVersion != ctx.callbackVersion) {
                callback = ctx.callback;
                callbackVersion = ctx.callbackVersion;
            }
            if (listenersVersion != ctx.listenersVersion) {
                listeners.clear();
                for (const Registration& registration : ctx.listeners)
                    listeners.push_back(registration.listener);
                listenersVersion = ctx.listenersVersion;
            }
            if (ctx.warned && ctx.queue.size() <= EVENT_QUEUE_RECOVER_DEPTH) {
                ctx.warned = false;
                episodeEnded = true;
                droppedInEpisode = std::exchange(ctx.dropped, 0);
                if (droppedInEpisode != 0)
                    opened = ctx.openedMessage;
            }
            if (!listeners.empty()) {
                ctx.inListenerRound = true;
                ++ctx.listenerRound;
            }
        }

        if (episodeEnded) {
            if (droppedInEpisode != 0)
                logFormat(ZQ_LOG_WARNING,
                          "event queue recovered - {} event(s) were dropped while the app callback was behind",
                          droppedInEpisode);
            else
                logFormat(ZQ_LOG_INFO, "event queue drained - the app callback caught up (no events dropped)");
        }

        if (!listeners.empty()) {
            for (const Listener& listener : listeners) {
                if (!opened.empty())
                    listener.fn(listener.user, opened.data(), opened.size());
                listener.fn(listener.user, message.data(), message.size());
            }
            std::lock_guard lock(ctx.mutex);
            ctx.inListenerRound = false;
            if (ctx.removalsWaiting != 0)
                ctx.listenersDone.notify_all();
        }
        if (callback) {
            if (!opened.empty())
                callback(opened.data(), opened.size());
            callback(message.data(), message.size());
        }
    }
}

} // namespace

bool eventOpen(EventCallback callback, const Bytes& openedMessage)
{
    EventContext& ctx = eventCtx();
    bool opened = false;
    {
        std::lock_guard lock(ctx.mutex);
        opened = ctx.opened;
        if (!opened) {
            ctx.opened = true;
            ctx.stop = false;
            ctx.callback = std::move(callback);
            ++ctx.callbackVersion;
            ctx.openedMessage = openedMessage;
        }
    }
    // Opening twice would replace a running thread; the open queue is kept as it is.
    zq_ASSERT(opened == false);
    if (opened)
        return false;
    try {
        std::thread thread(eventLoop);
        std::lock_guard lock(ctx.mutex);
        ctx.thread = std::move(thread);
    } catch (...) {
        std::lock_guard lock(ctx.mutex);
        ctx.opened = false;
        ctx.callback = nullptr;
        ++ctx.callbackVersion;
        ctx.openedMessage = Bytes();
        throw;
    }
    return true;
}

void eventClose()
{
    EventContext& ctx = eventCtx();
    std::thread thread;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return;
        ctx.stop = true;
        thread = std::move(ctx.thread);
        ctx.wake.notify_all();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(ctx.mutex);
    ctx.queue.clear();
    ctx.callback = nullptr;
    ++ctx.callbackVersion;
    ctx.listeners.clear();
    ++ctx.listenersVersion;
    ctx.opened = false;
    ctx.stop = false;
    ctx.warned = false;
    ctx.dropped = 0;
    ctx.openedMessage = Bytes();
    ctx.threadId = std::thread::id();
}

void eventPost(const Bytes& message)
{
    EventContext& ctx = eventCtx();
    size_t warnDepth = 0;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened || ctx.stop || (!ctx.callback && ctx.listeners.empty()))
            return;
        if (ctx.queue.size() >= EVENT_QUEUE_CAPACITY) {
            ctx.queue.pop();
            ++ctx.dropped;
        }
        ctx.queue.push(message);
        if (!ctx.warned && ctx.queue.size() >= EVENT_QUEUE_WARN_DEPTH) {
            ctx.warned = true;
            warnDepth = ctx.queue.size();
        }
        ctx.wake.notify_one();
    }
    if (warnDepth != 0)
        logFormat(ZQ_LOG_WARNING, "event queue depth {} - the app callback is falling behind", warnDepth);
}

EventListener::EventListener(EventListenerFn fn, void* user) : m_fn(fn), m_user(user)
{
    if (!m_fn)
        return;
    EventContext& ctx = eventCtx();
    std::lock_guard lock(ctx.mutex);
    for (Registration& registration : ctx.listeners) {
        if (registration.listener.same(m_fn, m_user)) {
            ++registration.objects;
            return;
        }
    }
    ctx.listeners.push_back({{m_fn, m_user}, 1});
    ++ctx.listenersVersion;
}

EventListener::~EventListener()
{
    if (!m_fn)
        return;
    EventContext& ctx = eventCtx();
    std::unique_lock lock(ctx.mutex);
    const auto it = std::find_if(ctx.listeners.begin(), ctx.listeners.end(),
                                 [&](const Registration& r) { return r.listener.same(m_fn, m_user); });
    if (it == ctx.listeners.end() || --it->objects != 0)
        return;
    ctx.listeners.erase(it);
    ++ctx.listenersVersion;
    // The event thread may be calling from a copy of the list that still holds this pair.
    if (ctx.inListenerRound && std::this_thread::get_id() != ctx.threadId) {
        const uint64_t round = ctx.listenerRound;
        ++ctx.removalsWaiting;
        ctx.listenersDone.wait(lock, [&] { return !ctx.inListenerRound || ctx.listenerRound != round; });
        --ctx.removalsWaiting;
    }
}

EventQueueState eventQueueState()
{
    EventContext& ctx = eventCtx();
    std::lock_guard lock(ctx.mutex);
    return {ctx.opened, ctx.stop, ctx.queue.size(), ctx.removalsWaiting};
}

} // namespace zq
