// The event queue and its thread: any core thread posts a message; the one event thread hands
// each, in posting order, to the core's listeners and then to the application's callback.
// The queue's state is process-wide and guarded by its own mutex; delivery runs without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"

namespace zq {

// The application's callback: the message's bytes, valid only during the call.
using EventCallback = std::function<void(const uint8_t* data, size_t size)>;
using EventListenerFn = void (*)(void* user, const uint8_t* data, size_t size);

// Stores the Opened message (delivered only after events were dropped) and starts the event
// thread. False when the queue is already open. A thread that cannot start throws.
bool eventOpen(EventCallback callback, const Bytes& openedMessage);
// Stops and joins the thread, drops what is still queued and forgets the callback and every
// listener. From the event thread itself (inside a callback) it cannot join: the context closes
// at once and the thread ends when the callback returns, delivering nothing more.
void eventClose();
// Queues a copy; never blocks for long and never fails. Ignored while closed or when nobody
// would receive the message. A full queue drops its oldest message.
void eventPost(const Bytes& message);

// A listener registration that lives as long as the object. The destructor returns only once
// the event thread is no longer calling the function (except on the event thread itself), so
// the user pointer may be freed right after it.
class EventListener {
public:
    EventListener(EventListenerFn fn, void* user);
    ~EventListener();
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

private:
    EventListenerFn m_fn;
    void* m_user;
};

// Limits of the queue.
constexpr size_t EVENT_QUEUE_CAPACITY = 8192;
constexpr size_t EVENT_QUEUE_WARN_DEPTH = 1024;
constexpr size_t EVENT_QUEUE_RECOVER_DEPTH = 512;

// A snapshot of the queue, for tests that wait for a state with a deadline.
struct EventQueueState {
    bool opened = false;
    bool stopping = false;
    size_t depth = 0;
    // Listener destructors waiting for the call in progress to end.
    size_t removalsWaiting = 0;
};
EventQueueState eventQueueState();

} // namespace zq
