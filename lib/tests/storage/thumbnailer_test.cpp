// The thumbnailer's queue: the cap on queued decode work, several workers with a capture ahead of
// the backlog, draining and joining at close (with jobs arriving during the drain), the histogram
// arithmetic and its limits, and the backfill.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "camera/camera_context.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "storage/histogram.h"
#include "storage/photo_delete.h"
#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/camera_files.h"
#include "support/camera_jpeg.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;
// Bytes in a mebibyte; the cap arithmetic below is written in these units, so 100 + 28 MiB is
// exactly 128 MiB.
constexpr uint64_t MiB = 1024 * 1024;

// Fixture for the thumbnailer tests: every test leaves the thumbnailer's shared hold and worker
// limit set back to released and zero, even when it fails midway.
class ThumbnailerTest : public StorageFixture {
protected:
    // Releases the hold before the base teardown runs, so work that a failed test left paused can
    // proceed instead of staying stuck behind it.
    void TearDown() override
    {
        zq::thumbnailerHold(false);
        zq::thumbnailerSetWorkerLimit(0);
        StorageFixture::TearDown();
    }

    // Builds a finished job (decode left unset) whose JPEG bytes go under CAM_x with the given
    // file name. Its 16x12 size matches the encodeJpeg(16, 12) blobs the callers pass in.
    // Different names for one photo let a test tell the resulting rows apart.
    zq::ThumbnailJob writeJob(const zq::String& photo, const std::string& name, const Blob& jpeg,
                              const char* kind = "original-thumbnail") const
    {
        zq::ThumbnailJob job;
        job.photoUuid = photo;
        job.targetPath = zq::String((m_root / "CAM_x" / name).string());
        job.kind = kind;
        job.bytes = zq::Bytes(std::span<const uint8_t>(jpeg));
        job.width = 16;
        job.height = 12;
        return job;
    }

    // A photo with a stored original: renditions are kept only for photos whose files are stored.
    zq::String storedPhoto()
    {
        const zq::String photo = seedPhoto();
        // The stored original is a 32x24 JPEG. EXPECT rather than ASSERT lets a helper that
        // returns a value report a failed store and still carry on.
        EXPECT_TRUE(zq::storePhotoFile(original(photo, encodeJpeg(32, 24)), zq::String(m_root.string()), 0));
        return photo;
    }

    // Used only to fill the queued decode budget with a chosen number of bytes: the zeros never
    // decode, so the target path is never written and no row is made.
    static zq::ThumbnailJob decodeJob(uint64_t size)
    {
        zq::ThumbnailJob job;
        job.photoUuid = "p";
        job.targetPath = "/nonexistent/never-written.jpg";
        job.kind = "original-thumbnail";
        job.decode = true;
        job.bytes = zq::Bytes(std::vector<uint8_t>(size, 0)); // nothing can decode zeros
        return job;
    }

    // Polls the shared state, yielding between reads, for up to 20 seconds. It returns false on
    // timeout so that callers can ASSERT with their own message rather than hang.
    static bool waitForState(bool (*predicate)(const zq::ThumbnailerState&))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (predicate(zq::thumbnailerState()))
                return true;
            std::this_thread::yield();
        }
        return false;
    }
};

