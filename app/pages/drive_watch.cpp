// The drive watch (the UI thread asks and takes; one detached scan thread scans).
#include "pages/drive_watch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorin {

// The flags mean the following: started, the thread was launched (once); wanted, a scan was asked
// for but not begun; busy, a scan is running; stop, the watch is gone. result holds the newest
// scan nobody has taken yet.
struct DriveWatch::Shared {
    explicit Shared(zq::kit::CardSystem s) : system(std::move(s)) {}
    const zq::kit::CardSystem system;
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false, stop = false, wanted = false, busy = false;
    std::optional<std::vector<zq::kit::CardMount>> result;
};

DriveWatch::DriveWatch(zq::kit::CardSystem system) : m_shared(std::make_shared<Shared>(std::move(system))) {}

// The scan thread holds its own copy of the shared record, so the record outlives the watch. A
// scan that is still running sees stop only after findCards returns.
DriveWatch::~DriveWatch()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->wake.notify_all();
}

void DriveWatch::poke()
{
    std::lock_guard lock(m_shared->mutex);
    // While a scan is waiting or running, further pokes are dropped rather than queued.
    if (m_shared->busy || m_shared->wanted)
        return;
    m_shared->wanted = true;
    if (!m_shared->started) {
        m_shared->started = true;
        // Detached: a scan stuck in a hung mount must not hold the window when it closes.
        std::thread([shared = m_shared] {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                shared->wake.wait(lock, [&] { return shared->stop || shared->wanted; });
                if (shared->stop)
                    return;
                shared->wanted = false;
                shared->busy = true;
                // The lock is released during the scan, so poke, take and scanning never block on
                // a mount that hangs.
                lock.unlock();
                std::vector<zq::kit::CardMount> cards = zq::kit::findCards(shared->system);
                lock.lock();
                shared->busy = false;
                // A newer scan replaces any result that was not taken.
                shared->result = std::move(cards);
            }
        }).detach();
    }
    m_shared->wake.notify_one();
}

std::optional<std::vector<zq::kit::CardMount>> DriveWatch::take()
{
    std::lock_guard lock(m_shared->mutex);
    // Taking empties the result, so a second take gives none until another scan finishes.
    std::optional<std::vector<zq::kit::CardMount>> result = std::move(m_shared->result);
    m_shared->result.reset();
    return result;
}

bool DriveWatch::scanning() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->busy || m_shared->wanted;
}

} // namespace quorin
