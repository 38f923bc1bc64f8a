// The change signal from the core's event thread: bursts collapse into one posted item, the
// flag opens again only when the change runs, items for a closed window do nothing; and the
// throttle's wait.
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>

#include "shell/change_signal.h"

namespace {

using namespace std::chrono_literals;

template <typename Condition> bool spinUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(ChangeSignal, BurstsFromTheEventThreadPostOneItem)
{
    zq::ui::Dispatcher dispatcher;
    int runs = 0;
    quorin::ChangeSignal signal(&dispatcher, [&] { ++runs; });
    std::thread events([&] {
        for (int i = 0; i < 10000; ++i)
            signal.notify();
    });
    events.join();
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    // Until the change runs and clears the flag, nothing more is posted, however many arrive.
    signal.notify();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);

    signal.clearPending();
    std::thread more([&] { signal.notify(); });
    more.join();
    EXPECT_TRUE(spinUntil([&] { return runs == 2; }));
}

TEST(ChangeSignal, ItemsForAClosedWindowDoNothing)
{
    zq::ui::Dispatcher dispatcher;
    int runs = 0;
    auto signal = std::make_unique<quorin::ChangeSignal>(&dispatcher, [&] { ++runs; });
    signal->notify(); // posted, not yet run
    signal.reset();   // the window goes first
    // A later item through the same dispatcher runs, so the earlier one has had its turn.
    bool later = false;
    dispatcher.post([&] { later = true; }, zq::ui::DispatchPriority::Low);
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(runs, 0);

    quorin::ChangeSignal detached(nullptr, [&] { ++runs; });
    detached.notify();
    EXPECT_EQ(runs, 0);
}

TEST(ChangeSignal, ThrottleWait)
{
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Row {
        const char* name;
        std::chrono::milliseconds sinceLast;
        std::chrono::milliseconds lastCost;
        std::chrono::milliseconds floor;
        std::optional<std::chrono::milliseconds> expected;
    };
    const Row rows[] = {
        {"cheap run: the floor applies", 100ms, 10ms, 150ms, 50ms},
        {"at the floor: go", 150ms, 10ms, 150ms, std::nullopt},
        {"costly run: three times its cost", 100ms, 100ms, 150ms, 200ms},
        {"costly run, long ago: go", 301ms, 100ms, 150ms, std::nullopt},
        {"import floor", 0ms, 0ms, 300ms, 300ms},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::throttleWait(t0 + row.sinceLast, t0, row.lastCost, row.floor), row.expected) << row.name;
}

} // namespace