// Worked numbers for the 128 MiB cap: 100 MiB is taken, 100 + 40 = 140 MiB is refused, and 100 +
// 28 = 128 MiB is taken, so the cap itself is allowed. After that, even one byte more is refused.
// The hold keeps every job queued, so the byte count can only grow until the hold is released.
TEST_F(ThumbnailerTest, QueuedDecodeWorkIsCappedAndTheProducerDecodesBeyondIt)
{
    zq::thumbnailerHold(true);
    EXPECT_TRUE(zq::thumbnailerEnqueue(decodeJob(100 * MiB)));
    EXPECT_FALSE(zq::thumbnailerEnqueue(decodeJob(40 * MiB))) << "140 MiB queued";
    EXPECT_TRUE(zq::thumbnailerEnqueue(decodeJob(28 * MiB))) << "exactly 128 MiB refused";
    EXPECT_FALSE(zq::thumbnailerEnqueue(decodeJob(1)));
    EXPECT_EQ(zq::thumbnailerState().queuedDecodeBytes, 128 * MiB);

    // Over the cap, a request is decoded by its producer and queued as a finished JPEG.
    const zq::String photo = storedPhoto();
    // Drains the events that storedPhoto produced, so the count at the end sees only what this
    // request caused.
    takeEvents();
    const zq::String target = zq::String((m_root / "CAM_x" / "inline-thumbnail.jpg").string());
    const Blob plain = encodeJpeg(800, 600);
    // The queue already holds 128 MiB of decode work, so this request is decoded here, on the
    // caller's thread. Its byte count stays 128 MiB, while the job count goes from 2 to 3 because
    // a finished JPEG is queued.
    EXPECT_TRUE(zq::thumbnailerRequestOne(0, photo, target, "original-thumbnail", zq::PreviewPolicy::Thumbnail, 85,
                                          zq::Bytes(std::span<const uint8_t>(plain))));
    EXPECT_EQ(zq::thumbnailerState().queuedDecodeBytes, 128 * MiB);
    EXPECT_EQ(zq::thumbnailerState().queued, 3u);

    zq::thumbnailerHold(false);
    waitThumbnailer();
    EXPECT_EQ(zq::thumbnailerState().queuedDecodeBytes, 0u);
    const auto made = renditionOfKind(photo, "original-thumbnail");
    ASSERT_TRUE(made);
    // The 800x600 source comes out as 360x270, which keeps its 4:3 shape: 800 × 0.45 = 360 and 600
    // × 0.45 = 270.
    EXPECT_EQ(made->width, 360u);
    EXPECT_EQ(made->height, 270u);
    // The undecodable jobs ended without a row, an event or a message.
    EXPECT_EQ(renditionEvents(takeEvents()), 1u);
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 0u);
}

TEST_F(ThumbnailerTest, CapturesGoAheadOfAnImportBacklogInTheirOwnOrder)
{
    // Four imported photos waiting, then two captures: the captures' renditions are made first,
    // in the order they were taken; the backlog keeps its own order behind them. One worker, so
    // that the order of taking is the order of the rows.
    zq::thumbnailerSetWorkerLimit(1);
    const Blob jpeg = encodeJpeg(400, 300); // no previews: one decode job per photo
    std::vector<zq::String> imports, captures;
    for (int i = 0; i < 4; ++i)
        imports.push_back(storedPhoto());
    for (int i = 0; i < 2; ++i)
        captures.push_back(storedPhoto());
    // Holding makes all six requests wait in the queue before any worker takes one. Otherwise the
    // first import could be running before the captures arrived, and the order would not show
    // priority.
    zq::thumbnailerHold(true);
    const auto request = [&](const zq::String& photo, bool capture) {
        const std::string stem = (m_root / "CAM_x" / photo.str()).string();
        // The first argument and the trailing flag both mark a capture (1 and true) against an
        // import (0 and false).
        ASSERT_TRUE(zq::thumbnailerRequest(capture ? 1 : 0, photo, zq::String(stem + "-thumbnail.jpg"),
                                           zq::String(stem + "-display.jpg"), zq::Bytes(std::span<const uint8_t>(jpeg)),
                                           nullptr, capture));
    };
    for (const zq::String& photo : imports)
        request(photo, false);
    request(captures[0], true);
    request(captures[1], true);
    zq::thumbnailerHold(false);
    waitThumbnailer();

    // Rows ordered by id follow the order in which the display copies were recorded, which with
    // one worker is the order the jobs were taken.
    std::vector<std::string> order;
    for (const std::string& photo :
         dbRows("SELECT photo_uuid FROM renditions WHERE kind = 'original-display' ORDER BY id;"))
        order.push_back(photo);
    const std::vector<std::string> want = {captures[0].str(), captures[1].str(), imports[0].str(),
                                           imports[1].str(),  imports[2].str(),  imports[3].str()};
    EXPECT_EQ(order, want);
}

