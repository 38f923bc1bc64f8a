// One time basis for capture times, with this computer's zone far from UTC: a camera's wall clock
// from a tethered capture's CaptureDate, a card's object info and a card reader's EXIF (with and
// without OffsetTimeOriginal) lands on the same UTC instant, so a photo taken tethered is matched
// when its file is listed again. Test thread only (the zone is the process's).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "base/date.h"
#include "camera/camera_context.h"
#include "camera/card_work.h"
#include "db/db_photos.h"
#include "import/import_store.h"
#include "import/import_worker.h"
#include "import_fixture.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

// Nepal's +05:45, as a POSIX zone so that no zone database is needed.
class ZoneFarFromUtc {
public:
    ZoneFarFromUtc() : m_env(std::make_unique<ScopedEnv>("TZ", "NPT-05:45")) { tzset(); }
    ~ZoneFarFromUtc()
    {
        m_env.reset();
        tzset();
    }

private:
    std::unique_ptr<ScopedEnv> m_env;
};

class CaptureTime : public ImportFixture {};

TEST_F(CaptureTime, EveryRoadGivesTheSameUtcInstantAndTetheredPhotosMatchTheirFiles)
{
    const ZoneFarFromUtc zone;
    // 14:03:22 on the camera's clock in Kathmandu.
    const int64_t instant = zq::parseIsoDateTime("20240517T081822Z").value();

    // Tethered and card object info: the PTP CaptureDate, with and without a zone.
    EXPECT_EQ(zq::parseCameraDateTime("20240517T140322"), instant) << "a wall clock is this computer's zone";
    EXPECT_EQ(zq::parseCameraDateTime("20240517T140322+0545"), instant);
    EXPECT_EQ(zq::parseCameraDateTime("20240517T081822Z"), instant);
    EXPECT_EQ(zq::parseCameraDateTime("20240517T140322.5"), instant + 500'000);
    EXPECT_FALSE(zq::parseCameraDateTime("2024-05-17"));
    zq::CardObjectInfo info;
    info.fileName = "IMG_0001.JPG";
    info.captureTime = zq::parseCameraDateTime("20240517T140322").value();
    EXPECT_EQ(zq::cardObjectRow("card", "camera", info, "DCIM").capturedAt, instant);

    // A card reader: the same camera's files, one without an offset, two with.
    struct File {
        const char* name;
        const char* time;
        std::optional<std::string> offset;
    };
    const File files[] = {
        {"IMG_0001.JPG", "2024:05:17 14:03:22", std::nullopt},
        {"IMG_0002.JPG", "2024:05:17 14:03:22", "+05:45"},
        {"IMG_0003.JPG", "2024:05:17 08:18:22", "+00:00"},
        {"IMG_0004.JPG", "2024:05:17 03:18:22", "-05:00"},
    };
    const fs::path card = m_dir / "card";
    fs::create_directories(card / "DCIM");
    for (const File& f : files) {
        ExifSpec exif;
        exif.dateTimeOriginal = f.time;
        exif.offsetTimeOriginal = f.offset;
        writeFile(card / "DCIM" / f.name, buildCameraJpeg(exif, encodeJpeg(64, 48)));
    }
    const zq::String source(card.string());
    zq::importScanSource(source, true);
    std::vector<zq::ImportObjectRow> listed = zq::dbImportObjects(source);
    ASSERT_EQ(listed.size(), std::size(files));
    for (const zq::ImportObjectRow& row : listed) {
        EXPECT_EQ(row.capturedAt, instant) << row.filename.str();
        EXPECT_EQ(row.state.str(), "new") << row.filename.str();
    }

    // The first photo, taken tethered before: its file on the card is already imported.
    zq::PhotoRow photo;
    photo.cameraUuid = listed[0].cameraUuid;
    photo.cameraFilename = "IMG_0001.JPG";
    photo.capturedAt = zq::parseCameraDateTime("20240517T140322").value();
    const std::optional<zq::PhotoRow> tethered = zq::dbPhotoRecord(photo);
    ASSERT_TRUE(tethered);
    zq::importScanSource(source, true);
    listed = zq::dbImportObjects(source);
    ASSERT_EQ(listed.size(), std::size(files));
    for (const zq::ImportObjectRow& row : listed) {
        const bool first = row.filename.view() == "IMG_0001.JPG";
        EXPECT_EQ(row.state.str(), first ? "imported" : "new") << row.filename.str();
        if (first) {
            EXPECT_EQ(row.photoUuid, tethered->uuid);
        }
    }
}

} // namespace
} // namespace zqtest
