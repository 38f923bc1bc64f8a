// The event queue: order of delivery, bounded depth with drops and recovery, listeners, close.
// Threads are synchronised by latches and condition variables; nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "event/event_message.h"
#include "event/event_queue.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;

zq::Bytes numbered(uint64_t n)
{
    return zq::makeEventMessage(EventKind::RecordInserted, 0, n, 0, RequestStatus::Ok, zq::DbTable::CameraModels);
}

const zq::Bytes& openedMessage()
{
    static const zq::Bytes opened =
        zq::makeEventMessage(EventKind::Opened, 0, 0, 0, RequestStatus::Ok, zq::DbTable::None);
    return opened;
}

// The row id that numbered() put in, or -1 for the Opened message.
int64_t numberOf(const zq::Bytes& message)
{
    const auto fields = zq::readEvent(message.span());
    EXPECT_TRUE(fields);
    if (!fields)
        return -2;
    return fields->kind == EventKind::Opened ? -1 : static_cast<int64_t>(fields->value);
}

std::vector<int64_t> numbersOf(const std::vector<zq::Bytes>& messages)
{
    std::vector<int64_t> out;
    for (const zq::Bytes& m : messages)
        out.push_back(numberOf(m));
    return out;
}

// Waits, with a deadline, until the queue reaches a state only its own threads can bring about.
template <typename Predicate> bool waitForState(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!predicate(zq::eventQueueState())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Closes the queue (joining the event thread) when the test's locals go out of scope: declared
// after the objects the callbacks use, it is destroyed before them.
struct CloseQueueAtEnd {
    ~CloseQueueAtEnd() { zq::eventClose(); }
};

class EventQueueTest : public ::testing::Test {
protected:
    void TearDown() override { zq::eventClose(); }
    zqtest::LogCapture m_log;
};

// A callback that blocks inside its first call until released, so the test can fill the queue.
struct BlockingCallback {
    std::latch entered{1};
    std::latch release{1};
    std::atomic<bool> first{true};
    zqtest::EventRecorder recorder;

    zq::EventCallback callback()
    {
        return [this](const uint8_t* data, size_t size) {
            recorder.record(data, size);
            if (first.exchange(false)) {
                entered.count_down();
                release.wait();
            }
        };
    }
};

// Each message must reach listener 1, then listener 2, in the same order as the app callback gets
// it; the two posting threads also check that posts from different threads are ordered.
TEST_F(EventQueueTest, ListenersThenCallbackInPostingOrderAcrossThreads)
{
    std::mutex mutex;
    // The listeners push here on the event thread, and the test thread reads it at the end, so
    // both sides lock the mutex.
    std::vector<std::pair<int, int64_t>> seen; // (receiver, number)
    struct Receiver {
        int id;
        std::mutex* mutex;
        std::vector<std::pair<int, int64_t>>* seen;
    };
    // A lambda with no captures converts to the plain function pointer that EventListener takes;
    // the Receiver passed as user tells the shared function which listener is calling.
    auto listen = [](void* user, const uint8_t* data, size_t size) {
        auto* r = static_cast<Receiver*>(user);
        std::lock_guard lock(*r->mutex);
        r->seen->push_back({r->id, numberOf(zq::Bytes(data, size))});
    };
    Receiver first{1, &mutex, &seen};
    Receiver second{2, &mutex, &seen};
    zq::EventListener l1(listen, &first);
    zq::EventListener l2(listen, &second);
    zqtest::EventRecorder app;
    // Declared after the receivers, listeners and recorder, so the queue closes, and its thread
    // stops calling them, before any of them is destroyed.
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));

    constexpr int PER_THREAD = 500;
    // Both posters wait here until both have arrived, so their posts overlap in time instead of
    // running one after the other.
    std::latch start(2);
    auto poster = [&](uint64_t base) {
        start.arrive_and_wait();
        for (int i = 0; i < PER_THREAD; ++i)
            zq::eventPost(numbered(base + i));
    };
    // The bases keep the two ranges apart: thread a posts 0..499 and thread b posts 10000..10499,
    // so each number shows which thread posted it.
    std::thread a(poster, 0);
    std::thread b(poster, 10000);
    a.join();
    b.join();
    // Waiting on the app alone is enough for the size check below only because each message goes
    // to the listeners before the callback.
    ASSERT_TRUE(app.waitFor(2 * PER_THREAD));

    const std::vector<int64_t> delivered = numbersOf(app.messages());
    std::lock_guard lock(mutex);
    // Each delivered message takes two entries, so message i sits at seen[2i] for listener 1 and
    // at seen[2i+1] for listener 2.
    ASSERT_EQ(seen.size(), delivered.size() * 2);
    for (size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(seen[2 * i], std::make_pair(1, delivered[i]));
        EXPECT_EQ(seen[2 * i + 1], std::make_pair(2, delivered[i]));
    }
    // Each poster's own messages keep their order.
    int64_t lastA = -1, lastB = 9999;
    // lastA starts at -1 and lastB at 9999, so each range must start at its base. For example, 0,
    // 10000, 1 moves lastA to 0, lastB to 10000, then lastA to 1.
    for (int64_t n : delivered) {
        int64_t& last = n < 10000 ? lastA : lastB;
        EXPECT_EQ(n, last + 1);
        last = n;
    }
}

