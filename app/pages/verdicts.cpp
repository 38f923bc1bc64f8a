// The verdict rule (UI thread).
#include "pages/verdicts.h"

#include <algorithm>

#include "api/request_builders.h"

namespace quorin {

int Verdicts::rating(const std::string& photo, int painted) const
{
    const auto sent = m_ratings.find(photo);
    // A value sent and not yet shown by a paint wins over the painted one.
    return sent == m_ratings.end() ? painted : sent->second;
}

bool Verdicts::culled(const std::string& photo, bool painted) const
{
    const auto sent = m_culls.find(photo);
    return sent == m_culls.end() ? painted : sent->second;
}

void Verdicts::rate(const std::string& photo, int painted, int chosen, Gesture gesture)
{
    if (photo.empty())
        return;
    chosen = std::clamp(chosen, 0, 5);
    // A star on the rating the photographer currently means clears it: meaning 3, a star 3 sends
    // 0, while key 3 sends 3 again. Ratings outside 0 to 5 are clamped first.
    const int value = gesture == Gesture::Star && chosen == rating(photo, painted) ? 0 : chosen;
    m_ratings[photo] = value;
    zq::sendSetRating(photo, static_cast<uint8_t>(value));
}

void Verdicts::toggleCull(const std::string& photo, bool painted)
{
    if (photo.empty())
        return;
    // Flips the meant mark, so two presses before a paint send true then false.
    const bool value = !culled(photo, painted);
    m_culls[photo] = value;
    zq::sendSetCull(photo, value);
}

void Verdicts::painted(const std::string& photo, int rating, bool culled)
{
    // A pending value is dropped only when the paint matches it; a paint showing something else
    // leaves the pending value in force.
    if (const auto sent = m_ratings.find(photo); sent != m_ratings.end() && sent->second == rating)
        m_ratings.erase(sent);
    if (const auto sent = m_culls.find(photo); sent != m_culls.end() && sent->second == culled)
        m_culls.erase(sent);
}

} // namespace quorin
