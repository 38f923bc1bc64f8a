// Capture sessions (numbered shooting sessions), the current session kept in device_settings, and
// the link from a photo to its session. Queries run on the calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/string.h"

namespace zq {

class DbCursor;

struct CaptureSessionRow {
    String uuid;         // empty when creating: a new one is made
    uint32_t number = 0; // 0 when creating: the next number is taken
    String name;
    String photographer;
    int64_t startedAt = 0;
    int64_t deletedAt = 0;
};

struct PhotoSessionRow {
    String photoUuid;
    String sessionUuid;
    int64_t updatedAt = 0;
};

// One transaction; a session started here (no uuid given) also becomes the current session.
std::optional<String> dbCaptureSessionCreate(const CaptureSessionRow& row);
// A session from the server: its fields are taken, the deletion stamp only moves up, and a
// session first learned this way counts as sent.
bool dbCaptureSessionMerge(const CaptureSessionRow& row);
// A deletion made here: a newer stamp wins and the session is sent again.
bool dbCaptureSessionDelete(const String& uuid, int64_t at);
// Deleted sessions too.
std::optional<CaptureSessionRow> dbCaptureSessionGet(const String& uuid);
// Columns uuid, number, name, photographer, started_at, deleted_at.
CaptureSessionRow dbCaptureSessionRead(DbCursor& cursor);
std::optional<String> dbCaptureSessionUuidOfRow(int64_t rowid);
std::vector<String> dbCaptureSessionUnsynced();
// True when a row was marked; the sync marks of every table are kept by db_sync.h.
bool dbCaptureSessionSetSyncedAt(const String& uuid, int64_t syncedAt);
// True when the session exists and still has to be sent.
bool dbCaptureSessionIsUnsynced(const String& uuid);
bool dbCaptureSessionResetSynced();

// None when no session is current or the current one was deleted.
std::optional<CaptureSessionRow> dbCurrentSession();
// A non-empty uuid must name a live session; an empty one clears the current session.
bool dbSetCurrentSession(const String& uuid);

// Last writer wins by updated at (equal stamps: the incoming write); a winning write is unsent.
bool dbPhotoSessionSet(const PhotoSessionRow& row);
// A photo arriving during a session (a capture, an import): links it with updated at `at` and gives
// it the session's live tags, created at `at`; tags it has already are left alone.
void dbPhotoJoinSession(const String& photoUuid, const String& sessionUuid, int64_t at);
std::optional<PhotoSessionRow> dbPhotoSessionGet(const String& photoUuid);
std::vector<PhotoSessionRow> dbPhotoSessionUnsynced();
bool dbPhotoSessionSetSyncedAt(const String& photoUuid, int64_t syncedAt);
// True when the link exists and still has to be sent.
bool dbPhotoSessionIsUnsynced(const String& photoUuid);
bool dbPhotoSessionResetSynced();

} // namespace zq
