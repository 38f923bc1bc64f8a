// The thumbnailer's queue and workers, its jobs and the histogram backfill. Everything in
// ThumbnailerContext is guarded by its mutex; jobs run on the workers without it (or inline on a
// producer when the decode cap refuses them).
#include "storage/thumbnailer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/log.h"
#include "base/platform.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_steps.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/codec.h"
#include "imaging/isobmff.h"
#include "imaging/make_preview.h"
#include "imaging/orientation.h"
#include "imaging/preview.h"
#include "imaging/resample.h"
#include "imaging/scratch.h"
#include "storage/histogram.h"
#include "storage/photo_delete.h"
#include "storage/photo_file_io.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// Queue lanes, taken in this order: a capture's jobs that need no decode (an embedded preview
// written as it is), a capture's decodes, then the same two for everything else. Decodes run on
// at most one worker per core; one worker more is kept for the quick jobs, so that a capture's
// thumbnail never waits for a decode and a capture's decode waits only for those already running.
enum Lane : size_t { CaptureQuick, CaptureDecode, Quick, Slow, LaneCount };

bool isSlow(size_t lane)
{
    return lane == CaptureDecode || lane == Slow;
}

Lane laneOf(const ThumbnailJob& job)
{
    const bool quick = !job.decode && job.originalPath.empty() && !job.backfill && !job.renditionBackfill;
    if (job.capture)
        return quick ? CaptureQuick : CaptureDecode;
    return quick ? Quick : Slow;
}

struct ThumbnailerContext {
    std::mutex mutex;
    std::condition_variable wake; // the workers wait on it
    std::condition_variable idle; // thumbnailerWaitIdle waits on it
    std::array<std::deque<ThumbnailJob>, LaneCount> lanes;
    std::vector<std::thread> workers; // handles of the workers started since the last stop
    size_t workerLimit = 0;           // decodes at once; 0: one per core this process may run on
    size_t cores = 1;                 // this process may run on, as of the last job queued
    size_t alive = 0;                 // worker threads not yet ended
    size_t waiting = 0;               // alive workers waiting for a job
    size_t busy = 0;                  // jobs being run
    size_t busySlow = 0;              // of which decodes
    bool stop = false;
    bool held = false;
    uint64_t queuedDecodeBytes = 0;
    uint64_t peakDecodeBytes = 0;

    size_t queued() const
    {
        size_t n = 0;
        for (const auto& lane : lanes)
            n += lane.size();
        return n;
    }
    size_t slowLimit() const { return workerLimit ? workerLimit : cores; }
    // The lane a free worker takes from next; LaneCount when none may be taken now.
    size_t nextLane() const
    {
        for (size_t lane = 0; lane < LaneCount; ++lane) {
            if (!lanes[lane].empty() && (!isSlow(lane) || busySlow < slowLimit()))
                return lane;
        }
        return LaneCount;
    }
};

ThumbnailerContext& thumbCtx()
{
    static ThumbnailerContext& ctx = *new ThumbnailerContext;
    return ctx;
}

enum class Enqueued { Accepted, OverCap, Closed };

void thumbnailerLoop();

Enqueued enqueue(ThumbnailJob job)
{
    ThumbnailerContext& ctx = thumbCtx();
    const size_t cores = coresOfProcess();
    {
        std::lock_guard lock(ctx.mutex);
        ctx.cores = cores;
        if ((job.backfill || job.renditionBackfill) && ctx.stop)
            return Enqueued::Accepted; // so that the backfill cannot keep a stopping worker alive
        // Stopped and drained: nobody would join a new worker, so nothing starts until open.
        if (ctx.stop && ctx.alive == 0)
            return Enqueued::Closed;
        if (job.decode) {
            const uint64_t size = job.bytes.size();
            if (size > THUMBNAILER_DECODE_CAP - std::min(ctx.queuedDecodeBytes, THUMBNAILER_DECODE_CAP))
                return Enqueued::OverCap;
            ctx.queuedDecodeBytes += size;
            ctx.peakDecodeBytes = std::max(ctx.peakDecodeBytes, ctx.queuedDecodeBytes);
        }
        // A worker more while the waiting ones are fewer than the jobs and the limit allows; none
        // while stopping, since the stop has taken the handles it joins.
        if (!ctx.stop && ctx.waiting <= ctx.queued() && ctx.alive < ctx.slowLimit() + 1) {
            try {
                ctx.workers.emplace_back(thumbnailerLoop);
                ++ctx.alive;
            } catch (const std::exception& e) {
                if (ctx.alive == 0) {
                    if (job.decode)
                        ctx.queuedDecodeBytes -= job.bytes.size();
                    logFormat(ZQ_LOG_ERROR, "thumbnailer: could not start the worker - {}", e.what());
                    return Enqueued::Closed;
                }
            }
        }
        ctx.lanes[laneOf(job)].push_back(std::move(job));
    }
    ctx.wake.notify_one();
    return Enqueued::Accepted;
}

