// The one verdict rule every entry point uses (rating keys, star clicks, the cull key and the
// culling marks): what to send given what the page painted and what was sent since. A value
// sent is what the photographer means until a paint shows it, so two presses before the next
// paint toggle twice instead of sending the same value again. UI thread only.
#pragma once

#include <map>
#include <string>

namespace quorin {

class Verdicts {
public:
    // A key names the rating outright; a star click on the current rating clears it.
    enum class Gesture { Key, Star };

    // The rating and the mark as the photographer means them: the last sent, else the painted.
    int rating(const std::string& photo, int painted) const;
    bool culled(const std::string& photo, bool painted) const;

    void rate(const std::string& photo, int painted, int chosen, Gesture gesture);
    void toggleCull(const std::string& photo, bool painted);

    // A paint showed the photo's row: what it shows of a sent value is settled.
    void painted(const std::string& photo, int rating, bool culled);

private:
    std::map<std::string, int> m_ratings;
    std::map<std::string, bool> m_culls;
};

} // namespace quorin
