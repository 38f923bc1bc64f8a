// Sony bodies through the entry points: a simulated Sony body opened as a USB backend opens it,
// identified, sent to the computer, shooting RAW+JPEG as one photo, recovering from failed
// downloads without copies; and the camera module picked by its model text.
#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/sim_ptp_sony.h"

namespace zqtest {
namespace {

using zq::EventKind;
using zq::RequestStatus;
namespace sc = sonycode;

class SonyCamera : public PtpCoreTest {
protected:
    int32_t plugBody(SimPersonality personality)
    {
        body = std::make_shared<SimPtpCamera>(std::move(personality));
        return plug(body);
    }

    // A turn of the device thread: autofocus is answered there, after what was queued before it.
    void turn(int32_t n) { EXPECT_EQ(core.done(zq::sendAutofocus(n))->status, RequestStatus::Unsupported); }

    void shootRawJpeg(SimSonyLayout layout, const std::u16string& model);

    std::shared_ptr<SimPtpCamera> body;
    std::shared_ptr<SimSonyState> state = std::make_shared<SimSonyState>();
};

// Identified, sent to the computer, its settings read, a RAW+JPEG shot stored as one photo, and
// the quality written with the body's own file-type value.
void SonyCamera::shootRawJpeg(SimSonyLayout layout, const std::u16string& model)
{
    state = std::make_shared<SimSonyState>(layout);
    if (layout == SimSonyLayout::OneList) {
        state->setProp({sc::FileType, 0x0002, true, sc::TypeRawJpeg, {1, 2, 3}, {1, 2, 3}});
        state->removeProp(sc::Compression);
    }
    const int32_t n = plugBody(sonyBody(state, model));
    ASSERT_NE(n, 0);
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    turn(n); // the destination is applied right after the first settings
    const std::string modelText(model.begin(), model.end());
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Sony Corporation|" + modelText + "|SONY00012345"});
    EXPECT_EQ(state->value(sc::Destination), sc::DestHost);
    const auto quality = setting("image-quality");
    ASSERT_TRUE(quality);
    EXPECT_EQ(quality->value.view(), "raw-jpeg-large");

    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    EXPECT_EQ(state->presses(), 1);
    EXPECT_EQ(state->releases(), 1);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    turn(n);
    EXPECT_EQ(state->objectsInMemory(), 0u);
    EXPECT_EQ(dbRows("SELECT camera_filename, capture_mode FROM photos;"), std::vector<std::string>{"DSC00001.ARW|1"});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original';"), 1);
    EXPECT_EQ(count(EventKind::PhotoAdded, n), 1u);

    ASSERT_EQ(statusOf(zq::sendSetSetting(n, "image-quality", "jpeg-large")), RequestStatus::Ok);
    EXPECT_EQ(state->value(sc::FileType), 3u) << "JPEG is 3 on the wire";
}

TEST_F(SonyCamera, ABodyOfTwoValueListsShootsRawJpegAsOnePhoto)
{
    shootRawJpeg(SimSonyLayout::TwoLists, u"ILCE-7M4");
}

TEST_F(SonyCamera, ABodyOfOneValueListShootsRawJpegAsOnePhoto)
{
    shootRawJpeg(SimSonyLayout::OneList, u"ILCE-7M3");
}

TEST_F(SonyCamera, ADownloadThatFailsTwiceArrivesOnceOnTheThirdTry)
{
    const int32_t n = plugBody(sonyBody(state));
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    turn(n);
    ASSERT_EQ(statusOf(zq::sendSetSetting(n, "image-quality", "jpeg-large")), RequestStatus::Ok);
    EXPECT_EQ(state->value(sc::FileType), sc::TypeJpeg);

    body->inject(SimFault::respond(ptpcode::GetObject, ptpcode::GeneralError, 2));
    state->shoot();
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original';"), 1);
    EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": download of \"DSC00001.JPG\" failed"));
    EXPECT_EQ(state->objectsInMemory(), 0u);
}

TEST_F(SonyCamera, TheModuleIsPickedByItsModelText)
{
    const int32_t n = plugBody(umcModule(state));
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_TRUE(state->umcFinished());
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Unsupported);
}

} // namespace
} // namespace zqtest