TEST_F(ThumbnailerTest, SeveralWorkersDecodeAtOnceAndACaptureWaitsOnlyForTheRunningOnes)
{
    // Two decodes at once, both held inside the write of an import's renditions, two more
    // imports waiting, then a capture with an embedded thumbnail. Its thumbnail is made while
    // both decodes are held; once they are let go its display copy is made while the waiting
    // imports are still held: it never queued behind them.
    zq::thumbnailerSetWorkerLimit(2);
    const Blob jpeg = encodeJpeg(400, 300); // no previews: one decode job per photo
    // photoFilesMutex can give one mutex to several photos. photoOfItsOwn keeps seeding photos
    // until it gets one whose mutex is not in the set yet, so locking one photo's mutex never
    // blocks another. The photos it passes over stay seeded.
    std::set<std::mutex*> stripes;
    const auto photoOfItsOwn = [&] {
        for (;;) {
            const zq::String photo = storedPhoto();
            if (stripes.insert(&zq::photoFilesMutex(photo)).second)
                return photo;
        }
    };
    std::vector<zq::String> imports;
    for (int i = 0; i < 4; ++i)
        imports.push_back(photoOfItsOwn());
    const zq::String capture = photoOfItsOwn();
    // Locking the four imports' mutexes up front holds each worker inside the write of the import
    // it took, so that jobs stay busy for as long as the test wants.
    std::vector<std::unique_lock<std::mutex>> held;
    for (const zq::String& photo : imports)
        held.emplace_back(zq::photoFilesMutex(photo));
    ExifSpec exif;
    exif.thumbnail = encodeJpeg(160, 120);
    const Blob captured = buildCameraJpeg(exif, encodeJpeg(400, 300));
    const auto request = [&](const zq::String& photo, bool isCapture) {
        const std::string stem = (m_root / "CAM_x" / photo.str()).string();
        ASSERT_TRUE(zq::thumbnailerRequest(
            isCapture ? 1 : 0, photo, zq::String(stem + "-thumbnail.jpg"), zq::String(stem + "-display.jpg"),
            zq::Bytes(std::span<const uint8_t>(isCapture ? captured : jpeg)), nullptr, isCapture));
    };
    const auto made = [&](const zq::String& photo, const char* kind) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!renditionOfKind(photo, kind) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return renditionOfKind(photo, kind).has_value();
    };
    for (const zq::String& photo : imports)
        request(photo, false);
    // Two busy jobs and two queued ones means both workers took imports 0 and 1 and are blocked on
    // their mutexes, while imports 2 and 3 still wait in the queue.
    ASSERT_TRUE(waitForState([](const zq::ThumbnailerState& s) { return s.busyJobs == 2 && s.queued == 2; }))
        << "two workers did not decode at once";
    request(capture, true);
    // The capture carries an embedded 160x120 thumbnail, so this copy needs no decode and is made
    // while both workers are still blocked.
    EXPECT_TRUE(made(capture, "original-thumbnail")) << "the capture's thumbnail waited for a decode";
    // Unlocking imports 0 and 1 frees both workers. The capture's display decode must be taken
    // next, ahead of imports 2 and 3, whose mutexes stay locked.
    held[0].unlock();
    held[1].unlock();
    EXPECT_TRUE(made(capture, "original-display")) << "the capture waited behind the queued imports";
    EXPECT_FALSE(renditionOfKind(imports[2], "original-display"));
    // Destroying the locks releases imports 2 and 3, so the rest of the queue can finish.
    held.clear();
    waitThumbnailer();
    for (const zq::String& photo : imports)
        EXPECT_TRUE(renditionOfKind(photo, "original-thumbnail") && renditionOfKind(photo, "original-display"));
    // The allowed count is the decode limit of 2 plus one.
    EXPECT_LE(zq::thumbnailerState().workers, 3u) << "more workers than the decode limit and one";
}

