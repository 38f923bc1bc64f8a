// A simulated Nikon body through the entry points, on the test backend the PTP camera tests use:
// identified, photos waiting in its memory fetched, a RAW+JPEG burst arriving as one photo per
// shot, a failed download tried again, and an unplug in the middle of a download.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/sim_ptp_nikon.h"

namespace zqtest {
namespace {

using zq::EventKind;
using zq::RequestStatus;
namespace nc = nikoncode;

using NikonCamera = PtpCoreTest;

SimNikonBody rawJpegBody()
{
    SimNikonBody body = nikonBody();
    for (SimProperty& p : body.personality.extraProperties)
        if (p.code == nc::CompressionSetting)
            p.current = SimValue::num(nc::NefJpegFine);
    return body;
}

TEST_F(NikonCamera, EveryShotArrivesAsOnePhotoAlsoThoseWaitingInMemory)
{
    SimNikonBody nikon = rawJpegBody();
    auto body = std::make_shared<SimPtpCamera>(nikon.personality);
    // Shot while no computer was there: still in the body's memory.
    nikonShootIntoMemory(*body, *nikon.state, 1);
    {
        std::lock_guard lock(nikon.state->mutex);
        nikon.state->shotsPerCapture = 5;
        nikon.state->busyPolls = 2;
    }
    const int32_t n = plug(body);
    ASSERT_NE(n, 0);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Nikon Corporation|Z 6|6001234"});
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));

    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 6));
    // A turn of the device thread: the tick that announced the burst has stored all of it.
    EXPECT_EQ(statusOf(zq::sendSetSetting(n, "storage-mode", "host")), RequestStatus::Ok);

    EXPECT_EQ(dbRows("SELECT camera_filename, capture_mode FROM photos ORDER BY camera_filename;"),
              (std::vector<std::string>{"DSC_0001.NEF|1", "DSC_0002.NEF|1", "DSC_0003.NEF|1", "DSC_0004.NEF|1",
                                        "DSC_0005.NEF|1", "DSC_0006.NEF|1"}));
    EXPECT_EQ(dbInt("SELECT COUNT(DISTINCT capture_group) FROM photos;"), 6);
    EXPECT_EQ(dbRows("SELECT kind, COUNT(*) FROM renditions WHERE kind IN ('original', 'original-preview') "
                     "GROUP BY kind ORDER BY kind;"),
              (std::vector<std::string>{"original|6", "original-preview|6"}))
        << "the NEF and the JPEG of every shot";
    EXPECT_TRUE(nikon.state->memoryHandles().empty()) << "each file dropped from memory once it arrived";
}

TEST_F(NikonCamera, AFailedDownloadIsTriedAgainAndAnUnplugStoresNothingAndDeletesNothing)
{
    SimNikonBody nikon = nikonBody();
    auto body = std::make_shared<SimPtpCamera>(nikon.personality);
    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));

    // A piece cut short: the photo is recorded, its file comes on the next try, a second later.
    body->inject(SimFault::cutData(ptpcode::GetPartialObject, 100));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n));
    EXPECT_EQ(dbRows("SELECT p.camera_filename, r.kind FROM photos p JOIN renditions r ON r.photo_uuid = p.uuid "
                     "WHERE r.kind = 'original';"),
              std::vector<std::string>{"DSC_0001.JPG|original"})
        << "one photo, its file stored once";
    EXPECT_TRUE(nikon.state->memoryHandles().empty());

    body->inject(SimFault::unplug(ptpcode::GetPartialObject));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original';"), 1) << "nothing half-stored";
    EXPECT_EQ(nikon.state->memoryHandles().size(), 1u) << "the photo is still in the body's memory";
    std::lock_guard lock(nikon.state->mutex);
    EXPECT_EQ(nikon.state->deletes, 1) << "only the photo that arrived was dropped";
}

} // namespace
} // namespace zqtest
