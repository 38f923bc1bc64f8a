// FreePhotoFiles and WantDisplay through zqSendRequest on an opened core: the photo's files and
// rows go and its original becomes a stopped download; a display copy is made from the local
// original on the thumbnailer and announced.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_transfers.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "support/core_harness.h"
#include "support/failing_reads.h"
#include "support/jpeg_builder.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

// A stored photo as the tests need it: its uuid, its camera's uuid, the path of its single
// original rendition, and the row that `dbPhotoRecord` returned.
struct StoredPhoto {
    zq::String uuid;
    zq::String cameraUuid;
    std::string originalPath;
    zq::PhotoRow row;
};

// A camera's photo with its original stored under the core's photo folder, as a capture leaves it.
StoredPhoto storePhoto(const Blob& jpeg)
{
    // If the upsert fails, the EXPECT records it and the photo gets an empty camera uuid.
    const auto camera = zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1");
    EXPECT_TRUE(camera);
    zq::PhotoRow row;
    row.cameraUuid = camera.value_or(zq::String());
    row.cameraFilename = "IMG_0042.JPG";
    row.capturedAt = 1234;
    // The recorded row carries the uuid and seqnum assigned on recording, which the stored file
    // must reuse.
    const zq::PhotoRow recorded = zq::dbPhotoRecord(row).value_or(zq::PhotoRow());
    EXPECT_FALSE(recorded.uuid.empty());

    zq::StoredPhotoFile file;
    file.photoUuid = recorded.uuid;
    file.seqnum = recorded.seqnum;
    file.cameraUuid = row.cameraUuid;
    file.cameraFilename = row.cameraFilename;
    file.bytes = zq::Bytes(std::span<const uint8_t>(jpeg));
    file.format = 1;
    // Storing the file must leave exactly one rendition row, the original. Its path is taken as
    // the original's, or left empty if no row exists.
    EXPECT_TRUE(zq::storePhotoFile(file, zq::storageRoot(), 0));
    const auto rows = zq::dbRenditionsOfPhoto(file.photoUuid);
    EXPECT_EQ(rows.size(), 1u);
    return {file.photoUuid, row.cameraUuid, rows.empty() ? std::string() : rows[0].path.str(), recorded};
}

// Counts RenditionMade events of every camera, not just one.
size_t renditionMadeEvents(const Core& core)
{
    size_t n = 0;
    for (const auto& e : eventFields(core.events))
        n += e.kind == zq::EventKind::RenditionMade;
    return n;
}

// Uses the same snapshot-then-wait pattern as the fixture, with a 60 s deadline. On timeout it
// returns false without a final recount.
bool waitRenditionMade(Core& core, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const size_t seen = core.events.size();
        if (renditionMadeEvents(core) >= count)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
            return false;
    }
}

