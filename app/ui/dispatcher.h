// Posting work to the UI thread from any thread, at normal or low priority, and the timers and
// clock of the window. The Dispatcher object belongs to the UI thread; post() may be called from
// any thread. Timers and the clock are UI-thread only; a test may install a ManualClock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zq::ui {

enum class DispatchPriority { Normal, Low };

// Items run on the UI thread in the order posted within a priority; every Normal item waiting
// runs before any Low item (Low is for repaints after bursts of events). The dispatcher must
// outlive the threads that post to it (the shell stops the core before destroying it).
class Dispatcher : public QObject {
public:
    // Must be made on the UI thread.
    explicit Dispatcher(QObject* parent = nullptr);
    ~Dispatcher() override;

    // Any thread. False once the dispatcher is shutting down: the work will not run.
    bool post(std::function<void()> work, DispatchPriority priority = DispatchPriority::Normal);
    // Stops taking work (items already posted are dropped with the dispatcher).
    void shutdown();
    bool hasThreadAccess() const;

protected:
    bool event(QEvent* event) override;

private:
    std::shared_ptr<std::atomic<bool>> m_open;
};

// The window's time: a steady clock for timers and deadlines, and the system time in microseconds
// since 1970 for ages on screen. Replaceable in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    virtual int64_t systemMicros() const = 0;
};

// The clock in use; the real one unless a test installed another.
Clock& clock();

class Timer;

// A clock that moves only when told; timers made while it is installed fire from advance().
class ManualClock : public Clock {
public:
    ManualClock(int64_t systemMicros = 1'700'000'000'000'000);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::chrono::steady_clock::time_point steadyNow() const override { return m_steady; }
    int64_t systemMicros() const override { return m_system; }
    void setSystemMicros(int64_t micros) { m_system = micros; }
    // Moves both times forward and fires every timer that falls due on the way, in time order.
    void advance(std::chrono::milliseconds by);

private:
    friend class Timer;
    void track(Timer* timer);
    void untrack(Timer* timer);

    Clock* m_previous;
    std::chrono::steady_clock::time_point m_steady;
    int64_t m_system;
    std::vector<Timer*> m_timers;
};

// One-shot or repeating; ticks on the UI thread.
class Timer : public QObject {
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    void setInterval(std::chrono::milliseconds interval);
    void setRepeating(bool repeating);
    void onTick(std::function<void()> handler);
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    friend class ManualClock;
    void fire();

    std::chrono::milliseconds m_interval{1000};
    bool m_repeating = true;
    bool m_running = false;
    std::function<void()> m_handler;
    std::chrono::steady_clock::time_point m_due;
    QTimer* m_qtimer = nullptr;
    ManualClock* m_manual = nullptr;
};

} // namespace zq::ui
