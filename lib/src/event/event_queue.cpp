// The event context and the event thread. One mutex guards the queue, the flags, the callback,
// the listener list and the stored Opened message; the event thread takes messages in batches
// under it and delivers them without it, and logging happens only after it is released.
#include "event/event_queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A mutex that spins briefly before it sleeps: posters hold it for a copy of one message, so a
// contended lock is usually free again sooner than a sleep and a wake-up would take.
class AdaptiveMutex {
public:
    AdaptiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    pthread_mutex_t m_mutex;
};

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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
    AdaptiveMutex mutex;
    std::condition_variable_any wake;
    // Signalled when a listener call ends and a listener's destructor waits for it.
    std::condition_variable_any listenersDone;
    // The queue's length, stored by whoever changes it under the mutex; the event thread polls
    // it for a moment before it sleeps, so a steady stream of posts needs no wake-ups.
    std::atomic<size_t> queued{0};

    bool opened = false;
    bool stop = false;
    MessageRing queue;
    // True while the event thread waits for messages: only then does a post wake it.
    bool threadAsleep = false;
    EventCallback callback;
    uint64_t callbackVersion = 0;
    std::vector<Registration> listeners;
    Bytes openedMessage;
    bool warned = false;
    uint64_t dropped = 0;

    std::thread thread;
    std::thread::id threadId;

    // Read by the event thread before each message, so kept off the line the posters write.
    // Bumped by every open and close: a thread whose own number is over ends, even one that a
    // close from its own callback could not join. Written under the mutex.
    alignas(64) std::atomic<uint64_t> generation{0};
    // Written under the mutex; read by the event thread before each message without it.
    std::atomic<uint64_t> listenersVersion{0};
    // The event thread sets this before it reads listenersVersion and clears it after its
    // listener calls; a destructor bumps the version before it reads this flag. Sequentially
    // consistent on both sides, so either the thread sees the new list or the destructor waits.
    std::atomic<bool> inListenerCall{false};
    std::atomic<uint64_t> listenerCallsEnded{0};
    std::atomic<size_t> removalsWaiting{0};
};

EventContext& eventCtx()
{
    // Never destroyed: the core may still be open, or be closed from a static destructor, when
    // the process exits.
    static EventContext& ctx = *new EventContext;
    return ctx;
}

// Messages taken per lock: enough to spare most lock round trips, few enough that posters seldom
// find the mutex held for long and that messages taken but not yet delivered stay a tiny part
// of the queue's capacity.
constexpr size_t BATCH_LIMIT = 32;
constexpr size_t NO_EPISODE_END = ~size_t(0);

// The thread's own copies of the callback and the listener list, refreshed only when the
// originals change, so that delivering a message copies neither.
struct Receivers {
    EventCallback callback;
    uint64_t callbackVersion = ~uint64_t(0);
    std::vector<Listener> listeners;
    uint64_t listenersVersion = ~uint64_t(0);

    // Called with the mutex held.
    void refreshListeners(EventContext& ctx)
    {
        listeners.clear();
        for (const Registration& registration : ctx.listeners)
            listeners.push_back(registration.listener);
        listenersVersion = ctx.listenersVersion.load();
    }
};

void deliver(EventContext& ctx, Receivers& receivers, const Bytes& opened, const Bytes& message)
{
    ctx.inListenerCall.store(true);
    if (ctx.listenersVersion.load() != receivers.listenersVersion) {
        std::lock_guard lock(ctx.mutex);
        receivers.refreshListeners(ctx);
    }
    for (const Listener& listener : receivers.listeners) {
        if (!opened.empty())
            listener.fn(listener.user, opened.data(), opened.size());
        listener.fn(listener.user, message.data(), message.size());
    }
    ctx.inListenerCall.store(false);
    ctx.listenerCallsEnded.fetch_add(1);
    if (ctx.removalsWaiting.load() != 0) {
        std::lock_guard lock(ctx.mutex);
        ctx.listenersDone.notify_all();
    }
    if (receivers.callback) {
        if (!opened.empty())
            receivers.callback(opened.data(), opened.size());
        receivers.callback(message.data(), message.size());
    }
}

// Waits up to a few tens of microseconds for a post without the mutex, yielding now and then so
// that a loaded machine loses little to it.
void pollBeforeSleep(EventContext& ctx, uint64_t generation)
{
    constexpr auto POLL_TIME = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + POLL_TIME;
    for (unsigned i = 1;; ++i) {
        if (ctx.queued.load(std::memory_order_relaxed) != 0 || ctx.generation.load() != generation)
            return;
        cpuRelax();
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until)
                return;
            std::this_thread::yield();
        }
    }
}