TEST_F(EventQueueTest, PostsWithNobodyToReceiveAreDropped)
{
    CloseQueueAtEnd closeAtEnd;
    // The empty callback means only listeners can receive anything.
    ASSERT_TRUE(zq::eventOpen({}, openedMessage()));
    // At this point there is neither a callback nor a listener, so message 1 must not be kept and
    // delivered later to the listener registered below.
    zq::eventPost(numbered(1));
    zqtest::EventRecorder recorder;
    {
        zq::EventListener listener(zqtest::EventRecorder::listen, &recorder);
        zq::eventPost(numbered(2));
        // This waits while the listener is still registered; leaving the block unregisters it.
        ASSERT_TRUE(recorder.waitFor(1));
    }
    EXPECT_EQ(numbersOf(recorder.messages()), std::vector<int64_t>{2});
}

TEST_F(EventQueueTest, PostsWhileClosedAreDropped)
{
    zqtest::EventRecorder recorder;
    // The queue is not open yet, so this post is lost.
    zq::eventPost(numbered(1));
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(recorder.callback(), openedMessage()));
    zq::eventPost(numbered(2));
    ASSERT_TRUE(recorder.waitFor(1));
    // Only 2 arrives: opening the queue does not itself deliver the Opened message to the
    // callback.
    EXPECT_EQ(numbersOf(recorder.messages()), std::vector<int64_t>{2});
}

TEST_F(EventQueueTest, DepthWarningWithoutDropsEndsInDrainedNotice)
{
    BlockingCallback app;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));
    // Message 0 blocks the event thread inside the callback, so every later post stays queued.
    zq::eventPost(numbered(0));
    app.entered.wait();
    // 1100 posts pass the warning depth of 1024 but stay within capacity, so nothing is dropped.
    for (uint64_t n = 1; n <= 1100; ++n)
        zq::eventPost(numbered(n));
    const std::string warning = "event queue depth 1024 - the app callback is falling behind";
    EXPECT_EQ(m_log.count(warning), 1u);
    // Only one warning in total: the depth goes on rising past 1024, but the warning does not
    // repeat within the same episode.
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 1u) << "warned once per episode";
    app.release.count_down();
    // 1101 is message 0 plus messages 1..1100.
    ASSERT_TRUE(app.recorder.waitFor(1101));

    std::vector<int64_t> expected(1101);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int64_t>(i);
    EXPECT_EQ(numbersOf(app.recorder.messages()), expected) << "nothing re-delivered without drops";
    EXPECT_EQ(m_log.count("event queue drained - the app callback caught up (no events dropped)"), 1u);
}

