// Queries of the renditions a photo has on this computer, of the releases owed to the server
// when one is dropped, and of photo histograms. Each call runs on the calling thread's own
// connection; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/string.h"
#include "db/db_steps.h"
#include "db/library_codes.h"

namespace zq {

struct RenditionRow {
    String photoUuid;
    String kind; // RENDITION_ORIGINAL, _PREVIEW, _THUMBNAIL or _DISPLAY
    int64_t byteSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    String contentHash;
    String path;
    uint8_t format = 0;
    String cameraFilename;
    bool referenced = false;

    bool operator==(const RenditionRow&) const = default;
};

inline constexpr size_t HISTOGRAM_BINS = 256;
// Red, green, blue and luma, 256 counts each, every count 4 bytes little-endian.
inline constexpr size_t HISTOGRAM_BLOB_BYTES = 4 * HISTOGRAM_BINS * 4;

struct HistogramRow {
    String photoUuid;
    uint32_t total = 0; // pixels counted; every channel adds up to it
    std::vector<uint32_t> red;
    std::vector<uint32_t> green;
    std::vector<uint32_t> blue;
    std::vector<uint32_t> luma;

    bool operator==(const HistogramRow&) const = default;
};

// A display copy whose photo has no histogram yet.
struct HistogramBackfillItem {
    int64_t renditionId = 0;
    String photoUuid;
    String path;

    bool operator==(const HistogramBackfillItem&) const = default;
};

// Renditions. Inserts are unsent (synced_at 0) unless named Synced.
bool dbRenditionInsert(const RenditionRow& row);
bool dbRenditionInsertSynced(const RenditionRow& row);
// Deletes every rendition of the photo at that path and queues a release for each kind, in one
// transaction; a release already queued keeps its time. True also when nothing matched.
bool dbRenditionRelease(const String& photoUuid, const String& path, int64_t queuedAt);
std::optional<RenditionRow> dbRenditionGet(int64_t id);
std::vector<RenditionRow> dbRenditionsOfPhoto(const String& photoUuid);
// The same list, or none when the read failed: for callers that delete or write on it.
std::optional<std::vector<RenditionRow>> dbRenditionsOfPhotoTry(const String& photoUuid);
// Live photos with files and no rendition of the kind, oldest capture first; ties by uuid.
std::vector<String> dbPhotosWithoutRendition(const String& kind, int64_t limit);
std::vector<int64_t> dbRenditionUnsynced();
// True when a row changed.
bool dbRenditionSetSyncedAt(int64_t id, int64_t syncedAt);
// True when the rendition exists and is unsent.
bool dbRenditionIsUnsynced(int64_t id);
bool dbRenditionResetSynced();

// Pictures that did not decode whole on this computer. True when recorded (or already so).
bool dbPictureDamagedRecord(const String& photoUuid);
DbRead<bool> dbPictureIsDamaged(const String& photoUuid);

// Histograms. A stored histogram is never replaced; an unsent one may only become sent.
bool dbHistogramUpsert(const HistogramRow& row, int64_t syncedAt);
bool dbHistogramRecord(const HistogramRow& row);
bool dbHistogramRecordSynced(const HistogramRow& row);
// None when there is none or its stored bins are not a whole histogram.
std::optional<HistogramRow> dbHistogramGet(const String& photoUuid);
// The same read, with a failed read told apart: for callers that write on it.
DbRead<HistogramRow> dbHistogramTryGet(const String& photoUuid);
std::optional<String> dbHistogramUuidOfRow(int64_t rowid);
std::vector<String> dbHistogramUnsynced();
bool dbHistogramIsUnsynced(const String& photoUuid);
// True when a row was marked.
bool dbHistogramSetSyncedAt(const String& photoUuid, int64_t syncedAt);
// The page of display copies after the rendition id `after`; an empty page ends the backfill.
std::vector<HistogramBackfillItem> dbHistogramBackfillPage(int64_t after, int64_t limit);

} // namespace zq