void thumbnailerLoop()
{
    ThumbnailerContext& ctx = thumbCtx();
    bool ranAny = false;
    // Decode and resample buffers go from one photo to the next; freed once idle.
    imagingKeepScratch();
    const auto scratchIdle = std::chrono::microseconds(IMAGING_SCRATCH_IDLE_MICROS);
    for (;;) {
        ThumbnailJob job;
        bool slow = false;
        {
            std::unique_lock lock(ctx.mutex);
            ++ctx.waiting;
            while (!ctx.wake.wait_for(lock, scratchIdle, [&] {
                return (!ctx.held && ctx.nextLane() != LaneCount) || (ctx.stop && ctx.queued() == 0);
            })) {
                lock.unlock();
                imagingReleaseIdle(steadyNanos() / 1000);
                lock.lock();
            }
            --ctx.waiting;
            if (ctx.queued() == 0) {
                --ctx.alive;
                ctx.idle.notify_all();
                break;
            }
            const size_t lane = ctx.nextLane();
            slow = isSlow(lane);
            job = std::move(ctx.lanes[lane].front());
            ctx.lanes[lane].pop_front();
            if (job.decode)
                ctx.queuedDecodeBytes -= std::min<uint64_t>(ctx.queuedDecodeBytes, job.bytes.size());
            ++ctx.busy;
            ctx.busySlow += slow;
        }
        ranAny = true;
        try {
            job.run();
        } catch (const std::exception& e) {
            logFormat(ZQ_LOG_ERROR, "thumbnailer: {} of {} failed - {}", job.kind, job.photoUuid, e.what());
        }
        job = ThumbnailJob(); // the bytes go now, not when the next job arrives
        {
            std::lock_guard lock(ctx.mutex);
            --ctx.busy;
            ctx.busySlow -= slow;
            if (ctx.queued() == 0 && ctx.busy == 0)
                ctx.idle.notify_all();
        }
        if (slow)
            ctx.wake.notify_one(); // a decode slot is free for a worker waiting for one
    }
    if (ranAny) {
        dbReleaseConnection();
        imagingThreadRelease();
    }
}

struct RenditionBackfillItem {
    int64_t renditionId = 0;
    String photoUuid;
    String path;
};

// The newest rendition row; none when it cannot be read.
std::optional<int64_t> newestRenditionId()
{
    static thread_local DbStatementKey key("SELECT COALESCE(MAX(id), 0) FROM renditions;");
    DbCursor cursor = key.use();
    const DbRead<int64_t> read = stepOne(cursor, firstColumnInt64);
    if (!read.ok() || !read.found())
        return std::nullopt;
    return *read;
}

// Stored originals (or files in their place) whose photo lacks a thumbnail or a display copy.
std::vector<RenditionBackfillItem> renditionBackfillPage(int64_t after, int64_t upTo, int64_t limit)
{
    static thread_local DbStatementKey key(
        "SELECT r.id, r.photo_uuid, r.path FROM renditions AS r WHERE r.kind IN ('original', 'original-preview') "
        "AND r.path <> '' AND r.id > ? AND r.id <= ? AND ("
        "NOT EXISTS (SELECT 1 FROM renditions AS t WHERE t.photo_uuid = r.photo_uuid "
        "AND t.kind = 'original-thumbnail' AND t.path <> '') OR "
        "NOT EXISTS (SELECT 1 FROM renditions AS d WHERE d.photo_uuid = r.photo_uuid "
        "AND d.kind = 'original-display' AND d.path <> '')) "
        "ORDER BY r.id LIMIT ?");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, after).bindInt64(2, upTo).bindInt64(3, limit);
    return stepAll(cursor, [](const DbCursor& c) {
        return RenditionBackfillItem{c.columnInt64(0), c.columnText(1), c.columnText(2)};
    });
}