TEST_F(EventQueueTest, OverflowDropsOldestThenRedeliversOpenedBeforeTheMessageEndingTheEpisode)
{
    BlockingCallback app;
    zqtest::EventRecorder listener;
    // The listener must see exactly the same sequence as the app callback, including the
    // re-delivered Opened message.
    zq::EventListener registration(zqtest::EventRecorder::listen, &listener);
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));
    zq::eventPost(numbered(0));
    app.entered.wait(); // message 0 is being delivered; the queue is empty again

    const uint64_t capacity = zq::EVENT_QUEUE_CAPACITY;
    // The queue is empty here and holds capacity messages, so post capacity + 1 is the first to
    // overflow and drops message 1, the oldest.
    for (uint64_t n = 1; n <= capacity + 1; ++n)
        zq::eventPost(numbered(n)); // message capacity + 1 pushes message 1 out
    EXPECT_EQ(m_log.count("event queue depth 1024 - the app callback is falling behind"), 1u);
    app.release.count_down();

    // Taken after message 0: messages 2 .. capacity + 1. The episode ends with the first message
    // whose removal leaves 512 or fewer queued.
    const uint64_t ending = 2 + (capacity - zq::EVENT_QUEUE_RECOVER_DEPTH) - 1;
    // Message 0 was taken before the overflow, so it comes first and is not preceded by Opened.
    std::vector<int64_t> expected{0};
    for (uint64_t n = 2; n <= capacity + 1; ++n) {
        // numberOf maps Opened to -1, so this places the re-delivered Opened message just before
        // the message that ends the episode.
        if (n == ending)
            expected.push_back(-1);
        expected.push_back(static_cast<int64_t>(n));
    }
    ASSERT_TRUE(app.recorder.waitFor(expected.size()));
    ASSERT_TRUE(listener.waitFor(expected.size()));
    EXPECT_EQ(numbersOf(app.recorder.messages()), expected);
    EXPECT_EQ(numbersOf(listener.messages()), expected);
    // Exactly one event was dropped: message 1.
    EXPECT_EQ(m_log.count("event queue recovered - 1 event(s) were dropped while the app callback was behind"), 1u);
}

TEST_F(EventQueueTest, NewEpisodeWarnsAgainAfterRecovery)
{
    std::latch entered1(1), release1(1), entered2(1), release2(1);
    zqtest::EventRecorder recorder;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(
        [&](const uint8_t* data, size_t size) {
            recorder.record(data, size);
            const int64_t n = numberOf(zq::Bytes(data, size));
            // Each episode has its own blocker, message 0 for the first and 5000 for the second,
            // so that both episodes start from an empty queue.
            if (n == 0) {
                entered1.count_down();
                release1.wait();
            } else if (n == 5000) {
                entered2.count_down();
                release2.wait();
            }
        },
        openedMessage()));
    const std::string warning = "event queue depth 1024 - the app callback is falling behind";
    zq::eventPost(numbered(0));
    entered1.wait();
    // 1024 posts bring the depth exactly to the warning threshold.
    for (uint64_t n = 1; n <= 1024; ++n)
        zq::eventPost(numbered(n));
    release1.count_down();
    // 1025 is message 0 plus 1..1024. Once all are delivered, the first episode has ended.
    ASSERT_TRUE(recorder.waitFor(1025));
    EXPECT_EQ(m_log.count(warning), 1u);

    zq::eventPost(numbered(5000));
    entered2.wait();
    for (uint64_t n = 5001; n <= 6024; ++n)
        zq::eventPost(numbered(n));
    release2.count_down();
    // 2050 is two rounds of 1025.
    ASSERT_TRUE(recorder.waitFor(2050));
    EXPECT_EQ(m_log.count(warning), 2u);
    // Neither episode dropped anything, so each one ends with a drained notice rather than a
    // recovered one.
    EXPECT_EQ(m_log.count("event queue drained - the app callback caught up (no events dropped)"), 2u);
}

TEST_F(EventQueueTest, ListenerRegisteredTwiceReceivesOnceAndStaysUntilTheLastObject)
{
    zqtest::EventRecorder recorder;
    zqtest::EventRecorder app;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));
    // Kept on the heap so it can be destroyed while the test goes on.
    auto first = std::make_unique<zq::EventListener>(zqtest::EventRecorder::listen, &recorder);
    {
        // The same function and user pointer as first; the recorder still gets message 1 only
        // once.
        zq::EventListener second(zqtest::EventRecorder::listen, &recorder);
        zq::eventPost(numbered(1));
        ASSERT_TRUE(app.waitFor(1));
    }
    // Message 2 still arrives, because the registration lives on while first exists.
    zq::eventPost(numbered(2));
    ASSERT_TRUE(app.waitFor(2));
    first.reset();
    // Both objects are gone now, so message 3 must not reach the recorder.
    zq::eventPost(numbered(3));
    ASSERT_TRUE(app.waitFor(3));
    EXPECT_EQ(numbersOf(recorder.messages()), (std::vector<int64_t>{1, 2}));
    // Constructed and destroyed at the end of the scope; the recorder has nothing extra.
    zq::EventListener nothing(nullptr, &recorder); // a null function registers nothing
}

