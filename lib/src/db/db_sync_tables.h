// The sync engine's own tables beside the library: pull cursors, the account's devices as last
// listed, holder checks with their answers, and the queue of rendition releases. Every query runs
// on the calling thread's own connection; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/string.h"

namespace zq {

// One device of the account's listing, in the server's terms.
struct AccountDevice {
    String deviceId;
    String name;
    String platform;
    bool live = false;
    bool reportsCameras = false;
    std::vector<String> cameras; // camera names, in listing order
    int64_t pairedAt = 0;
    int64_t lastSeenAt = 0;
    int64_t heldOriginals = 0;
    int64_t heldOriginalBytes = 0;
    int64_t heldDisplays = 0;

    bool operator==(const AccountDevice&) const = default;
};

// One device holding a file of a photo, under the kind the server listed it.
struct PhotoHolder {
    String kind;
    String deviceId;
    String name;
    bool live = false;
    bool isYou = false; // the listed device is this computer
    int64_t lastSeenAt = 0;

    bool operator==(const PhotoHolder&) const = default;
};

// A stored cursor, empty text included; none when the server and kind have no row.
std::optional<String> dbPullCursor(const String& server, const String& kind);
// Also drops every other server's cursors: the table only holds those of the server in use, so
// that switching servers starts every listing from its beginning.
bool dbSetPullCursor(const String& server, const String& kind, const String& cursor);

// The stored list becomes `devices`, in order, with their cameras; a list equal to the stored one
// writes nothing, so a listing that did not change raises no record events.
bool dbReplaceAccountDevices(std::span<const AccountDevice> devices);

// The photo's check is pending again, whatever its earlier answer.
bool dbHolderCheckAsk(const String& photoUuid, int64_t askedAt);
// Every check and answer goes; answers never outlive one opening of sync.
bool dbHoldersClear();
// The check is answered as failed and the photo's earlier holders are removed.
bool dbHolderCheckFailed(const String& photoUuid, int64_t now);
// The holders replace the photo's earlier ones, positioned in order, and the check is answered.
bool dbHoldersStore(const String& photoUuid, std::span<const PhotoHolder> holders, int64_t now);
// Photos whose check is unanswered, oldest ask first (ties by the order of asking).
std::vector<String> dbHolderChecksPending();

// Removes the photo's queued releases of these kinds; no kinds is a successful no-op.
bool dbRenditionReleaseDelete(const String& photoUuid, std::span<const String> kinds);
// The photo's queued kinds in queue order.
std::vector<String> dbRenditionReleaseKinds(const String& photoUuid);
std::optional<String> dbRenditionReleasePhoto(int64_t rowid);
// Each photo with a queued release once, by its oldest release.
std::vector<String> dbRenditionReleasePhotos();

} // namespace zq
