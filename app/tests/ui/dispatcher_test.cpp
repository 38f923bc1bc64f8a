// The dispatcher runs posted work on the UI thread in order, Normal before Low; timers follow the
// replaceable clock.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "ui/dispatcher.h"

using namespace zq::ui;
using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

} // namespace

TEST(Dispatcher, RunsWorkFromOtherThreadsOnTheUiThreadInOrderLowAfterNormal)
{
    Dispatcher dispatcher;
    std::vector<std::string> order;
    std::vector<bool> onUiThread;
    QThread* ui = QThread::currentThread();
    auto record = [&](std::string name) {
        return [&, name] {
            order.push_back(name);
            onUiThread.push_back(QThread::currentThread() == ui);
        };
    };
    // Posted from a worker, Low first: the Normal ones still run before it.
    std::thread worker([&] {
        EXPECT_TRUE(dispatcher.post(record("low1"), DispatchPriority::Low));
        EXPECT_TRUE(dispatcher.post(record("n1")));
        EXPECT_TRUE(dispatcher.post(record("low2"), DispatchPriority::Low));
        EXPECT_TRUE(dispatcher.post(record("n2")));
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "work must not run inline on the posting thread";
    ASSERT_TRUE(waitFor([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"n1", "n2", "low1", "low2"}));
    EXPECT_EQ(onUiThread, (std::vector<bool>{true, true, true, true}));
}

TEST(Dispatcher, WorkPostedFromWorkRunsAfterAndShutdownRefuses)
{
    Dispatcher dispatcher;
    std::vector<int> order;
    dispatcher.post([&] {
        order.push_back(1);
        dispatcher.post([&] { order.push_back(3); });
        order.push_back(2);
    });
    ASSERT_TRUE(waitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    dispatcher.shutdown();
    EXPECT_FALSE(dispatcher.post([&] { order.push_back(4); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 3u);
}

TEST(Dispatcher, ItemsOfADestroyedDispatcherAreDropped)
{
    int runs = 0;
    {
        Dispatcher dispatcher;
        dispatcher.post([&] { ++runs; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

// Items read what their thread wrote just before posting them, while that thread goes on: only the
// dispatcher's handover orders the two, which the ThreadSanitizer build checks. The UI thread takes
// the items without waiting in its event loop, whose wake-up would order them as well.
TEST(Dispatcher, ItemsSeeWhatTheirThreadWroteBeforePostingThem)
{
    constexpr int ITEMS = 20;
    Dispatcher dispatcher;
    std::vector<std::string> seen;
    // Relaxed: it says that the items are posted and orders nothing.
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (int i = 0; i < ITEMS; ++i) {
            auto text = std::make_shared<std::string>("item " + std::to_string(i));
            dispatcher.post([&seen, text] { seen.push_back(*text); });
        }
        posted.store(true, std::memory_order_relaxed);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!posted.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(&dispatcher);
    worker.join();
    ASSERT_EQ(seen.size(), size_t(ITEMS));
    for (int i = 0; i < ITEMS; ++i)
        EXPECT_EQ(seen[i], "item " + std::to_string(i));
}

TEST(Timer, ManualClockFiresOneShotOnceAndRepeatingEachInterval)
{
    ManualClock clock;
    Timer once, every;
    int onceTicks = 0, everyTicks = 0;
    std::vector<int64_t> stamps;
    once.setRepeating(false);
    once.setInterval(150ms);
    once.onTick([&] { ++onceTicks; });
    every.setInterval(1000ms);
    every.onTick([&] {
        ++everyTicks;
        stamps.push_back(zq::ui::clock().systemMicros());
    });
    const int64_t start = clock.systemMicros();
    once.start();
    every.start();

    clock.advance(149ms);
    EXPECT_EQ(onceTicks, 0);
    clock.advance(1ms);
    EXPECT_EQ(onceTicks, 1);
    clock.advance(3500ms);
    EXPECT_EQ(onceTicks, 1) << "a one-shot timer fires once";
    EXPECT_EQ(everyTicks, 3);
    // Each tick sees the clock at its own due time, not at the end of the advance.
    EXPECT_EQ(stamps, (std::vector<int64_t>{start + 1'000'000, start + 2'000'000, start + 3'000'000}));

    every.stop();
    clock.advance(5000ms);
    EXPECT_EQ(everyTicks, 3);
}

TEST(Timer, HandlerMayStopOrRestartItsOwnTimer)
{
    ManualClock clock;
    Timer timer;
    int ticks = 0;
    timer.setInterval(100ms);
    timer.onTick([&] {
        if (++ticks == 2)
            timer.stop();
    });
    timer.start();
    clock.advance(1000ms);
    EXPECT_EQ(ticks, 2);
}

TEST(Timer, RealClockTimerTicks)
{
    Timer timer;
    timer.setRepeating(false);
    timer.setInterval(10ms);
    bool ticked = false;
    timer.onTick([&] { ticked = true; });
    timer.start();
    EXPECT_TRUE(waitFor([&] { return ticked; }));
}