TEST_F(EventQueueTest, CallbackMayPostAndRegisterListeners)
{
    zqtest::EventRecorder listenerRecorder;
    std::unique_ptr<zq::EventListener> registered;
    zqtest::EventRecorder app;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(
        [&](const uint8_t* data, size_t size) {
            app.record(data, size);
            if (numberOf(zq::Bytes(data, size)) == 1) {
                // A listener registered from the event thread while message 1 is delivered misses
                // message 1 but gets the message 2 that follows.
                registered = std::make_unique<zq::EventListener>(zqtest::EventRecorder::listen, &listenerRecorder);
                // Posting from inside the callback only queues the message; it is delivered after
                // this call returns.
                zq::eventPost(numbered(2));
            } else if (numberOf(zq::Bytes(data, size)) == 2) {
                registered.reset(); // unregistering on the event thread does not wait for itself
                zq::eventPost(numbered(3));
            }
        },
        openedMessage()));
    zq::eventPost(numbered(1));
    ASSERT_TRUE(app.waitFor(3));
    EXPECT_EQ(numbersOf(app.messages()), (std::vector<int64_t>{1, 2, 3}));
    // The listener sees only 2: it is registered after 1 was dispatched, and removed while 3 has
    // not yet been dispatched.
    EXPECT_EQ(numbersOf(listenerRecorder.messages()), std::vector<int64_t>{2});
}

TEST_F(EventQueueTest, ListenerDestructorWaitsForTheCallInProgress)
{
    std::latch entered(1), release(1);
    std::atomic<bool> returned{false};
    std::atomic<bool> destroyedBeforeReturn{false};
    std::atomic<bool> destroyed{false};
    // A plain struct handed over as the listener's void* user, since the function pointer cannot
    // capture anything.
    struct State {
        std::latch* entered;
        std::latch* release;
        std::atomic<bool>* returned;
    } state{&entered, &release, &returned};
    auto listen = [](void* user, const uint8_t*, size_t) {
        auto* s = static_cast<State*>(user);
        s->entered->count_down();
        s->release->wait();
        s->returned->store(true);
    };
    CloseQueueAtEnd closeAtEnd;
    // No app callback, so the listener is the only receiver of message 1.
    ASSERT_TRUE(zq::eventOpen({}, openedMessage()));
    auto listener = std::make_unique<zq::EventListener>(listen, &state);
    zq::eventPost(numbered(1));
    entered.wait();
    // Destroying the listener on another thread, while its call blocks on release, shows whether
    // the destructor returns before that call does.
    std::thread destroyer([&] {
        listener.reset();
        destroyedBeforeReturn = !returned.load();
        destroyed = true;
    });
    // A removal can only be waiting on a call in progress if the queue's own threads put it there,
    // so this proves the destructor is blocked.
    EXPECT_TRUE(waitForState([](const zq::EventQueueState& s) { return s.removalsWaiting == 1; }))
        << "the destructor waits for the call in progress";
    EXPECT_FALSE(destroyed.load());
    release.count_down();
    destroyer.join();
    EXPECT_FALSE(destroyedBeforeReturn.load());
}

// Messages taken together are still delivered one by one to the list as it stands: a listener
// destroyed between two of them gets none of the rest.
TEST_F(EventQueueTest, ListenerRemovedBetweenMessagesTakenTogetherGetsNoMore)
{
    std::latch entered0(1), release0(1), entered1(1), release1(1);
    zqtest::EventRecorder app;
    zqtest::EventRecorder removed;
    // Registered before eventOpen, so it already receives message 0.
    auto listener = std::make_unique<zq::EventListener>(zqtest::EventRecorder::listen, &removed);
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(
        [&](const uint8_t* data, size_t size) {
            app.record(data, size);
            const int64_t n = numberOf(zq::Bytes(data, size));
            if (n == 0) {
                entered0.count_down();
                release0.wait();
            } else if (n == 1) {
                entered1.count_down();
                release1.wait();
            }
        },
        openedMessage()));
    zq::eventPost(numbered(0));
    entered0.wait();
    for (uint64_t n = 1; n <= 5; ++n)
        zq::eventPost(numbered(n)); // queued while the thread is busy: taken in one go
    release0.count_down();
    // Message 1 has reached the app callback, so the listener, called before the callback, already
    // has 1.
    entered1.wait();
    // The event thread is blocked in the app callback, not in this listener, so the reset does not
    // wait. Messages 2..5, though taken in the same batch, must not reach the listener.
    listener.reset();
    release1.count_down();
    ASSERT_TRUE(app.waitFor(6));
    EXPECT_EQ(numbersOf(removed.messages()), (std::vector<int64_t>{0, 1}));
}

