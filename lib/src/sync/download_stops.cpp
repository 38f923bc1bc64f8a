// The watches in flight, registered under one mutex; a stop looks through them. A watch leaves the
// list before it is gone, so a stop never touches a finished one.
#include "sync/download_stops.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "net/http_client.h"

namespace zq {

namespace {

struct InFlight {
    std::mutex mutex;
    std::vector<DownloadWatch*> watches;
};

InFlight& inFlight()
{
    static InFlight& state = *new InFlight;
    return state;
}

} // namespace

DownloadWatch::DownloadWatch(HttpClient& client, const String& photoUuid, bool original)
    : m_client(client), m_photo(photoUuid), m_original(original)
{
    {
        InFlight& state = inFlight();
        std::lock_guard lock(state.mutex);
        state.watches.push_back(this);
    }
    m_client.setStop(&m_stopped);
}

DownloadWatch::~DownloadWatch()
{
    m_client.setStop(nullptr);
    InFlight& state = inFlight();
    std::lock_guard lock(state.mutex);
    std::erase(state.watches, this);
}

void stopDownloadsInFlight(const String& photoUuid)
{
    InFlight& state = inFlight();
    std::lock_guard lock(state.mutex);
    for (DownloadWatch* watch : state.watches) {
        if (photoUuid.empty() ? watch->m_original : watch->m_photo == photoUuid)
            watch->m_stopped.store(true, std::memory_order_relaxed);
    }
}

} // namespace zq
