// Files the pull brings down: a photo's thumbnail, its display copy and its original, written under
// the photo storage root beside the photos taken here and recorded as renditions. Every file goes
// to a staged name and is renamed into place only when whole; an original is streamed to disk and
// hashed as it arrives. Puller thread only, with its HTTP client and connection; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/string.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_transfers.h"
#include "sync/pull_listings.h"

namespace zq {

class HttpClient;

enum class PullFetch : uint8_t {
    Fetched = 0,
    // No answer, not on the server yet, an empty reply, or a rendition not obtained.
    Unavailable = 1,
    // The file arrived and could not be written or recorded.
    Failed = 2,
};

struct PulledPhoto {
    String photoUuid;
    String storedName; // the original's file name, or the rendition's
    String cameraFilename;
    String path; // the file written; null when none
    uint64_t bytes = 0;
    PullFetch outcome = PullFetch::Unavailable;
};

// The camera file name's extension after its last '.', lower-cased, when something follows it;
// "bin" otherwise.
String originalExtension(std::string_view cameraFilename);
String originalFileName(const RemotePhoto& photo);
// Where a listed photo's rendition with that suffix ("thumbnail", "display") is stored.
String listedRenditionPath(const String& storageRoot, const RemotePhoto& photo, std::string_view suffix);

// A rendition row of that kind with a path.
bool hasRendition(const String& photoUuid, std::string_view kind);

// The original, streamed to its place. Makes or refreshes the photo's wanted row and writes its
// progress; the thumbnail and display copy not yet here are then made from the stored file.
PulledPhoto fetchOne(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                     const RemotePhoto& photo);
// The thumbnail, and at the display level and above the display copy; what is here already is not
// asked for. The thumbnail is stored as known to the server, the display copy as not, so that the
// pusher announces this computer holds it. Never Failed.
PulledPhoto fetchRendition(HttpClient& client, std::string_view serverUrl, std::string_view token,
                           const String& storageRoot, const RemotePhoto& photo, SyncLevel level);
// GETs url and writes a 200 with a body to the rendition's place; the row to record, or none.
std::optional<RenditionRow> downloadRendition(HttpClient& client, std::string_view token, const String& storageRoot,
                                              const RemotePhoto& photo, std::string_view kind, std::string_view suffix,
                                              const String& url);
// For a photo whose original is still wanted: its thumbnail file, fetched unless already there,
// and not recorded (the wanted row keeps the path until the original comes). Null when none.
String fetchThumbnail(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                      const RemotePhoto& photo);
// A display copy the window asked for; true when the photo has one afterwards.
bool fetchWantedDisplay(HttpClient& client, std::string_view serverUrl, std::string_view token,
                        const String& storageRoot, const String& photoUuid);
// Records the thumbnail file the photo's wanted row kept as its thumbnail rendition.
bool adoptWantedThumbnail(const String& photoUuid);

// A photo stored here as the pull's fetches take it.
RemotePhoto remotePhotoOf(const PhotoRow& row);

// The wanted-download row recording one attempt at the original that did not end fetched.
PullWantedRow attemptRowOf(const RemotePhoto& photo, const PulledPhoto& pulled, const String& thumbnailPath,
                           int64_t now);
// The wanted-download row of a listed photo, before any attempt.
PullWantedRow wantedRowOf(const RemotePhoto& photo);

} // namespace zq