TEST_F(ThumbnailerTest, CloseRunsTheQueueIncludingLateJobsAndJoinsEveryWorker)
{
    const zq::String photo = storedPhoto();
    const Blob jpeg = encodeJpeg(16, 12);
    // With the hold set, job a stays queued while the close begins, so the close has work to
    // drain.
    zq::thumbnailerHold(true);
    ASSERT_TRUE(zq::thumbnailerEnqueue(writeJob(photo, "a.jpg", jpeg)));

    // The close runs on its own thread because it waits for the queue to drain and the workers to
    // join, and that cannot happen until the hold is released below.
    std::thread closer([] { zq::cameraClose(); });
    ASSERT_TRUE(waitForState([](const zq::ThumbnailerState& s) { return s.stopping; }));
    // A producer that has not heard of the close yet: its job goes to the draining worker.
    EXPECT_TRUE(zq::thumbnailerEnqueue(writeJob(photo, "b.jpg", jpeg, "original-display")));
    zq::ThumbnailJob backfill;
    backfill.backfill = true;
    EXPECT_TRUE(zq::thumbnailerEnqueue(backfill));
    // Three enqueues returned true, but only jobs a and b are counted: the backfill request is
    // accepted without adding a job to a stopping queue.
    EXPECT_EQ(zq::thumbnailerState().queued, 2u) << "a backfill page kept the stopping worker busy";
    zq::thumbnailerHold(false);
    closer.join();

    const zq::ThumbnailerState after = zq::thumbnailerState();
    EXPECT_FALSE(after.running) << "a second worker outlived the close";
    EXPECT_FALSE(after.started);
    EXPECT_EQ(after.queued, 0u);
    std::set<std::string> names;
    for (const zq::RenditionRow& row : renditions(photo))
        names.insert(fs::path(row.path.str()).filename());
    EXPECT_EQ(names.count("a.jpg") + names.count("b.jpg"), 2u);

    // The workers are already joined, so a job accepted now would have no one left to run it. The
    // enqueue is refused instead.
    EXPECT_FALSE(zq::thumbnailerEnqueue(writeJob(photo, "c.jpg", jpeg))) << "closed, and nobody would join a worker";
    EXPECT_FALSE(zq::thumbnailerState().running);

    ASSERT_TRUE(zq::cameraOpen(zq::String(m_root.string()), "node"));
    EXPECT_TRUE(zq::thumbnailerEnqueue(writeJob(photo, "c.jpg", jpeg, "original-preview")));
    waitThumbnailer();
    // The four rows are the original plus a (thumbnail), b (display) and c (preview).
    EXPECT_EQ(renditions(photo).size(), 4u);
}

TEST_F(ThumbnailerTest, TwoRequestsForOnePhotosCopyRecordItOnce)
{
    // A capture's request and a backfill page that found the photo still without its copies.
    zq::thumbnailerSetWorkerLimit(2);
    const zq::String photo = storedPhoto();
    takeEvents();
    const Blob jpeg = encodeJpeg(16, 12);
    zq::thumbnailerHold(true);
    // Each of the two names queues both a display job and a thumbnail job for the same photo, so
    // each kind is requested twice under different paths.
    for (const char* name : {"first.jpg", "second.jpg"}) {
        ASSERT_TRUE(zq::thumbnailerEnqueue(writeJob(photo, name, jpeg, "original-display")));
        ASSERT_TRUE(zq::thumbnailerEnqueue(writeJob(photo, name, jpeg)));
    }
    zq::thumbnailerHold(false);
    waitThumbnailer();
    std::multiset<std::string> kinds;
    for (const zq::RenditionRow& row : renditions(photo))
        kinds.insert(row.kind.str());
    // Only one row of each kind survives, beside the original: the second request for a kind that
    // already exists adds no row.
    EXPECT_EQ(kinds, (std::multiset<std::string>{"original", "original-display", "original-thumbnail"}));
    EXPECT_EQ(renditionEvents(takeEvents()), 2u) << "one announcement per copy made";
}

