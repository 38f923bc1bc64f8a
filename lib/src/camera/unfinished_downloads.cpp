// The unfinished downloads, newest last, under one mutex; never destroyed, since the core may be
// closed from a static destructor.
#include "camera/unfinished_downloads.h"

#include <deque>
#include <mutex>
#include <string_view>

#include "base/string.h"

namespace zq {

namespace {

// At most this many downloads are held; remembering one more first drops the oldest.
constexpr size_t MAX_KEPT = 256;

struct Unfinished {
    std::mutex mutex;
    std::deque<UnfinishedDownload> downloads;
};

// The object is allocated once and never deleted, so calls made during static destruction still
// find the mutex and deque alive.
Unfinished& unfinished()
{
    static Unfinished& kept = *new Unfinished;
    return kept;
}

// Gives the name up to its last dot: "IMG_0001.JPG" gives "IMG_0001" and "a.tar.gz" gives "a.tar",
// while a name without a dot comes back whole.
std::string_view stemOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// An empty stem never matches, so names such as ".jpg" or "" are not paired with one another.
bool sameStem(const String& a, const String& b)
{
    const std::string_view x = stemOf(a.view());
    const std::string_view y = stemOf(b.view());
    return !x.empty() && asciiLower(x) == asciiLower(y);
}

} // namespace

void unfinishedDownloadRemember(UnfinishedDownload download)
{
    Unfinished& kept = unfinished();
    std::lock_guard lock(kept.mutex);
    if (kept.downloads.size() >= MAX_KEPT)
        kept.downloads.pop_front();
    kept.downloads.push_back(std::move(download));
}

std::optional<UnfinishedDownload> unfinishedDownloadTake(const String& cameraUuid, const String& fileName,
                                                         uint64_t size, int64_t captureTime)
{
    Unfinished& kept = unfinished();
    std::lock_guard lock(kept.mutex);
    // Searching from the back makes the most recently remembered match win.
    for (auto it = kept.downloads.rbegin(); it != kept.downloads.rend(); ++it) {
        if (!(it->cameraUuid == cameraUuid) || it->size != size || !sameStem(it->fileName, fileName))
            continue;
        // A capture time of 0 on either side is not compared, so only two known and different
        // times rule a candidate out.
        if (it->captureTime != 0 && captureTime != 0 && it->captureTime != captureTime)
            continue;
        UnfinishedDownload found = std::move(*it);
        // std::next(it).base() is the forward iterator to the same element the reverse iterator
        // `it` points at.
        kept.downloads.erase(std::next(it).base());
        return found;
    }
    return std::nullopt;
}

void unfinishedDownloadsForget()
{
    Unfinished& kept = unfinished();
    std::lock_guard lock(kept.mutex);
    kept.downloads.clear();
}

} // namespace zq