void postRenditionMade(int32_t camera)
{
    eventPost(makeEventMessage(EventKind::RenditionMade, camera, 0, 0, RequestStatus::Ok, DbTable::Renditions));
}

// None when the read failed.
std::optional<bool> hasRenditionOfKind(const String& photoUuid, const String& kind)
{
    const std::optional<std::vector<RenditionRow>> rows = dbRenditionsOfPhotoTry(photoUuid);
    if (!rows)
        return std::nullopt;
    for (const RenditionRow& row : *rows) {
        if (row.kind == kind && !row.path.empty())
            return true;
    }
    return false;
}

// True when the photo still has a stored original or a file in its place.
std::optional<bool> hasSourceFile(const String& photoUuid)
{
    const std::optional<std::vector<RenditionRow>> rows = dbRenditionsOfPhotoTry(photoUuid);
    if (!rows)
        return std::nullopt;
    return std::any_of(rows->begin(), rows->end(), [](const RenditionRow& row) {
        return !row.path.empty() && (row.kind.view() == RENDITION_ORIGINAL || row.kind.view() == RENDITION_PREVIEW);
    });
}

// The window marks a photo whose picture did not decode whole; an ISO-BMFF file that gives no
// picture while its decoder is present counts too.
void recordDamaged(const String& photoUuid)
{
    if (dbPictureDamagedRecord(photoUuid))
        logFormat(ZQ_LOG_INFO, "thumbnailer: the picture of {} did not decode whole", photoUuid);
    else
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not mark the picture of {} as damaged", photoUuid);
}

bool undecodableIsoBmff(std::span<const uint8_t> file)
{
    return file.size() >= 8 && isoBmffIsFtyp(ByteReader(file)) && hasHeifDecoder();
}

// Writes the file and records its row unless the photo's files were freed meanwhile. The damage
// mark goes first, so that whoever reads on the rendition's event finds it.
bool writeRenditionFile(const ThumbnailJob& job, const Bytes& jpeg, uint32_t width, uint32_t height, bool damaged)
{
    const std::lock_guard lock(photoFilesMutex(job.photoUuid));
    const std::optional<bool> source = hasSourceFile(job.photoUuid);
    if (!source) {
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not read the renditions of {} - no {} kept", job.photoUuid,
                  job.kind);
        return false;
    }
    if (!*source) {
        logFormat(ZQ_LOG_INFO, "thumbnailer: the files of {} were freed - no {} kept", job.photoUuid, job.kind);
        return false;
    }
    // A capture's request and a backfill page can both make one photo's copy; the first one made stands.
    const std::optional<bool> made = hasRenditionOfKind(job.photoUuid, job.kind);
    if (!made || *made)
        return false;
    if (!writeFileAtomic(pathFromUtf8(job.targetPath.view()), jpeg.span(), FileDurability::Contents)) {
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not write {} to \"{}\"", job.kind, job.targetPath);
        return false;
    }
    if (damaged || job.damaged)
        recordDamaged(job.photoUuid);
    RenditionRow row;
    row.photoUuid = job.photoUuid;
    row.kind = job.kind;
    row.byteSize = static_cast<int64_t>(jpeg.size());
    row.width = width;
    row.height = height;
    row.path = job.targetPath;
    row.format = 1;
    return dbRenditionInsert(row);
}

// Writes the JPEG, records its row (and the display copy's histogram: the job's when its pixels
// were counted already, else counted from the JPEG) and announces it.
void writeRendition(const ThumbnailJob& job, const Bytes& jpeg, uint32_t width, uint32_t height, bool damaged = false)
{
    if (!writeRenditionFile(job, jpeg, width, height, damaged))
        return;
    if (job.kind.view() == RENDITION_DISPLAY) {
        const DbRead<HistogramRow> histogram = dbHistogramTryGet(job.photoUuid);
        if (!histogram.ok()) {
            logFormat(ZQ_LOG_WARNING, "thumbnailer: could not read the histogram of {} - none made", job.photoUuid);
        } else if (!histogram.found() && job.histogram) {
            HistogramRow row = *job.histogram;
            row.photoUuid = job.photoUuid;
            dbHistogramRecord(row);
        } else if (!histogram.found()) {
            thumbnailerRecordHistogram(job.photoUuid, jpeg.span());
        }
    }
    postRenditionMade(job.camera);
}

