// PTP cameras through the entry points: a test backend whose devices are simulated PTP bodies,
// opened through the same entry a USB backend uses, identified, set, shooting, read from their
// cards, and faulty in the ways a photographer meets.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "base/hash.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/sim_ptp_executor.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
namespace pc = ptpcode;

constexpr uint32_t CARD = 0x00010001;

Blob cameraJpeg()
{
    ExifSpec exif;
    return buildCameraJpeg(exif, encodeJpeg(64, 48));
}

SimObject jpegObject(std::u16string name, const Blob& bytes)
{
    SimObject o;
    o.storageId = CARD;
    o.format = pc::FmtExifJpeg;
    o.filename = std::move(name);
    o.content = SimContent::held(bytes);
    return o;
}

// The settings snapshot and the camera's events are read through the fixture's helpers.
class PtpCamera : public PtpCoreTest {};

TEST_F(PtpCamera, AStandardBodyIsIdentifiedSetAndShoots)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    const Blob shot = cameraJpeg();
    body->setCaptureTemplate(jpegObject(u"IMG_0001.JPG", shot));
    const int32_t n = plug(body);
    ASSERT_NE(n, 0);
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    EXPECT_EQ(cameraEvents(n), (std::vector<EventKind>{EventKind::CameraOpening, EventKind::CameraOpened}));
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Simulated Optics|SIM-1|SIM0001"});

    const auto wb = setting("white-balance");
    ASSERT_TRUE(wb.has_value());
    EXPECT_EQ(wb->value, zq::String("auto"));
    EXPECT_EQ(wb->valueText, zq::String("Auto"));
    ASSERT_EQ(wb->choices.size(), 5u);
    EXPECT_EQ(wb->choices[1].text, zq::String("Daylight"));

    // The engine's storage-mode request is no standard setting: the body is untouched by it.
    EXPECT_EQ(statusOf(zq::sendSetSetting(n, "white-balance", "daylight")), RequestStatus::Ok);
    EXPECT_EQ(body->propertyValue(0x5005), SimValue::num(4));
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    EXPECT_EQ(setting("white-balance")->value, zq::String("daylight")) << "read back after the change";
    EXPECT_EQ(statusOf(zq::sendSetSetting(n, "image-quality", "jpeg")), RequestStatus::Unsupported);

    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 3)) << "the original, its thumbnail and display copies";
    EXPECT_EQ(dbRows("SELECT camera_filename, format FROM photos;"), std::vector<std::string>{"IMG_0001.JPG|1"});
    const zq::Bytes bytes(shot.data(), shot.size());
    EXPECT_EQ(dbRows("SELECT byte_size, content_hash FROM renditions WHERE kind = 'original';"),
              std::vector<std::string>{std::to_string(shot.size()) + "|" + zq::sha256Hex(bytes.span()).str()});
    EXPECT_EQ(dbRows("SELECT kind FROM renditions WHERE kind IN ('original-thumbnail', 'original-display') "
                     "ORDER BY kind;"),
              (std::vector<std::string>{"original-display", "original-thumbnail"}));
}

