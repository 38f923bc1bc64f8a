// The change signal from the core's event thread to the window.
#include "shell/change_signal.h"

#include <algorithm>

namespace quorin {

std::optional<std::chrono::milliseconds> throttleWait(std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::time_point lastRun,
                                                      std::chrono::steady_clock::duration lastCost,
                                                      std::chrono::milliseconds floor)
{
    const auto limit = std::max<std::chrono::steady_clock::duration>(3 * lastCost, floor);
    const auto elapsed = now - lastRun;
    if (elapsed >= limit)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed);
}

bool isArrival(zq::EventKind kind)
{
    return kind == zq::EventKind::PhotoAdded || kind == zq::EventKind::RenditionMade;
}

std::optional<std::chrono::milliseconds> changeWait(std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::time_point lastRun,
                                                    std::chrono::steady_clock::duration lastCost, bool arrival,
                                                    bool arrivalsShown)
{
    return throttleWait(now, lastRun, lastCost,
                        arrival && arrivalsShown ? ARRIVAL_THROTTLE_FLOOR : CHANGE_THROTTLE_FLOOR);
}

ChangeSignal::ChangeSignal(zq::ui::Dispatcher* dispatcher, std::function<void()> onChange)
    : m_dispatcher(dispatcher),
      m_target(std::make_shared<Target>(Target{std::move(onChange), this})),
      m_weakTarget(m_target)
{
}

ChangeSignal::~ChangeSignal()
{
    close();
}

void ChangeSignal::notify(bool arrival)
{
    if (m_dispatcher == nullptr)
        return;
    const bool firstArrival = arrival && !m_arrival.exchange(true);
    if (m_pending.exchange(true) && !firstArrival)
        return;
    std::weak_ptr<Target> target = m_weakTarget;
    const bool posted = m_dispatcher->post(
        [target] {
            // An item whose change a run has taken already (the one posted for an arrival, say) does nothing.
            if (std::shared_ptr<Target> alive = target.lock(); alive && alive->signal->pending())
                alive->onChange();
        },
        zq::ui::DispatchPriority::Low);
    // A dispatcher shutting down takes nothing: leave the flag so that nothing is posted again.
    (void)posted;
}

void ChangeSignal::close()
{
    m_target.reset();
}

} // namespace quorin