void runFromOriginal(const ThumbnailJob& job)
{
    const std::optional<bool> has = hasRenditionOfKind(job.photoUuid, job.kind);
    if (!has) {
        // Writing anyway could replace a rendition's file under its recorded row.
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not read the renditions of {} - no {} made", job.photoUuid,
                  job.kind);
        return;
    }
    if (*has)
        return;
    const std::optional<Bytes> file = readFileBytes(job.originalPath);
    if (!file) {
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not read the original of {} at \"{}\"", job.photoUuid,
                  job.originalPath);
        return;
    }
    const std::optional<MadeJpeg> made = makeRenditionJpeg(file->span(), job.policy, job.quality);
    if (!made) {
        logFormat(ZQ_LOG_INFO, "thumbnailer: no {} can be made from the original of {}", job.kind, job.photoUuid);
        if (undecodableIsoBmff(file->span()))
            recordDamaged(job.photoUuid);
        return;
    }
    writeRendition(job, made->jpeg, made->width, made->height, made->damaged);
}

// The finder answers the full policy only when a smaller picture exists besides the largest, so
// a raw with one embedded JPEG needs the other policies asked too.
std::span<const uint8_t> largestEmbeddedJpeg(std::span<const uint8_t> file)
{
    std::span<const uint8_t> best;
    uint64_t bestPixels = 0;
    for (PreviewPolicy policy : {PreviewPolicy::Full, PreviewPolicy::Display, PreviewPolicy::Thumbnail}) {
        const EmbeddedPreview p = findEmbeddedPreview(file, policy);
        const uint64_t pixels = uint64_t{p.width} * p.height;
        if (p.found && !p.isRgb && !p.bytes.empty() && (best.empty() || pixels > bestPixels)) {
            best = p.bytes;
            bestPixels = pixels;
        }
    }
    return best;
}

} // namespace

uint32_t renditionEdgeLimit(PreviewPolicy policy, PreviewOrigin origin)
{
    if (policy == PreviewPolicy::Thumbnail)
        return THUMBNAIL_LONG_EDGE;
    // A camera's own display-sized preview is kept as it came.
    return origin == PreviewOrigin::Decoded ? DISPLAY_LONG_EDGE : UINT32_MAX;
}

std::optional<MadeJpeg> makeRenditionJpeg(std::span<const uint8_t> file, PreviewPolicy policy, int32_t quality,
                                          std::optional<uint8_t> known)
{
    const uint8_t orientation = known ? *known : exifOrientation(file);
    PreviewImage image = makePreview(file, policy, quality);
    if (image.present) {
        image = uprightPreview(std::move(image), renditionEdgeLimit(policy, image.origin), quality, orientation);
    } else {
        // JPEGs and TIFF-based raws have no decoding road of their own: shrink the JPEG itself,
        // or a raw's largest embedded one.
        std::span<const uint8_t> jpeg;
        if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
            jpeg = file;
        } else {
            jpeg = largestEmbeddedJpeg(file);
        }
        if (jpeg.empty())
            return std::nullopt;
        image = jpegDownscale(jpeg, renditionEdgeLimit(policy, PreviewOrigin::Decoded), quality, orientation);
    }
    if (!image.present || image.jpeg.empty())
        return std::nullopt;
    return MadeJpeg{std::move(image.jpeg), image.width, image.height, image.damaged};
}