TEST_F(PtpCamera, APhotoOfManyPiecesIsStoredWholeWithItsHashAndNoTemporaryFileStays)
{
    // The claimed size is a hint only: one smaller than the object makes the download outgrow its
    // first buffer twice while its pieces are being hashed and written.
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    SimObject raw;
    raw.storageId = CARD;
    raw.format = pc::FmtUndefined;
    raw.filename = u"DSC_0001.NEF";
    raw.content = SimContent::generated((3u << 20) + 5);
    raw.claimedSize = 1u << 20;
    body->setCaptureTemplate(raw);
    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n));

    uint32_t handle = 0;
    for (const SimLogEntry& entry : body->log())
        if (entry.code == pc::GetObject && !entry.params.empty())
            handle = entry.params[0];
    const std::vector<std::string> stored = dbRows("SELECT path FROM renditions WHERE kind = 'original';");
    ASSERT_EQ(stored.size(), 1u);
    const Blob onDisk = readFile(stored[0]);
    EXPECT_EQ(onDisk, body->contentOf(handle));
    const zq::Bytes bytes(onDisk.data(), onDisk.size());
    EXPECT_EQ(dbRows("SELECT content_hash FROM renditions WHERE kind = 'original';"),
              std::vector<std::string>{zq::sha256Hex(bytes.span()).str()});
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(stored[0]).parent_path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(PtpCamera, TheCardIsListedAndImported)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    const Blob jpeg = cameraJpeg();
    const uint32_t folder = body->addFolder(CARD, 0, u"DCIM");
    SimObject photo = jpegObject(u"IMG_0100.JPG", jpeg);
    photo.parent = folder;
    const uint32_t handle = body->addObject(photo);
    SimObject movie = jpegObject(u"MVI_0101.AVI", jpeg);
    movie.parent = folder;
    movie.format = pc::FmtAvi;
    body->addObject(movie);

    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    ASSERT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
    EXPECT_EQ(dbRows("SELECT filename, format, state FROM import_objects ORDER BY filename;"),
              (std::vector<std::string>{"IMG_0100.JPG|1|new", "MVI_0101.AVI|0|unsupported"}));
    const uint32_t handles[] = {handle};
    ASSERT_EQ(statusOf(zq::sendImportCardObjects(n, handles, false, {})), RequestStatus::Ok);
    EXPECT_EQ(dbRows("SELECT filename, state FROM import_objects WHERE state = 'imported';"),
              std::vector<std::string>{"IMG_0100.JPG|imported"});
    EXPECT_EQ(dbRows("SELECT byte_size FROM renditions WHERE kind = 'original';"),
              std::vector<std::string>{std::to_string(jpeg.size())});
}

TEST_F(PtpCamera, AFujifilmBodyReportsItsShutterCount)
{
    const int32_t n = plug(std::make_shared<SimPtpCamera>(fujifilmBody()));
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(dbInt("SELECT shutter_count FROM cameras;"), static_cast<int64_t>(fujifilmShutterCount));
    EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": shutter count 12345"));
}

TEST_F(PtpCamera, ABusyBodyIsTriedAgainWhilePluggedIn)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    // Busy through the first connect (its try and the one retry after a reset), then ready.
    body->inject(SimFault::respond(pc::GetDeviceInfo, pc::DeviceBusy, 2));
    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(cameraEvents(n), (std::vector<EventKind>{EventKind::CameraOpening, EventKind::CameraClosed,
                                                       EventKind::CameraOpening, EventKind::CameraOpened}));
    EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": connected on a later try"));

    // Its departure is announced again, once.
    backend->unplug(1);
    body->unplug();
    ASSERT_TRUE(backend->waitSettled());
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n, 2));
}

TEST_F(PtpCamera, FaultsEndInTheStatesAPhotographerExpects)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    body->setCaptureTemplate(jpegObject(u"IMG_0001.JPG", cameraJpeg()));
    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));

    // A busy body refuses the shot: the request fails, nothing is recorded.
    body->inject(SimFault::respond(pc::InitiateCapture, pc::DeviceBusy));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Failed);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 0);

    // A cut data phase: the photo is recorded from its announcement but no file is stored.
    body->inject(SimFault::cutData(pc::GetObject, 100));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    ASSERT_EQ(core.done(zq::sendAutofocus(n))->status, RequestStatus::Unsupported) << "a turn of the device thread";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0) << "nothing half-stored";
    EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": download of \"IMG_0001.JPG\" failed"));

    // Unplugged in the middle of a download (InitiateCapture, GetObjectInfo for the announcement and
    // for the download, then GetObject): the camera closes, still nothing half-stored.
    body->unplugAtTransaction(body->log().size() + 4);
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0);
}

} // namespace
} // namespace zqtest
