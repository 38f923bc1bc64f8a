// The pusher's work queue. Guarded by the sync mutex of its owner.
#include "sync/push_queue.h"

#include <utility>

namespace zq {

bool PushQueue::push(PushItem item)
{
    if (!m_waiting.insert(keyOf(item)).second)
        return false;
    if (item.kind == PushKind::Node || item.kind == PushKind::CameraPresence)
        m_items.push_front(std::move(item));
    else
        m_items.push_back(std::move(item));
    return true;
}

std::optional<PushItem> PushQueue::pop()
{
    if (m_items.empty())
        return std::nullopt;
    PushItem item = std::move(m_items.front());
    m_items.pop_front();
    // Taken: a change from now on must queue it again, or it would miss the push in flight.
    m_waiting.erase(keyOf(item));
    return item;
}

void PushQueue::clear()
{
    m_items.clear();
    m_waiting.clear();
}

} // namespace zq