TEST(Histogram, CountsEveryChannelAndLuma)
{
    // black, white, red, green, blue, mid grey
    const Blob pixels = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128};
    const auto h = zq::rgbHistogram(pixels, 3, 2);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->total, 6u);
    struct Bin {
        const char* fault;
        const std::vector<uint32_t>* channel;
        int value;
        uint32_t count;
    };
    // The luma bins for red, green and blue (76, 150 and 29) add up to 255, which is why white
    // lands in bin 255 and no higher.
    const Bin bins[] = {
        {"red of black, green and blue lost", &h->red, 0, 3},
        {"red of white and red lost", &h->red, 255, 2},
        {"green split wrongly", &h->green, 255, 2},
        {"blue split wrongly", &h->blue, 255, 2},
        {"grey not counted in place", &h->blue, 128, 1},
        {"luma of white beyond 255", &h->luma, 255, 1},
        {"luma of red rounded wrongly", &h->luma, 76, 1},
        {"luma of green rounded wrongly", &h->luma, 150, 1},
        {"luma of blue rounded wrongly", &h->luma, 29, 1},
        {"luma of grey shifted", &h->luma, 128, 1},
        {"luma of black shifted", &h->luma, 0, 1},
    };
    for (const Bin& b : bins)
        EXPECT_EQ((*b.channel)[b.value], b.count) << b.fault;
    // Each channel has 256 bins, and the bins must sum to the 6 pixels: none dropped and none
    // counted twice.
    for (const auto* channel : {&h->red, &h->green, &h->blue, &h->luma}) {
        ASSERT_EQ(channel->size(), 256u);
        uint64_t sum = 0;
        for (uint32_t c : *channel)
            sum += c;
        EXPECT_EQ(sum, h->total);
    }

    // A 3x3 picture needs 27 bytes and only 18 are given, so the call must refuse rather than read
    // past the buffer.
    EXPECT_FALSE(zq::rgbHistogram(pixels, 3, 3)) << "pixels beyond the buffer read";
    EXPECT_FALSE(zq::rgbHistogram({}, 0, 0));
    // A three-byte fragment and an empty input both produce no histogram.
    EXPECT_FALSE(zq::jpegHistogram(Blob{0xFF, 0xD8, 0xFF}));
    EXPECT_FALSE(zq::jpegHistogram({}));
}

TEST_F(ThumbnailerTest, HistogramsStopAt16MegapixelsAndStoreTheirCountsInPlace)
{
    const zq::String big = seedPhoto();
    const zq::String tooBig = seedPhoto();
    // 4096 × 4096 = 16,777,216 pixels is at the limit and is kept. The 4097-wide picture has one
    // column more and is refused.
    const Blob atLimit = encodeJpeg(4096, 4096);
    zq::thumbnailerRecordHistogram(big, atLimit);
    zq::thumbnailerRecordHistogram(tooBig, encodeJpeg(4097, 4096));

    EXPECT_FALSE(zq::dbHistogramGet(tooBig));
    EXPECT_EQ(m_log.count("thumbnailer: the display copy of " + tooBig.str() + " does not decode - no histogram"), 1u);

    const auto stored = zq::dbHistogramGet(big);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->total, 4096u * 4096u);
    const auto expected = zq::jpegHistogram(atLimit);
    ASSERT_TRUE(expected);
    // Channel c, value v at byte 1024 c + 4 v, little-endian.
    const std::string hex =
        dbRows("SELECT hex(bins) FROM photo_histograms WHERE photo_uuid = '" + big.str() + "';").at(0);
    // The stored bins are 4 channels × 256 values × 4 bytes = 4096 bytes, and SQLite's hex()
    // doubles that to 8192 characters.
    ASSERT_EQ(hex.size(), 2u * 4096u);
    const std::vector<uint32_t>* channels[] = {&expected->red, &expected->green, &expected->blue, &expected->luma};
    for (int c = 0; c < 4; ++c) {
        for (int v : {0, 1, 77, 128, 255}) {
            uint32_t count = 0;
            // Reads the four bytes from most to least significant so that the shifts rebuild the
            // little-endian count. For example, channel 1 value 77 starts at byte 1024 + 308 =
            // 1332, which is hex offset 2664.
            for (int b = 3; b >= 0; --b)
                count = count << 8 | std::stoul(hex.substr(2 * (1024 * c + 4 * v + b), 2), nullptr, 16);
            EXPECT_EQ(count, (*channels[c])[v]) << "channel " << c << " value " << v;
        }
    }
}

