// The change signal from the core's event thread: bursts collapse into one posted item, the
// flag opens again only when the change runs, an arrival posts once more, items for a closed
// window or a change already taken do nothing; and the throttle's wait.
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

TEST(ChangeSignal, AnArrivalIsLookedAtAgainWhileAChangeWaits)
{
    zq::ui::Dispatcher dispatcher;
    int runs = 0;
    quorin::ChangeSignal signal(&dispatcher, [&] { ++runs; });
    signal.notify();
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    // The change waits out its throttle (the flag stays set): plain events post nothing, the first
    // arrival posts one item, later arrivals none.
    std::thread events([&] {
        signal.notify();
        signal.notify(true);
        signal.notify(true);
        signal.notify();
    });
    events.join();
    EXPECT_TRUE(signal.arrivalPending());
    ASSERT_TRUE(spinUntil([&] { return runs == 2; }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);

    // A run takes both; an arrival afterwards posts again.
    signal.clearPending();
    EXPECT_FALSE(signal.arrivalPending());
    signal.notify(true);
    ASSERT_TRUE(spinUntil([&] { return runs == 3; }));

    // An item whose change a run took before the item's turn does nothing.
    signal.clearPending();
    signal.notify();
    signal.clearPending();
    bool later = false;
    dispatcher.post([&] { later = true; }, zq::ui::DispatchPriority::Low);
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(runs, 3);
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

TEST(ChangeSignal, ArrivalsOnAPageThatShowsThemSkipTheLongFloor)
{
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Row {
        const char* name;
        std::chrono::milliseconds sinceLast;
        std::chrono::milliseconds lastCost;
        bool arrival;
        bool arrivalsShown;
        std::optional<std::chrono::milliseconds> expected;
    };
    const Row rows[] = {
        {"arrival, quiet before: go", 500ms, 5ms, true, true, std::nullopt},
        {"arrival in a burst: the short floor", 10ms, 5ms, true, true, 20ms},
        {"arrival past the short floor: go", 30ms, 5ms, true, true, std::nullopt},
        {"arrival after a costly run: three times its cost", 10ms, 40ms, true, true, 110ms},
        {"arrival after a very costly run: more than the long floor", 100ms, 80ms, true, true, 140ms},
        {"other change on the same page: the long floor", 10ms, 5ms, false, true, 140ms},
        {"arrival on a page that does not show it: the long floor", 10ms, 5ms, true, false, 140ms},
        {"other change, quiet before: go", 150ms, 5ms, false, false, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::changeWait(t0 + row.sinceLast, t0, row.lastCost, row.arrival, row.arrivalsShown),
                  row.expected)
            << row.name;
    EXPECT_TRUE(quorin::isArrival(zq::EventKind::PhotoAdded));
    EXPECT_TRUE(quorin::isArrival(zq::EventKind::RenditionMade));
    EXPECT_FALSE(quorin::isArrival(zq::EventKind::RecordUpdated));
    EXPECT_FALSE(quorin::isArrival(zq::EventKind::RequestDone));
}

} // namespace
