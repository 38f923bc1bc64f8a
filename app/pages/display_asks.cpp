// Viewing-copy asks (UI thread).
#include "pages/display_asks.h"

#include <algorithm>

#include "api/request_builders.h"
#include "ui/dispatcher.h"

namespace quorin {

DisplayAsks::DisplayAsks(QObject* timerParent, std::function<void()> refresh)
    : m_timerParent(timerParent), m_refresh(std::move(refresh))
{
}

DisplayAsks::~DisplayAsks() = default;

// A negative patience is sent as 0. The single-shot timer is made only once and restarted on every
// ask, so the repaint comes one second past the patience after the latest ask (patience 5 gives 6
// s). That puts the newest ask past its patience when the page is repainted.
void DisplayAsks::askDisplay(const std::string& photo)
{
    m_asked[photo] = zq::ui::clock().steadyNow();
    zq::sendWantDisplay(photo, static_cast<uint32_t>(std::max(0, m_patience)));
    if (!m_timer) {
        m_timer = new zq::ui::Timer(m_timerParent);
        m_timer->setRepeating(false);
        m_timer->onTick([this] {
            if (m_refresh)
                m_refresh();
        });
    }
    m_timer->stop();
    m_timer->setInterval(std::chrono::seconds(m_patience + 1));
    m_timer->start();
}

std::optional<std::chrono::steady_clock::duration> DisplayAsks::age(const std::string& photo) const
{
    const auto asked = m_asked.find(photo);
    if (asked == m_asked.end())
        return std::nullopt;
    return zq::ui::clock().steadyNow() - asked->second;
}

void DisplayAsks::forgetStale()
{
    const auto patience = std::chrono::seconds(m_patience);
    const auto cutoff = zq::ui::clock().steadyNow();
    // An ask exactly the patience old is forgotten too; with patience 0, every ask goes.
    std::erase_if(m_asked, [&](const auto& entry) { return cutoff - entry.second >= patience; });
}

void DisplayAsks::stop()
{
    if (m_timer)
        m_timer->stop();
}

} // namespace quorin
