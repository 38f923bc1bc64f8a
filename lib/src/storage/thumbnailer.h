// The thumbnailer: worker threads, up to one per core and started as jobs arrive, make a photo's
// JPEG renditions, record them and their histograms and announce them; a tethered capture's jobs
// go ahead of all others. Producers on any thread queue jobs; one mutex guards the queue, the
// flags and the decode byte counter, and no job runs under it. The state is never destroyed (the
// core may close from a static destructor).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/string.h"
#include "db/db_renditions.h"
#include "imaging/image_types.h"
#include "storage/photo_facts.h"

namespace zq {

// Decode jobs waiting in the queue may hold at most this many bytes; beyond it the producer
// makes the rendition itself.
inline constexpr uint64_t THUMBNAILER_DECODE_CAP = 128ull * 1024 * 1024;
inline constexpr int RENDITION_QUALITY = 85;
// Long edges of renditions made by decoding and shrinking a JPEG (never enlarged).
inline constexpr uint32_t THUMBNAIL_LONG_EDGE = 360;
inline constexpr uint32_t DISPLAY_LONG_EDGE = 1620;
inline constexpr int64_t BACKFILL_PAGE_ROWS = 8;

struct ThumbnailJob {
    int32_t camera = 0;   // carried by the RenditionMade event; 0 when not from a connected camera
    bool capture = false; // a tethered capture's: taken ahead of every job that is not one
    String photoUuid;
    String targetPath;
    String kind;
    Bytes bytes; // a JPEG; RGB pixels (encode); the whole photo file (decode)
    uint32_t width = 0;
    uint32_t height = 0;
    bool encode = false;
    bool decode = false;
    PreviewPolicy policy = PreviewPolicy::Thumbnail;
    int32_t quality = RENDITION_QUALITY;
    // The photo file's EXIF orientation, which turns an embedded preview's pixels upright; none: a
    // decode reads it from the bytes, a preview is taken as upright.
    std::optional<uint8_t> orientation;
    String pairedThumbnailPath;            // on a display copy's decode job: the thumbnail from the same decode
    std::optional<HistogramRow> histogram; // a finished display copy's, counted from its pixels
    String originalPath;                   // set: made from the stored original
    bool damaged = false;                  // made already from a picture that did not decode whole
    bool backfill = false;                 // a page of the histogram backfill
    bool renditionBackfill = false;        // a page of the thumbnail and display copy backfill
    int64_t backfillAfterId = 0;
    int64_t backfillUpToId = 0; // the rendition backfill: originals recorded before the open only

    void run() const;
};

// Queues a thumbnail and a display copy of the photo's bytes (an empty path skips that one);
// true when either was queued or made. The embedded previews and the orientation are taken from
// `facts` when given (read from these bytes), else read here.
// A capture's renditions go ahead of an import's backlog.
bool thumbnailerRequest(int32_t camera, const String& photoUuid, const String& thumbnailPath, const String& displayPath,
                        const Bytes& bytes, const PhotoFacts* facts = nullptr, bool capture = false);
// One rendition: an embedded preview that fits (the facts', or the one found here when null) is
// queued as it is; otherwise the bytes (shared, not copied) are queued for decoding, or decoded
// here when the decode cap is reached.
bool thumbnailerRequestOne(int32_t camera, const String& photoUuid, const String& targetPath, const String& kind,
                           PreviewPolicy policy, int32_t quality, const Bytes& bytes, const PhotoFacts* facts = nullptr,
                           bool capture = false);
bool thumbnailerRequestDisplayFromFile(const String& photoUuid, const String& displayPath, const String& originalPath);
// The same for a thumbnail and a display copy (an empty path skips that one): the stored original is
// read when each job runs, so a large file is not held while it waits.
bool thumbnailerRequestFromFile(const String& photoUuid, const String& thumbnailPath, const String& displayPath,
                                const String& originalPath);
// Queues the first pages of the histogram backfill and of the rendition backfill, which makes the
// thumbnails and display copies missing for photos with a stored original (a kill while photos
// were arriving leaves them so).
void thumbnailerStart();
// False when the job was refused: over the decode cap, or the thumbnailer is closed. A backfill
// job offered while stopping is dropped and counts as accepted.
bool thumbnailerEnqueue(ThumbnailJob job);

void thumbnailerBackfillHistograms(int64_t afterId);
void thumbnailerBackfillRenditions(int64_t afterId, int64_t upToId);
void thumbnailerRecordHistogram(const String& photoUuid, std::span<const uint8_t> jpeg);

// A JPEG rendition made from a photo file: its embedded preview for the policy, else the file
// decoded, else a JPEG (the file, or a raw's largest embedded JPEG) decoded and shrunk. Always
// upright (by `orientation` when known, else by the file's EXIF); a thumbnail's long edge is at most
// THUMBNAIL_LONG_EDGE, a decoded display copy's at most DISPLAY_LONG_EDGE.
struct MadeJpeg {
    Bytes jpeg;
    uint32_t width = 0;
    uint32_t height = 0;
    bool damaged = false; // decoded from a picture that did not decode whole
};
std::optional<MadeJpeg> makeRenditionJpeg(std::span<const uint8_t> file, PreviewPolicy policy, int32_t quality,
                                          std::optional<uint8_t> orientation = std::nullopt);
// A thumbnail, display copy and histogram from one decode of a JPEG (the file, or a raw's largest
// embedded JPEG): the display copy's pixels are shrunk again for the thumbnail and counted for the
// histogram. None for other files (each rendition is then made on its own) or when it fails.
struct MadeRenditionPair {
    MadeJpeg thumbnail;
    MadeJpeg display;
    std::optional<HistogramRow> histogram;
    bool damaged = false;
};
std::optional<MadeRenditionPair> makeRenditionPair(std::span<const uint8_t> file, int32_t quality,
                                                   std::optional<uint8_t> orientation = std::nullopt);
// The longest edge a rendition of the policy may have when it comes from `origin`.
uint32_t renditionEdgeLimit(PreviewPolicy policy, PreviewOrigin origin);

// Called by the camera context: open clears the stop flag; stop lets the worker drain the queue
// and joins it. Jobs offered after the stop are run by the draining worker while it lives, and
// refused once it has ended, until the next open.
void thumbnailerOpen();
void thumbnailerStop();

// A snapshot for tests and benchmarks.
struct ThumbnailerState {
    bool started = false;  // a worker handle is held
    bool stopping = false; // the stop flag
    bool running = false;  // a worker thread is alive
    bool busy = false;     // a job is being run
    size_t workers = 0;    // worker threads alive
    size_t busyJobs = 0;   // jobs being run
    size_t queued = 0;
    uint64_t queuedDecodeBytes = 0;
    uint64_t peakDecodeBytes = 0; // the most ever queued since the process started
};
ThumbnailerState thumbnailerState();
// Test seam: while held, no worker takes a job (queued jobs wait, a stop waits for them).
void thumbnailerHold(bool hold);
// The most workers at once; 0 (the default) is one per core this process may run on.
void thumbnailerSetWorkerLimit(size_t limit);
// Waits until the queue is empty and no job runs; false at the deadline.
bool thumbnailerWaitIdle(std::chrono::milliseconds timeout);

} // namespace zq