std::optional<MadeRenditionPair> makeRenditionPair(std::span<const uint8_t> file, int32_t quality,
                                                   std::optional<uint8_t> orientation)
{
    const ByteReader r(file);
    if (file.size() < 8 || isoBmffIsFtyp(r))
        return std::nullopt; // ISO-BMFF pictures decode through libheif, one rendition at a time
    const std::span<const uint8_t> jpeg = file[0] == 0xFF && file[1] == 0xD8 ? file : largestEmbeddedJpeg(file);
    if (jpeg.empty())
        return std::nullopt;
    const RgbImage display =
        jpegDecodeFitted(jpeg, DISPLAY_LONG_EDGE, orientation ? *orientation : exifOrientation(file));
    if (!display.decoded)
        return std::nullopt;
    const RgbImage thumbnail = shrinkToFit(display, THUMBNAIL_LONG_EDGE);
    PreviewImage displayJpeg = encodePreview(display, quality, PreviewOrigin::Decoded);
    PreviewImage thumbnailJpeg = encodePreview(thumbnail, quality, PreviewOrigin::Decoded);
    if (!displayJpeg.present || !thumbnailJpeg.present)
        return std::nullopt;
    MadeRenditionPair pair;
    pair.display = {std::move(displayJpeg.jpeg), display.width, display.height};
    pair.thumbnail = {std::move(thumbnailJpeg.jpeg), thumbnail.width, thumbnail.height};
    pair.histogram = rgbHistogram(display.pixels.span(), display.width, display.height);
    pair.damaged = display.damaged;
    return pair;
}

namespace {

ThumbnailJob pairedThumbnailJob(const ThumbnailJob& display)
{
    ThumbnailJob job;
    job.camera = display.camera;
    job.capture = display.capture;
    job.photoUuid = display.photoUuid;
    job.targetPath = display.pairedThumbnailPath;
    job.kind = String(RENDITION_THUMBNAIL);
    job.policy = PreviewPolicy::Thumbnail;
    job.quality = display.quality;
    return job;
}

// A display copy's decode job that makes the thumbnail too.
void runPair(const ThumbnailJob& job)
{
    const ThumbnailJob thumbnailJob = pairedThumbnailJob(job);
    if (const std::optional<MadeRenditionPair> pair =
            makeRenditionPair(job.bytes.span(), job.quality, job.orientation)) {
        writeRendition(thumbnailJob, pair->thumbnail.jpeg, pair->thumbnail.width, pair->thumbnail.height,
                       pair->damaged);
        ThumbnailJob display = job;
        display.histogram = pair->histogram;
        writeRendition(display, pair->display.jpeg, pair->display.width, pair->display.height, pair->damaged);
        return;
    }
    bool madeAny = false;
    for (const ThumbnailJob* one : {&thumbnailJob, &job}) {
        if (const std::optional<MadeJpeg> made =
                makeRenditionJpeg(job.bytes.span(), one->policy, job.quality, job.orientation)) {
            writeRendition(*one, made->jpeg, made->width, made->height, made->damaged);
            madeAny = true;
        }
    }
    if (!madeAny && undecodableIsoBmff(job.bytes.span()))
        recordDamaged(job.photoUuid);
}

} // namespace

void ThumbnailJob::run() const
{
    if (backfill) {
        thumbnailerBackfillHistograms(backfillAfterId);
        return;
    }
    if (renditionBackfill) {
        thumbnailerBackfillRenditions(backfillAfterId, backfillUpToId);
        return;
    }
    if (!originalPath.empty()) {
        runFromOriginal(*this);
        return;
    }
    if (decode && !pairedThumbnailPath.empty()) {
        runPair(*this);
        return;
    }
    if (decode) {
        const std::optional<MadeJpeg> made = makeRenditionJpeg(bytes.span(), policy, quality, orientation);
        if (made)
            writeRendition(*this, made->jpeg, made->width, made->height, made->damaged);
        else if (undecodableIsoBmff(bytes.span()))
            recordDamaged(photoUuid);
        return;
    }
    if (encode) {
        // An embedded thumbnail's pixels: always quality 85, whatever was asked.
        if (uint64_t{width} * height * 3 != bytes.size() || bytes.empty())
            return;
        RgbImage rgb;
        rgb.pixels = bytes;
        rgb.width = width;
        rgb.height = height;
        rgb.decoded = true;
        rgb = orientImage(shrinkToFit(std::move(rgb), renditionEdgeLimit(policy, PreviewOrigin::EmbeddedRgb)),
                          orientation.value_or(1));
        const PreviewImage image = encodePreview(rgb, RENDITION_QUALITY, PreviewOrigin::EmbeddedRgb);
        if (image.present && !image.jpeg.empty())
            writeRendition(*this, image.jpeg, image.width, image.height, image.damaged);
        return;
    }
    const PreviewImage image =
        uprightPreview({bytes, width, height, PreviewOrigin::EmbeddedJpeg, true},
                       renditionEdgeLimit(policy, PreviewOrigin::EmbeddedJpeg), quality, orientation.value_or(1));
    if (image.present && !image.jpeg.empty())
        writeRendition(*this, image.jpeg, image.width, image.height, image.damaged);
}

