// Files the pull brings down: a photo's thumbnail, its display copy and its original, written under
// the photo storage root beside the photos taken here and recorded as renditions. Every file goes
// to a staged name and is renamed into place only when whole; an original is streamed to disk and
// hashed as it arrives. Thumbnails and display copies are gathered in a PulledPage and made
// durable together before their rows are written. Puller thread only, with its HTTP client and
// connection; a PulledPage lives for one page of a pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_transfers.h"
#include "storage/photo_file_io.h"
#include "sync/pull_listings.h"

namespace zq {

class HttpClient;

enum class PullFetch : uint8_t {
    Fetched = 0,
    // No answer, not on the server yet, an empty reply, or a rendition not obtained.
    Unavailable = 1,
    // The file arrived and could not be written or recorded.
    Failed = 2,
    // The user stopped it on this computer while it came: nothing of it is kept.
    Stopped = 3,
};

struct PulledPhoto {
    String photoUuid;
    String storedName; // the original's file name, or the rendition's
    String cameraFilename;
    String path; // the file written; null when none
    uint64_t bytes = 0;
    PullFetch outcome = PullFetch::Unavailable;
    // Unavailable with an answer: the server said it has not the file yet.
    bool notYet = false;
};

// The camera file name's extension after its last '.', lower-cased, when something follows it;
// "bin" otherwise.
String originalExtension(std::string_view cameraFilename);
String originalFileName(const RemotePhoto& photo);
// Where a listed photo's rendition with that suffix ("thumbnail", "display") is stored.
String listedRenditionPath(const String& storageRoot, const RemotePhoto& photo, std::string_view suffix);

// A rendition row of that kind with a path.
bool hasRendition(const String& photoUuid, std::string_view kind);

// True once the work in hand should end: sync is closing.
using PullStop = std::function<bool()>;

// The original, streamed to its place. Makes or refreshes the photo's wanted row and writes its
// progress; the thumbnail and display copy not yet here are then made from the stored file. An
// exchange that ends without an answer while `closing` holds was cut by the close: its transfer
// row stays as it was, for the next opening to count as interrupted.
PulledPhoto fetchOne(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                     const RemotePhoto& photo, const PullStop& closing = {});
// The thumbnails and display copies of many photos, fetched one after another to staged files
// without a sync each, then made durable together (one sync of the group, the renames, one sync of
// each folder) before their rows are written in one transaction. A recorded rendition's file is
// therefore whole on disk; a crash before the commit leaves whole files under their names without
// rows (fetched again later, over them) or staged files that nothing takes for whole ones.
struct PageOutcome {
    PullFetch outcome = PullFetch::Unavailable;
    String path; // null when no file was recorded
};

class PulledPage {
public:
    PulledPage(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot);

    // Fetches the thumbnail, and at the display level and above the display copy, unless here
    // already. A listed photo is also recorded at the flush, and its wish unless requested dropped.
    void add(const RemotePhoto& photo, SyncLevel level, bool listed);
    // Enough files held open for one sync: time to flush.
    bool full() const;
    bool empty() const { return m_photos.empty(); }
    // Makes the files durable, then writes in one transaction each photo's rows in the order
    // added, their transfers, and the photo cursor of serverKey when `cursor` is not null. Each
    // photo's outcome, in that order: Fetched when it holds everything the level wants, with the
    // path of the last file recorded for it. Empty afterwards.
    std::vector<PageOutcome> flush(const String& serverKey, const String& cursor);

private:
    struct File {
        size_t photo;     // in m_photos
        size_t staged;    // in m_files
        RenditionRow row; // byte size and probed size filled
        bool announce;    // recorded as not yet known to the server
        bool shown;       // its transfer row was started while the bytes came
    };
    struct Photo {
        RemotePhoto photo;
        bool listed = false;
        bool complete = true; // nothing wanted went missing so far
    };

    void fetch(size_t photo, std::string_view kind, std::string_view suffix, const String& url, bool announce);
    // The page's rows and cursor in one transaction; false when nothing of it was kept.
    static bool recordPage(std::vector<Photo>& photos, const std::vector<File>& pending,
                           const std::vector<bool>& durable, const String& serverKey, const String& cursor,
                           std::vector<PageOutcome>& outcomes);

    HttpClient& m_client;
    std::string_view m_serverUrl;
    std::string_view m_token;
    const String& m_storageRoot;
    DurableFileGroup m_files;
    std::vector<File> m_pending;
    std::vector<Photo> m_photos;
};

// Called once a page's files are in place and before its rows are written; false drops the rows
// as a crash there would. Tests only.
using PulledPageHook = bool (*)();
void setPulledPageHookForTest(PulledPageHook hook);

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
