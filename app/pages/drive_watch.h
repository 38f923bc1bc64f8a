// The drive watch: looks for cards in card readers on a thread of its own, so a hung mount never
// freezes the window. The UI thread asks for a scan and takes the newest result; the scan thread
// owns nothing but the shared record, which its mutex guards and which outlives the watch while a
// scan is stuck.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kit/card_volumes_data.h"

namespace quorin {

class DriveWatch {
public:
    explicit DriveWatch(zq::kit::CardSystem system);
    // Tells the scan thread to end; never waits for a scan that hangs.
    ~DriveWatch();
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Asks for one scan; nothing while one is still running (a hung one keeps the watch waiting).
    void poke();
    // The cards of the newest finished scan, once.
    std::optional<std::vector<zq::kit::CardMount>> take();
    bool scanning() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quorin