bool thumbnailerEnqueue(ThumbnailJob job)
{
    return enqueue(std::move(job)) == Enqueued::Accepted;
}

namespace {

// True when queued, false when the thumbnailer is closed, none over the decode cap (the producer
// decodes then).
std::optional<bool> offerDecodeJob(const ThumbnailJob& job)
{
    switch (enqueue(job)) {
    case Enqueued::Accepted:
        return true;
    case Enqueued::Closed:
        return false;
    case Enqueued::OverCap:
        break;
    }
    return std::nullopt;
}

// Both renditions to decode: one job, one decode. Over the cap this producer decodes and queues
// the two finished JPEGs.
bool requestPair(int32_t camera, const String& photoUuid, const String& thumbnailPath, const String& displayPath,
                 const Bytes& bytes, const PhotoFacts& facts, bool capture)
{
    ThumbnailJob job;
    job.camera = camera;
    job.capture = capture;
    job.photoUuid = photoUuid;
    job.targetPath = displayPath;
    job.pairedThumbnailPath = thumbnailPath;
    job.kind = String(RENDITION_DISPLAY);
    job.policy = PreviewPolicy::Display;
    job.bytes = bytes;
    job.decode = true;
    job.orientation = facts.orientation;
    if (const std::optional<bool> offered = offerDecodeJob(job))
        return *offered;
    const std::optional<MadeRenditionPair> pair = makeRenditionPair(bytes.span(), job.quality, job.orientation);
    if (!pair) {
        // The facts name no preview: each is decoded on its own.
        bool queued = thumbnailerRequestOne(camera, photoUuid, thumbnailPath, RENDITION_THUMBNAIL,
                                            PreviewPolicy::Thumbnail, RENDITION_QUALITY, bytes, &facts, capture);
        queued |= thumbnailerRequestOne(camera, photoUuid, displayPath, RENDITION_DISPLAY, PreviewPolicy::Display,
                                        RENDITION_QUALITY, bytes, &facts, capture);
        return queued;
    }
    ThumbnailJob thumbnail = pairedThumbnailJob(job);
    thumbnail.bytes = pair->thumbnail.jpeg;
    thumbnail.width = pair->thumbnail.width;
    thumbnail.height = pair->thumbnail.height;
    job.decode = false;
    job.orientation.reset(); // made upright
    job.pairedThumbnailPath = String();
    job.bytes = pair->display.jpeg;
    job.width = pair->display.width;
    job.height = pair->display.height;
    job.histogram = pair->histogram;
    job.damaged = thumbnail.damaged = pair->damaged;
    const bool queuedThumbnail = thumbnailerEnqueue(std::move(thumbnail));
    return thumbnailerEnqueue(std::move(job)) || queuedThumbnail;
}

} // namespace

bool thumbnailerRequestOne(int32_t camera, const String& photoUuid, const String& targetPath, const String& kind,
                           PreviewPolicy policy, int32_t quality, const Bytes& bytes, const PhotoFacts* facts,
                           bool capture)
{
    ThumbnailJob job;
    job.camera = camera;
    job.capture = capture;
    job.photoUuid = photoUuid;
    job.targetPath = targetPath;
    job.kind = kind;
    job.policy = policy;
    job.quality = quality;

    const EmbeddedPreview preview =
        facts ? facts->preview(policy, bytes.span()) : findEmbeddedPreview(bytes.span(), policy);
    const std::optional<uint8_t> orientation = facts ? std::optional<uint8_t>(facts->orientation) : std::nullopt;
    if (preview.found) {
        job.bytes = Bytes(preview.bytes);
        job.width = preview.width;
        job.height = preview.height;
        job.encode = preview.isRgb;
        job.orientation = orientation ? *orientation : exifOrientation(bytes.span());
        return thumbnailerEnqueue(std::move(job));
    }

    job.bytes = bytes;
    job.decode = true;
    job.orientation = orientation;
    if (const std::optional<bool> offered = offerDecodeJob(job))
        return *offered;
    // Over the cap: this producer pays for the decoding, which holds it back instead of letting
    // the queue grow.
    const std::optional<MadeJpeg> made = makeRenditionJpeg(bytes.span(), policy, quality, orientation);
    if (!made)
        return false;
    job.decode = false;
    job.orientation.reset(); // made upright
    job.bytes = made->jpeg;
    job.width = made->width;
    job.height = made->height;
    job.damaged = made->damaged;
    return thumbnailerEnqueue(std::move(job));
}

