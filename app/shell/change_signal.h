// The core's events, turned into repaints of the window: the event thread asks for a change
// once, and at most one item waits on the UI thread's dispatcher until the window takes it (two
// when an arrival comes meanwhile). The window's run of the change is throttled by its own cost.
// notify() runs on the core's event thread; everything else on the UI thread. Posted items hold only a weak reference, so an item
// that runs after close() (or after the window has gone) does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "event/event_message.h"
#include "ui/dispatcher.h"

namespace quorin {

// The wait before the next run of a throttled repaint: max(3 x the last run's cost, floor) after
// the last run; nothing when the run may go now.
std::optional<std::chrono::milliseconds> throttleWait(std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::time_point lastRun,
                                                      std::chrono::steady_clock::duration lastCost,
                                                      std::chrono::milliseconds floor);

inline constexpr std::chrono::milliseconds CHANGE_THROTTLE_FLOOR{150};
inline constexpr std::chrono::milliseconds ARRIVAL_THROTTLE_FLOOR{30};
inline constexpr std::chrono::milliseconds IMPORT_THROTTLE_FLOOR{300};

// A new photo, or a new picture of one: what a page that shows captures as they come waits for.
bool isArrival(zq::EventKind kind);

// The wait before the window's next run of the core's changes. An arrival while such a page shows
// waits only for three times the last run's cost (at least ARRIVAL_THROTTLE_FLOOR), so that a
// burst of captures reaches the screen photo by photo; everything else also for the 150 ms floor.
std::optional<std::chrono::milliseconds> changeWait(std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::time_point lastRun,
                                                    std::chrono::steady_clock::duration lastCost, bool arrival,
                                                    bool arrivalsShown);

class ChangeSignal {
public:
    // onChange runs on the UI thread for each posted item.
    ChangeSignal(zq::ui::Dispatcher* dispatcher, std::function<void()> onChange);
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // Any thread. Posts one low-priority item unless one is pending already; the first arrival
    // posts one more, so that a change waiting out the long throttle is looked at again.
    void notify(bool arrival = false);
    // UI thread, when the change actually runs: later events post again.
    void clearPending()
    {
        m_arrival.store(false);
        m_pending.store(false);
    }
    bool pending() const { return m_pending.load(); }
    bool arrivalPending() const { return m_arrival.load(); }
    // UI thread: items posted before or after this do nothing.
    void close();

private:
    struct Target {
        std::function<void()> onChange;
        const ChangeSignal* signal;
    };

    zq::ui::Dispatcher* const m_dispatcher;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_arrival{false};
    std::shared_ptr<Target> m_target;
    const std::weak_ptr<Target> m_weakTarget;
};

} // namespace quorin
