// The pusher's work queue: keys of records to send, never their contents, so an item sends the
// row as it is when its turn comes. Plain data with no lock of its own: the sync engine keeps it
// inside its context, under the sync mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "base/string.h"

namespace zq {

enum class PushKind : uint8_t {
    Photo = 0,             // photo uuid
    Camera = 1,            // camera uuid
    Node = 2,              // node uuid
    Rendition = 3,         // renditions row id
    Rating = 4,            // photo uuid
    CaptureSession = 5,    // session uuid
    PhotoSession = 6,      // photo uuid
    Tag = 7,               // tags row id
    Histogram = 8,         // photo uuid
    CameraPresence = 9,    // camera uuid
    RenditionReleases = 10 // photo uuid
};

struct PushItem {
    PushKind kind = PushKind::Photo;
    String uuid; // empty for the kinds keyed by row id
    int64_t row = 0;

    bool operator==(const PushItem&) const = default;
};

class PushQueue {
public:
    // Nodes and camera presence jump the queue (the latest first): they say this computer is here,
    // which the account's other devices show at once. False, and nothing queued, when the same
    // item is already waiting: an item that waits sends the current row anyway, and a row queued
    // by its change would otherwise go twice when an open, a retry or a resync queues it again.
    bool push(PushItem item);
    std::optional<PushItem> pop();
    void clear();

    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    // In the order they will be taken.
    std::vector<PushItem> items() const { return {m_items.begin(), m_items.end()}; }

private:
    using Key = std::tuple<PushKind, String, int64_t>;
    static Key keyOf(const PushItem& item) { return {item.kind, item.uuid, item.row}; }

    std::deque<PushItem> m_items;
    std::set<Key> m_waiting;
};

} // namespace zq