bool thumbnailerRequest(int32_t camera, const String& photoUuid, const String& thumbnailPath, const String& displayPath,
                        const Bytes& bytes, const PhotoFacts* facts, bool capture)
{
    std::optional<PhotoFacts> read;
    if (!facts)
        facts = &read.emplace(readPhotoFacts(bytes.span()));
    if (!thumbnailPath.empty() && !displayPath.empty() &&
        !facts->preview(PreviewPolicy::Thumbnail, bytes.span()).found &&
        !facts->preview(PreviewPolicy::Display, bytes.span()).found)
        return requestPair(camera, photoUuid, thumbnailPath, displayPath, bytes, *facts, capture);

    bool queued = false;
    if (!thumbnailPath.empty()) {
        queued |= thumbnailerRequestOne(camera, photoUuid, thumbnailPath, RENDITION_THUMBNAIL, PreviewPolicy::Thumbnail,
                                        RENDITION_QUALITY, bytes, facts, capture);
    }
    if (!displayPath.empty()) {
        queued |= thumbnailerRequestOne(camera, photoUuid, displayPath, RENDITION_DISPLAY, PreviewPolicy::Display,
                                        RENDITION_QUALITY, bytes, facts, capture);
    }
    return queued;
}

namespace {

bool requestOneFromFile(const String& photoUuid, const String& targetPath, std::string_view kind, PreviewPolicy policy,
                        const String& originalPath)
{
    ThumbnailJob job;
    job.photoUuid = photoUuid;
    job.targetPath = targetPath;
    job.kind = String(kind);
    job.policy = policy;
    job.quality = RENDITION_QUALITY;
    job.originalPath = originalPath;
    return thumbnailerEnqueue(std::move(job));
}

} // namespace

bool thumbnailerRequestDisplayFromFile(const String& photoUuid, const String& displayPath, const String& originalPath)
{
    return requestOneFromFile(photoUuid, displayPath, RENDITION_DISPLAY, PreviewPolicy::Display, originalPath);
}

bool thumbnailerRequestFromFile(const String& photoUuid, const String& thumbnailPath, const String& displayPath,
                                const String& originalPath)
{
    bool queued = false;
    if (!thumbnailPath.empty())
        queued |=
            requestOneFromFile(photoUuid, thumbnailPath, RENDITION_THUMBNAIL, PreviewPolicy::Thumbnail, originalPath);
    if (!displayPath.empty())
        queued |= requestOneFromFile(photoUuid, displayPath, RENDITION_DISPLAY, PreviewPolicy::Display, originalPath);
    return queued;
}

void thumbnailerStart()
{
    // Originals arriving from now on have their renditions queued with them: making them here
    // too would record them twice.
    if (const std::optional<int64_t> upTo = newestRenditionId()) {
        ThumbnailJob renditions;
        renditions.renditionBackfill = true;
        renditions.backfillUpToId = *upTo;
        thumbnailerEnqueue(std::move(renditions));
    } else {
        logFormat(ZQ_LOG_WARNING, "thumbnailer: could not read the renditions - missing ones are not made");
    }
    ThumbnailJob histograms;
    histograms.backfill = true;
    thumbnailerEnqueue(std::move(histograms));
}