void eventLoop(uint64_t generation)
{
    EventContext& ctx = eventCtx();
    Receivers receivers;
    std::vector<Bytes> batch;
    batch.reserve(BATCH_LIMIT);
    {
        std::lock_guard lock(ctx.mutex);
        ctx.threadId = std::this_thread::get_id();
    }

    for (;;) {
        Bytes opened;
        size_t episodeEnd = NO_EPISODE_END;
        uint64_t droppedInEpisode = 0;
        batch.clear();
        {
            std::unique_lock lock(ctx.mutex);
            bool polled = false;
            for (;;) {
                if (ctx.stop || ctx.generation.load() != generation)
                    return;
                if (!ctx.queue.empty())
                    break;
                if (!polled) {
                    polled = true;
                    lock.unlock();
                    pollBeforeSleep(ctx, generation);
                    lock.lock();
                    continue;
                }
                ctx.threadAsleep = true;
                ctx.wake.wait(lock);
                ctx.threadAsleep = false;
            }
            while (!ctx.queue.empty() && batch.size() < BATCH_LIMIT)
                batch.push_back(ctx.queue.pop());
            ctx.queued.store(ctx.queue.size(), std::memory_order_relaxed);
            if (receivers.callbackVersion != ctx.callbackVersion) {
                receivers.callback = ctx.callback;
                receivers.callbackVersion = ctx.callbackVersion;
            }
            // Message i of the batch leaves (size - 1 - i) + rest queued once taken; the episode
            // ends with the first that leaves no more than the recovery depth.
            const size_t rest = ctx.queue.size();
            if (ctx.warned && rest <= EVENT_QUEUE_RECOVER_DEPTH) {
                const size_t leftByFirst = batch.size() - 1 + rest;
                episodeEnd = leftByFirst <= EVENT_QUEUE_RECOVER_DEPTH ? 0 : leftByFirst - EVENT_QUEUE_RECOVER_DEPTH;
                ctx.warned = false;
                droppedInEpisode = std::exchange(ctx.dropped, 0);
                if (droppedInEpisode != 0)
                    opened = ctx.openedMessage;
            }
        }

        static const Bytes none;
        for (size_t i = 0; i < batch.size(); ++i) {
            // A close since the batch was taken drops the rest, as it drops what is queued.
            if (ctx.generation.load() != generation)
                return;
            if (i == episodeEnd) {
                if (droppedInEpisode != 0)
                    logFormat(ZQ_LOG_WARNING,
                              "event queue recovered - {} event(s) were dropped while the app callback was behind",
                              droppedInEpisode);
                else
                    logFormat(ZQ_LOG_INFO, "event queue drained - the app callback caught up (no events dropped)");
            }
            deliver(ctx, receivers, i == episodeEnd ? opened : none, batch[i]);
        }
    }
}

void resetClosed(EventContext& ctx)
{
    ctx.queue.clear();
    ctx.queued.store(0, std::memory_order_relaxed);
    ctx.callback = nullptr;
    ++ctx.callbackVersion;
    ctx.listeners.clear();
    ctx.listenersVersion.fetch_add(1);
    ctx.opened = false;
    ctx.stop = false;
    ctx.warned = false;
    ctx.dropped = 0;
    ctx.openedMessage = Bytes();
    ctx.threadId = std::thread::id();
}

} // namespace

bool eventOpen(EventCallback callback, const Bytes& openedMessage)
{
    EventContext& ctx = eventCtx();
    bool opened = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(ctx.mutex);
        opened = ctx.opened;
        if (!opened) {
            ctx.opened = true;
            ctx.stop = false;
            ctx.callback = std::move(callback);
            ++ctx.callbackVersion;
            ctx.openedMessage = openedMessage;
            generation = ctx.generation.fetch_add(1) + 1;
        }
    }
    // Opening twice would replace a running thread; the open queue is kept as it is.
    zq_ASSERT(opened == false);
    if (opened)
        return false;
    try {
        std::thread thread(eventLoop, generation);
        std::lock_guard lock(ctx.mutex);
        ctx.thread = std::move(thread);
    } catch (...) {
        std::lock_guard lock(ctx.mutex);
        ctx.opened = false;
        ctx.callback = nullptr;
        ++ctx.callbackVersion;
        ctx.openedMessage = Bytes();
        ctx.generation.fetch_add(1);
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
        if (ctx.threadId == std::this_thread::get_id()) {
            // Closed from a callback: this thread cannot join itself. It ends as soon as the
            // callback returns, seeing its generation is over; nothing more is delivered.
            ctx.generation.fetch_add(1);
            if (ctx.thread.joinable())
                ctx.thread.detach();
            ctx.thread = std::thread();
            resetClosed(ctx);
            return;
        }
        ctx.stop = true;
        ctx.generation.fetch_add(1);
        thread = std::move(ctx.thread);
        ctx.wake.notify_all();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(ctx.mutex);
    resetClosed(ctx);
}

void eventPost(const Bytes& message)
{
    EventContext& ctx = eventCtx();
    size_t warnDepth = 0;
    bool wake = false;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened || ctx.stop || (!ctx.callback && ctx.listeners.empty()))
            return;
        if (ctx.queue.size() >= EVENT_QUEUE_CAPACITY) {
            ctx.queue.pop();
            ++ctx.dropped;
        }
        ctx.queue.push(message);
        ctx.queued.store(ctx.queue.size(), std::memory_order_relaxed);
        if (!ctx.warned && ctx.queue.size() >= EVENT_QUEUE_WARN_DEPTH) {
            ctx.warned = true;
            warnDepth = ctx.queue.size();
        }
        wake = std::exchange(ctx.threadAsleep, false);
    }
    // The context is never destroyed, so waking after the unlock is safe, and spares the woken
    // thread from blocking at once on the mutex the poster still holds.
    if (wake)
        ctx.wake.notify_one();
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
    ctx.listenersVersion.fetch_add(1);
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
    ctx.listenersVersion.fetch_add(1);
    // The event thread may be calling from a copy of the list that still holds this pair.
    if (std::this_thread::get_id() != ctx.threadId && ctx.inListenerCall.load()) {
        const uint64_t ended = ctx.listenerCallsEnded.load();
        ctx.removalsWaiting.fetch_add(1);
        ctx.listenersDone.wait(lock,
                               [&] { return !ctx.inListenerCall.load() || ctx.listenerCallsEnded.load() != ended; });
        ctx.removalsWaiting.fetch_sub(1);
    }
}

EventQueueState eventQueueState()
{
    EventContext& ctx = eventCtx();
    std::lock_guard lock(ctx.mutex);
    return {ctx.opened, ctx.stop, ctx.queue.size(), ctx.removalsWaiting.load()};
}

} // namespace zq