TEST_F(ThumbnailerTest, BackfillGivesEveryReadableDisplayCopyAHistogramPageByPage)
{
    std::vector<zq::String> photos;
    for (int i = 0; i < 10; ++i) {
        const zq::String photo = seedPhoto();
        const fs::path path = m_root / "CAM_x" / ("d" + std::to_string(i) + ".jpg");
        if (i != 4) // the fifth file is missing: passed over without a word
            putFile(path, encodeJpeg(24 + i, 16));
        zq::RenditionRow row;
        row.photoUuid = photo;
        row.kind = "original-display";
        row.path = zq::String(path.string());
        row.format = 1;
        ASSERT_TRUE(zq::dbRenditionInsert(row));
        photos.push_back(photo);
    }

    // Starting the thumbnailer runs the backfill over existing display copies, and waitThumbnailer
    // waits for all of its pages to finish.
    zq::thumbnailerStart();
    waitThumbnailer();
    for (int i = 0; i < 10; ++i) {
        const auto histogram = zq::dbHistogramGet(photos[i]);
        EXPECT_EQ(histogram.has_value(), i != 4) << i;
        if (histogram) {
            // Each file is (24 + i) × 16 pixels, for example 33 × 16 = 528 for the last one.
            EXPECT_EQ(histogram->total, uint32_t(24 + i) * 16) << i;
        }
    }
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 0u);
}

} // namespace
} // namespace zqtest

namespace zqtest {
namespace {

// A photo whose picture the decoder could not read whole keeps its copies (what did decode) and
// is marked, on every road its copies are made by.
TEST_F(ThumbnailerTest, APictureCutShortIsMarkedDamagedWhateverRoadItsCopiesTake)
{
    const Blob withThumbnail = cameraLikeJpeg(2400, 1600, 90, 7, true);
    const Blob bare = cameraLikeJpeg(2400, 1600, 90, 7, false);
    // Keeps the first 60% of the file, for example 600 bytes of 1000, so the picture data stops
    // partway.
    const auto cut = [](const Blob& whole) {
        return Blob(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 6 / 10));
    };
    struct Case {
        const char* fault;
        Blob file;
        bool overCap; // the producer decodes and queues finished JPEGs
        bool damaged;
    };
    const Case cases[] = {
        {"a whole photo marked damaged", withThumbnail, false, false},
        {"a cut photo's display copy decoded alone, its thumbnail embedded, unmarked", cut(withThumbnail), false, true},
        {"a cut photo's two copies from one decode unmarked", cut(bare), false, true},
        {"a cut photo decoded by its producer over the cap unmarked", cut(bare), true, true},
        {"a whole photo decoded by its producer marked damaged", bare, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string name = "IMG_" + std::to_string(1000 + ++n) + ".JPG";
        const zq::String photo = seedPhoto(name.c_str());
        ASSERT_TRUE(zq::storePhotoFile(original(photo, c.file, name.c_str()), zq::String(m_root.string()), 0));
        if (c.overCap) {
            zq::thumbnailerHold(true);
            // A job of exactly the cap fills the decode budget, so the request below goes over it
            // and is decoded by its producer.
            ASSERT_TRUE(zq::thumbnailerEnqueue(decodeJob(zq::THUMBNAILER_DECODE_CAP)));
        }
        const zq::String thumbnail = zq::String((folder() / (name + "-thumbnail.jpg")).string());
        const zq::String display = zq::String((folder() / (name + "-display.jpg")).string());
        EXPECT_TRUE(zq::thumbnailerRequest(0, photo, thumbnail, display, zq::Bytes(std::span<const uint8_t>(c.file))));
        // Released in every case, including those where no hold was set; the release is harmless
        // then.
        zq::thumbnailerHold(false);
        waitThumbnailer();
        EXPECT_TRUE(renditionOfKind(photo, "original-display")) << "what did decode is still shown";
        const zq::DbRead<bool> damaged = zq::dbPictureIsDamaged(photo);
        ASSERT_TRUE(damaged.ok());
        // found() carries the damaged mark; ok() above only says the read itself worked.
        EXPECT_EQ(damaged.found(), c.damaged);
    }
}

} // namespace
} // namespace zqtest
