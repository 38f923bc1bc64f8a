// Reads that decide a write in photo storage: when the read fails, nothing is written and a
// warning says why; the photo's own row is handed in, never read. The thumbnailer's jobs run here
// on the test thread, whose connection carries the failing view.
#include <gtest/gtest.h>

#include "db/db_renditions.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/failing_reads.h"
#include "support/jpeg_builder.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

class StorageFailedReads : public StorageFixture {
protected:
    size_t warnings(const std::string& text) const { return m_log.count(text); }
};

// The photo's row is handed in by whoever recorded it: its files are named by the number the row
// carries, and no read of the photo can fail or misname them.
TEST_F(StorageFailedReads, AnArrivingFileIsNamedByTheRowItCarriesWithoutReadingIt)
{
    const zq::String photo = seedPhoto();
    const Blob jpeg = encodeJpeg(64, 48);
    zq::StoredPhotoFile file = original(photo, jpeg);
    file.isOriginal = false; // an original sets the photo's size, a write the failing view refuses
    zq::PhotoRow row = photoRow(photo);
    ASSERT_EQ(row.seqnum, 1);
    row.seqnum = file.seqnum = 42; // as carried, not as stored
    {
        FailingReads failing("photos");
        EXPECT_TRUE(zq::storePhotoFile(file, zq::String(m_root.string()), 3));
        EXPECT_TRUE(
            zq::queueRenditions(row, zq::String(m_root.string()), 3, zq::Bytes(std::span<const uint8_t>(jpeg))));
        EXPECT_EQ(failing.failures(), 0u) << "the photo was read again";
    }
    waitThumbnailer();
    const std::vector<zq::RenditionRow> rows = renditions(photo);
    EXPECT_EQ(rows.size(), 3u) << "the file, its thumbnail and its display copy";
    for (const zq::RenditionRow& made : rows)
        EXPECT_EQ(fs::path(made.path.str()).filename().string().rfind("QN_000042-", 0), 0u) << made.path.str();
}

// A display copy made from the original: when the renditions cannot be read, one may exist, and
// writing would put new bytes under its recorded row.
TEST_F(StorageFailedReads, NoDisplayCopyIsMadeFromTheOriginalWhenItsRenditionsCannotBeRead)
{
    const zq::String photo = seedPhoto();
    ASSERT_TRUE(zq::storePhotoFile(original(photo, encodeJpeg(2400, 1600)), zq::String(m_root.string()), 0));
    const fs::path originalPath = renditionOfKind(photo, "original")->path.str();
    const fs::path displayPath = folder() / "display.jpg";

    zq::ThumbnailJob job;
    job.photoUuid = photo;
    job.targetPath = zq::String(displayPath.string());
    job.kind = "original-display";
    job.policy = zq::PreviewPolicy::Display;
    job.originalPath = zq::String(originalPath.string());
    {
        FailingReads failing("renditions");
        job.run();
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_FALSE(fs::exists(displayPath));
    EXPECT_EQ(warnings("thumbnailer: could not read the renditions of " + photo.str() + " - no original-display made"),
              1u);

    job.run();
    EXPECT_TRUE(fs::exists(displayPath));
    EXPECT_TRUE(renditionOfKind(photo, "original-display"));
}

// The histogram is made only when the photo has none; a failed read is no "none".
TEST_F(StorageFailedReads, ADisplayCopyIsRecordedWithoutAHistogramWhenTheHistogramCannotBeRead)
{
    const zq::String photo = seedPhoto();
    const Blob jpeg = encodeJpeg(160, 120);
    ASSERT_TRUE(zq::storePhotoFile(original(photo, jpeg), zq::String(m_root.string()), 0));
    zq::ThumbnailJob job;
    job.photoUuid = photo;
    job.targetPath = zq::String((folder() / "display.jpg").string());
    job.kind = "original-display";
    job.bytes = zq::Bytes(std::span<const uint8_t>(jpeg));
    job.width = 160;
    job.height = 120;
    {
        FailingReads failing("photo_histograms");
        job.run();
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_TRUE(renditionOfKind(photo, "original-display")) << "the display copy itself is unaffected";
    EXPECT_FALSE(zq::dbHistogramGet(photo));
    EXPECT_EQ(warnings("thumbnailer: could not read the histogram of " + photo.str() + " - none made"), 1u);
}

} // namespace
} // namespace zqtest
