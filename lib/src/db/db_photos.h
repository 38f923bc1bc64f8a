// The photos table: recording a photo (made here, imported, or taken from the server), reading it
// back, soft deletion and the sync marks. Queries run on the calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/string.h"
#include "db/db_steps.h"
#include "db/library_codes.h"

namespace zq {

struct PhotoRow {
    String uuid;        // empty when recording: a new version-7 uuid is made
    String cameraUuid;  // the camera must be recorded already
    int64_t seqnum = 0; // 0 when recording: the camera's next number is drawn
    String cameraFilename;
    int64_t capturedAt = 0;
    int64_t recordedAt = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t source = 0;
    uint8_t format = 0;
    uint8_t captureMode = 0;
    uint64_t captureGroup = 0;  // 0: none
    int64_t deletedAt = 0;      // read only
    int64_t filesDeletedAt = 0; // read only
    uint8_t origin = 0;         // a PhotoOrigin, as stored
};

// Records the photo in one transaction and gives its row as stored (with its uuid and sequence
// number), so that nobody reads it back; a photo whose uuid is already stored is left as it is and
// gives that row.
std::optional<PhotoRow> dbPhotoInsert(const PhotoRow& row, int64_t syncedAt);
// Made or imported here: still to be sent.
std::optional<PhotoRow> dbPhotoRecord(const PhotoRow& row);
// Taken from the server: counts as sent. A stored photo without a size takes the listed one.
std::optional<PhotoRow> dbPhotoRecordSynced(const PhotoRow& row);

// Deleted photos too.
std::optional<PhotoRow> dbPhotoGet(const String& uuid);
// The same read, with a failed read told apart from no photo: for callers that write on it.
DbRead<PhotoRow> dbPhotoTryGet(const String& uuid);
std::optional<String> dbPhotoUuidOfRow(int64_t rowid);
std::vector<String> dbPhotoUnsynced();
bool dbPhotoIsUnsynced(const String& uuid);
bool dbPhotoSetSyncedAt(const String& uuid, int64_t syncedAt);
bool dbPhotoResetSynced();
// Fills in a size that is still unknown (and sends the photo again); a known size is kept.
bool dbPhotoSetSize(const String& uuid, uint32_t width, uint32_t height);

// Deletions made here: a newer stamp wins and the photo is sent again.
bool dbPhotoDelete(const String& uuid, int64_t at);
bool dbPhotoDeleteFiles(const String& uuid, int64_t at);
// Deletions learned from the server: a newer stamp wins, the sync mark is left alone.
bool dbPhotoMarkDeleted(const String& uuid, int64_t at);
bool dbPhotoMarkFilesDeleted(const String& uuid, int64_t at);

// The photo recorded last in the camera's capture group; group 0 gives none. A failed read is
// told apart: the caller records a new photo only on none.
DbRead<PhotoRow> dbPhotoLatestInGroup(const String& cameraUuid, uint64_t captureGroup);

} // namespace zq