TEST(StorageRequests, FreePhotoFilesRemovesFilesAndRowsAndLeavesAStoppedDownload)
{
    Core core;
    ASSERT_TRUE(core.open());
    const StoredPhoto photo = storePhoto(encodeJpeg(1200, 800));
    // Queues renditions from a fresh encode of the same 1200×800 image. Once the thumbnailer is
    // idle, the photo has three rendition rows: the original plus two made here.
    ASSERT_TRUE(zq::queueRenditions(photo.row, zq::storageRoot(), 0,
                                    zq::Bytes(std::span<const uint8_t>(encodeJpeg(1200, 800)))));
    ASSERT_TRUE(zq::thumbnailerWaitIdle(std::chrono::seconds(60)));
    const auto before = zq::dbRenditionsOfPhoto(photo.uuid);
    ASSERT_EQ(before.size(), 3u);

    // FreePhotoFiles must delete every rendition file and row. It leaves a pull-wanted record
    // holding the camera, the original's stored file name, the camera filename and the capture
    // time, marked Stopped and not requested.
    const auto done = core.done(zq::sendFreePhotoFiles(photo.uuid.view()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
    for (const auto& row : before)
        EXPECT_FALSE(fs::exists(row.path.str())) << row.kind.str();
    EXPECT_TRUE(zq::dbRenditionsOfPhoto(photo.uuid).empty());

    const auto wanted = zq::dbPullWantedGet(photo.uuid);
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->cameraUuid, photo.cameraUuid);
    EXPECT_EQ(wanted->storedFilename.str(), fs::path(photo.originalPath).filename().string());
    EXPECT_EQ(wanted->cameraFilename.str(), "IMG_0042.JPG");
    EXPECT_EQ(wanted->capturedAt, 1234);
    EXPECT_EQ(wanted->outcome, zq::PullOutcome::Stopped) << "the download was left waiting";
    EXPECT_FALSE(wanted->requested);
}

// A read that fails is no "no photo": nothing is deleted and the request fails, so the original
// never goes without the record that lets it be asked for again.
TEST(StorageRequests, FreePhotoFilesDeletesNothingWhenAReadFails)
{
    Core core;
    ASSERT_TRUE(core.open());
    const StoredPhoto photo = storePhoto(encodeJpeg(600, 400));
    const auto before = zq::dbRenditionsOfPhoto(photo.uuid);
    ASSERT_EQ(before.size(), 1u);

    // Each table is tried in turn. The FailingReads scope ends before the checks, so only the
    // request's own reads fail.
    for (const char* table : {"photos", "renditions"}) {
        std::optional<zq::EventFields> done;
        {
            zqtest::FailingReads failing(table);
            done = core.done(zq::sendFreePhotoFiles(photo.uuid.view()));
        }
        ASSERT_TRUE(done) << table;
        EXPECT_EQ(done->status, zq::RequestStatus::Failed) << table;
        EXPECT_TRUE(fs::exists(photo.originalPath)) << table;
        EXPECT_EQ(zq::dbRenditionsOfPhoto(photo.uuid).size(), 1u) << table;
        EXPECT_FALSE(zq::dbPullWantedGet(photo.uuid)) << table;
    }

    // With reads working again, the same request deletes the original and records it as wanted.
    // This shows the failed attempts left nothing in the way.
    const auto done = core.done(zq::sendFreePhotoFiles(photo.uuid.view()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
    EXPECT_FALSE(fs::exists(photo.originalPath));
    EXPECT_TRUE(zq::dbPullWantedGet(photo.uuid));
}

TEST(StorageRequests, WantDisplayMakesADisplayCopyFromTheLocalOriginal)
{
    Core core;
    ASSERT_TRUE(core.open());
    // The 3000×2000 original gives a 1620×1080 display copy, keeping the 3:2 shape.
    const StoredPhoto photo = storePhoto(encodeJpeg(3000, 2000));
    // The original's announcement is delivered on the event thread: count from after it, or it
    // could be taken for the display copy's.
    ASSERT_TRUE(waitRenditionMade(core, 1));
    const size_t announced = renditionMadeEvents(core);

    const auto done = core.done(zq::sendWantDisplay(photo.uuid.view(), 0));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
    ASSERT_TRUE(waitRenditionMade(core, announced + 1));

    std::optional<zq::RenditionRow> display;
    // If several rows have kind original-display, the last one listed is kept.
    for (const auto& row : zq::dbRenditionsOfPhoto(photo.uuid)) {
        if (row.kind == zq::String("original-display"))
            display = row;
    }
    ASSERT_TRUE(display);
    EXPECT_EQ(display->width, 1620u);
    EXPECT_EQ(display->height, 1080u);
    EXPECT_TRUE(fs::exists(display->path.str()));
    EXPECT_TRUE(zq::dbHistogramGet(photo.uuid));

    // A uuid with no local original fails, since sync is off in this core.
    const auto fresh = core.done(zq::sendWantDisplay("01890a5d-ac96-774b-bcce-00000000dead", 0));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, zq::RequestStatus::Failed) << "no local original and sync is off";
}

} // namespace
} // namespace zqtest
