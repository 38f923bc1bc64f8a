// Dispatcher, clock and timers. The dispatcher rides on Qt's posted-event queue, which is
// thread-safe and orders events by priority, then by posting order.
#include "ui/dispatcher.h"

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#if defined(__SANITIZE_THREAD__)
#define ZQ_UI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_UI_TSAN 1
#endif
#endif
#ifdef ZQ_UI_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zq::ui {

namespace {

const QEvent::Type kWorkEvent = QEvent::Type(QEvent::registerEventType());

// Qt hands a posted event to the UI thread under a lock of its own, which ThreadSanitizer cannot see
// in a Qt not built with it: these tell it that what the poster did before posting happens before
// the event is handled, and nothing more.
void handOver([[maybe_unused]] QEvent* event)
{
#ifdef ZQ_UI_TSAN
    __tsan_release(event);
#endif
}

void takeOver([[maybe_unused]] QEvent* event)
{
#ifdef ZQ_UI_TSAN
    __tsan_acquire(event);
#endif
}

class WorkEvent : public QEvent {
public:
    explicit WorkEvent(std::function<void()> work) : QEvent(kWorkEvent), m_work(std::move(work)) { handOver(this); }
    std::function<void()> m_work;
};

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    int64_t systemMicros() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

SystemClock g_systemClock;
Clock* g_clock = &g_systemClock;
ManualClock* g_manualClock = nullptr;

} // namespace

// ---- Dispatcher ----

Dispatcher::Dispatcher(QObject* parent) : QObject(parent), m_open(std::make_shared<std::atomic<bool>>(true)) {}

Dispatcher::~Dispatcher()
{
    m_open->store(false);
}

bool Dispatcher::post(std::function<void()> work, DispatchPriority priority)
{
    if (!work || !m_open->load())
        return false;
    QCoreApplication::postEvent(this, new WorkEvent(std::move(work)),
                                priority == DispatchPriority::Low ? Qt::LowEventPriority : Qt::NormalEventPriority);
    return true;
}

void Dispatcher::shutdown()
{
    m_open->store(false);
}

bool Dispatcher::hasThreadAccess() const
{
    return QThread::currentThread() == thread();
}

bool Dispatcher::event(QEvent* event)
{
    takeOver(event);
    if (event->type() != kWorkEvent)
        return QObject::event(event);
    if (m_open->load()) {
        // Moved out so the work's captures are released as soon as it has run.
        std::function<void()> work = std::move(static_cast<WorkEvent*>(event)->m_work);
        work();
    }
    return true;
}

// ---- clocks ----

Clock& clock()
{
    return *g_clock;
}

ManualClock::ManualClock(int64_t systemMicros)
    : m_previous(g_clock),
      m_steady(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      m_system(systemMicros)
{
    g_clock = this;
    g_manualClock = this;
}

ManualClock::~ManualClock()
{
    for (Timer* t : m_timers)
        t->m_manual = nullptr;
    g_clock = m_previous;
    g_manualClock = nullptr;
}

void ManualClock::track(Timer* timer)
{
    if (std::find(m_timers.begin(), m_timers.end(), timer) == m_timers.end())
        m_timers.push_back(timer);
}

void ManualClock::untrack(Timer* timer)
{
    std::erase(m_timers, timer);
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const auto end = m_steady + by;
    const int64_t systemEnd = m_system + std::chrono::duration_cast<std::chrono::microseconds>(by).count();
    while (true) {
        Timer* next = nullptr;
        for (Timer* t : m_timers)
            if (t->m_running && t->m_due <= end && (!next || t->m_due < next->m_due))
                next = t;
        if (!next)
            break;
        m_system += std::chrono::duration_cast<std::chrono::microseconds>(next->m_due - m_steady).count();
        m_steady = std::max(m_steady, next->m_due);
        next->fire();
    }
    m_steady = end;
    m_system = systemEnd;
}

// ---- Timer ----

Timer::Timer(QObject* parent) : QObject(parent) {}

Timer::~Timer()
{
    if (m_manual)
        m_manual->untrack(this);
}

void Timer::setInterval(std::chrono::milliseconds interval)
{
    m_interval = std::max(std::chrono::milliseconds(0), interval);
    if (m_running)
        start();
}

void Timer::setRepeating(bool repeating)
{
    m_repeating = repeating;
}

void Timer::onTick(std::function<void()> handler)
{
    m_handler = std::move(handler);
}

void Timer::start()
{
    m_running = true;
    m_due = clock().steadyNow() + m_interval;
    if (g_manualClock) {
        m_manual = g_manualClock;
        m_manual->track(this);
        return;
    }
    if (!m_qtimer) {
        m_qtimer = new QTimer(this);
        QObject::connect(m_qtimer, &QTimer::timeout, this, [this] { fire(); });
    }
    m_qtimer->setSingleShot(!m_repeating);
    m_qtimer->start(int(std::min<int64_t>(m_interval.count(), INT32_MAX)));
}

void Timer::stop()
{
    m_running = false;
    if (m_qtimer)
        m_qtimer->stop();
}

void Timer::fire()
{
    if (!m_running)
        return;
    if (m_repeating)
        m_due += std::max(m_interval, std::chrono::milliseconds(1));
    else
        stop();
    if (m_handler) {
        // A copy: the handler may replace itself or destroy the timer.
        auto handler = m_handler;
        handler();
    }
}

} // namespace zq::ui