TEST_F(EventQueueTest, CloseDropsQueuedMessagesAndReopenStartsEmpty)
{
    BlockingCallback app;
    zqtest::EventRecorder oldListener;
    zq::EventListener registration(zqtest::EventRecorder::listen, &oldListener);
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));
    zq::eventPost(numbered(0));
    app.entered.wait();
    for (uint64_t n = 1; n <= 10; ++n)
        zq::eventPost(numbered(n));
    // The close waits for the event thread, which is blocked in the callback, so it must run off
    // the test thread.
    std::thread closer([] { zq::eventClose(); });
    // stopping is set while the close waits for the blocked callback, so the queue can be
    // inspected in that state.
    EXPECT_TRUE(waitForState([](const zq::EventQueueState& s) { return s.stopping; }));
    // Messages 1..10 are still queued when the close begins.
    EXPECT_EQ(zq::eventQueueState().depth, 10u);
    app.release.count_down();
    closer.join();
    // Only message 0 was delivered; the ten queued messages were dropped by the close.
    EXPECT_EQ(numbersOf(app.recorder.messages()), std::vector<int64_t>{0});

    zqtest::EventRecorder fresh;
    // Added for the reopened queue; the first closeAtEnd runs again afterwards.
    CloseQueueAtEnd closeFreshAtEnd;
    ASSERT_TRUE(zq::eventOpen(fresh.callback(), openedMessage()));
    zq::eventPost(numbered(11));
    ASSERT_TRUE(fresh.waitFor(1));
    EXPECT_EQ(numbersOf(fresh.messages()), std::vector<int64_t>{11});
    EXPECT_EQ(numbersOf(oldListener.messages()), std::vector<int64_t>{0}) << "close forgets every listener";
    EXPECT_EQ(app.recorder.size(), 1u) << "the old callback is gone";
}

TEST_F(EventQueueTest, OpeningTwiceKeepsTheRunningQueue)
{
    zqtest::EventRecorder first, second;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(first.callback(), openedMessage()));
    // Absorbs the assertion message that a second open logs, and counts it.
    zqtest::ExpectedErrors assertion("zq_ASSERT failed");
    // The second open fails and leaves the first callback in place.
    EXPECT_FALSE(zq::eventOpen(second.callback(), openedMessage()));
    EXPECT_EQ(assertion.seen(), 1u);
    zq::eventPost(numbered(1));
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(second.size(), 0u);
}

// The queue logs only after releasing its mutex: a log sink that posts from another thread, and
// waits for that post, would otherwise wait for ever.
TEST(EventQueueLogging, LogLinesAreWrittenOutsideTheEventMutex)
{
    std::atomic<int> blockedPosts{0};
    // Every captured line makes the sink post from a new thread and wait up to 20 s. If the queue
    // logged while holding its mutex, that post could not finish.
    zqtest::LogCapture log([&](const zqtest::LogLine&) {
        // 99999 is outside every other number here, so the sink's posts are easy to tell apart.
        auto post = std::async(std::launch::async, [] { zq::eventPost(numbered(99999)); });
        if (post.wait_for(20s) != std::future_status::ready)
            ++blockedPosts;
    });
    BlockingCallback app;
    CloseQueueAtEnd closeAtEnd;
    ASSERT_TRUE(zq::eventOpen(app.callback(), openedMessage()));
    zq::eventPost(numbered(0));
    app.entered.wait();
    for (uint64_t n = 1; n <= zq::EVENT_QUEUE_CAPACITY + 1; ++n)
        zq::eventPost(numbered(n)); // warns from the poster
    app.release.count_down();
    // The recovery notice comes from the event thread; the sink's own posts arrive after it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The two warnings are the depth warning and the recovery notice. Waiting for more deliveries
    // in 100 ms slices keeps the callback thread moving until the notice appears.
    while (log.countLevel(ZQ_LOG_WARNING) < 2 && std::chrono::steady_clock::now() < deadline)
        app.recorder.waitFor(app.recorder.size() + 1, 100ms);
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 2u);
    EXPECT_EQ(blockedPosts.load(), 0);
    // Closes while log, whose sink posts, is still alive; closeAtEnd then closes once more.
    zq::eventClose();
}

} // namespace