void thumbnailerBackfillRenditions(int64_t afterId, int64_t upToId)
{
    const std::vector<RenditionBackfillItem> page = renditionBackfillPage(afterId, upToId, BACKFILL_PAGE_ROWS);
    for (const RenditionBackfillItem& item : page) {
        const std::optional<PhotoRow> photo = dbPhotoGet(item.photoUuid);
        if (!photo)
            continue;
        const uint64_t seqnum = photo->seqnum > 0 ? uint64_t(photo->seqnum) : 0;
        const std::filesystem::path folder = cameraFolderPath(photo->cameraUuid, storageRoot());
        for (const auto& [kind, suffix, policy] :
             {std::tuple(RENDITION_THUMBNAIL, "thumbnail", PreviewPolicy::Thumbnail),
              std::tuple(RENDITION_DISPLAY, "display", PreviewPolicy::Display)}) {
            ThumbnailJob job;
            job.photoUuid = item.photoUuid;
            job.kind = String(kind);
            job.policy = policy;
            job.targetPath = renditionPath(folder, item.photoUuid, seqnum, suffix);
            job.originalPath = item.path;
            runFromOriginal(job);
        }
    }
    if (page.size() == static_cast<size_t>(BACKFILL_PAGE_ROWS)) {
        ThumbnailJob next;
        next.renditionBackfill = true;
        next.backfillAfterId = page.back().renditionId;
        next.backfillUpToId = upToId;
        thumbnailerEnqueue(std::move(next));
    }
}

void thumbnailerBackfillHistograms(int64_t afterId)
{
    const std::vector<HistogramBackfillItem> page = dbHistogramBackfillPage(afterId, BACKFILL_PAGE_ROWS);
    for (const HistogramBackfillItem& item : page) {
        const std::optional<Bytes> bytes = readFileBytes(item.path);
        if (bytes && !bytes->empty())
            thumbnailerRecordHistogram(item.photoUuid, bytes->span());
    }
    if (page.size() == static_cast<size_t>(BACKFILL_PAGE_ROWS)) {
        // One page per job, so that renditions queued meanwhile run between pages.
        ThumbnailJob next;
        next.backfill = true;
        next.backfillAfterId = page.back().renditionId;
        thumbnailerEnqueue(std::move(next));
    }
}

void thumbnailerRecordHistogram(const String& photoUuid, std::span<const uint8_t> jpeg)
{
    std::optional<HistogramRow> histogram = jpegHistogram(jpeg);
    if (!histogram) {
        logFormat(ZQ_LOG_WARNING, "thumbnailer: the display copy of {} does not decode - no histogram", photoUuid);
        return;
    }
    histogram->photoUuid = photoUuid;
    dbHistogramRecord(*histogram);
}

void thumbnailerOpen()
{
    ThumbnailerContext& ctx = thumbCtx();
    std::lock_guard lock(ctx.mutex);
    ctx.stop = false;
}

void thumbnailerStop()
{
    ThumbnailerContext& ctx = thumbCtx();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(ctx.mutex);
        ctx.stop = true;
        workers.swap(ctx.workers);
    }
    ctx.wake.notify_all();
    for (std::thread& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
}

ThumbnailerState thumbnailerState()
{
    ThumbnailerContext& ctx = thumbCtx();
    std::lock_guard lock(ctx.mutex);
    ThumbnailerState state;
    state.started = !ctx.workers.empty();
    state.stopping = ctx.stop;
    state.running = ctx.alive != 0;
    state.busy = ctx.busy != 0;
    state.workers = ctx.alive;
    state.busyJobs = ctx.busy;
    state.queued = ctx.queued();
    state.queuedDecodeBytes = ctx.queuedDecodeBytes;
    state.peakDecodeBytes = ctx.peakDecodeBytes;
    return state;
}

void thumbnailerHold(bool hold)
{
    ThumbnailerContext& ctx = thumbCtx();
    {
        std::lock_guard lock(ctx.mutex);
        ctx.held = hold;
    }
    ctx.wake.notify_all();
}

void thumbnailerSetWorkerLimit(size_t limit)
{
    ThumbnailerContext& ctx = thumbCtx();
    std::lock_guard lock(ctx.mutex);
    ctx.workerLimit = limit;
}

bool thumbnailerWaitIdle(std::chrono::milliseconds timeout)
{
    ThumbnailerContext& ctx = thumbCtx();
    std::unique_lock lock(ctx.mutex);
    return ctx.idle.wait_for(lock, timeout, [&] { return ctx.queued() == 0 && ctx.busy == 0; });
}

} // namespace zq
