// A Canon body through the entry points, opened as the USB backend opens one (with the settling
// connect first): identified and set to send its photos to the computer, a RAW+JPEG shot stored as
// one photo, photos left in its buffer from before delivered, and an unplug mid-download with the
// shot completed after the replug.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/sim_ptp_canon.h"
#include "support/sim_ptp_executor.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"
#include "transport/usb_backend.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
namespace cc = canoncode;

// Wraps a 64x48 encoded picture in a camera JPEG with default EXIF; it serves as the JPEG half of
// a shot and as a photo left in the buffer.
Blob cameraJpeg()
{
    ExifSpec exif;
    return buildCameraJpeg(exif, encodeJpeg(64, 48));
}

// rawBytes: a raw track that large, so the file takes several pieces.
Blob cr3File(size_t rawBytes = 0)
{
    Cr3Spec spec;
    spec.thmb = Cr3Picture{encodeJpeg(160, 120), 160, 120};
    spec.prvw = Cr3Picture{encodeJpeg(320, 240), 320, 240};
    Cr3Track track;
    // With rawBytes zero the track holds a small 640x480 JPEG; otherwise it is that many filler
    // bytes. For example, 600000 in the replug test makes the download span several pieces, so
    // unplugAtPiece(2) lands inside it.
    track.sample = rawBytes != 0 ? Blob(rawBytes, 0x5A) : encodeJpeg(640, 480);
    spec.tracks = {track};
    return buildCr3(spec);
}

// Each test first configures the one SimCanonBody (formats, shot contents, buffered files, unplug
// point), then builds bodies from it. Because buffered and completed files are kept by canon, a
// second body made after an unplug sees what the first one left.
class CanonCamera : public PtpCoreTest {
protected:
    // Opened as the USB backend opens a Canon body: the settling connect runs first.
    int32_t plugCanon(std::shared_ptr<SimPtpCamera> body)
    {
        // The backend gets a factory for device 1 that opens a PTP camera over a simulated
        // executor, with settleColdCanon as its settling step.
        backend->plug(1, [body] {
            return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(body),
                                     [](zq::PtpExecutor& e) { zq::settleColdCanon(e); });
        });
        EXPECT_TRUE(backend->waitSettled());
        // This is the core's index for device 1, or 0 when none was assigned; callers treat 0 as a
        // failed plug.
        return static_cast<int32_t>(backend->indexOf(1).value_or(0));
    }

    std::shared_ptr<SimPtpCamera> makeBody()
    {
        auto body = std::make_shared<SimPtpCamera>(canon.personality());
        // attach ties the body to canon's state, so the canon queries below report what this body
        // did.
        canon.attach(*body);
        return body;
    }

    SimCanonBody canon;
};

TEST_F(CanonCamera, AColdBodyIsSetToTheComputerAndShootsRawAndJpegAsOnePhoto)
{
    // A cold body starts with another destination, so the computer must set it during the connect.
    canon.setCold(true);
    canon.setSerial("CA1234567");
    // Two formats, raw and JPEG, make one capture produce two files.
    canon.setImageFormat({{cc::TypeRaw, 0, 4}, {cc::TypeJpeg, 0, 3}});
    const Blob raw = cr3File();
    const Blob jpeg = cameraJpeg();
    canon.setShotContent(cc::FmtCr3, SimContent::held(raw));
    canon.setShotContent(0x3801, SimContent::held(jpeg));
    auto body = makeBody();
    const int32_t n = plugCanon(body);
    ASSERT_NE(n, 0);
    // Properties change once identify has run; the camera row is checked only after that.
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Canon Inc.|Canon EOS R5|CA1234567"});
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    // Four renditions are expected: the raw original, the JPEG preview, then the thumbnail and
    // display copies.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 4)) << "both files, then the thumbnail and display copies";
    // The capture was queued after identify: the engine's own "host" has been written by now.
    EXPECT_EQ(canon.destination(), cc::DestHost);
    size_t destinationWrites = 0;
    for (const SimLogEntry& e : body->log())
        destinationWrites += e.code == 0x9110 && e.result.code == 0x2001;
    EXPECT_EQ(destinationWrites, 2u) << "the handshake's and the engine's at identify";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1) << "both files of the shot are one photo";
    EXPECT_EQ(dbRows("SELECT kind, byte_size FROM renditions WHERE kind IN ('original', 'original-preview') "
                     "ORDER BY kind;"),
              (std::vector<std::string>{"original|" + std::to_string(raw.size()),
                                        "original-preview|" + std::to_string(jpeg.size())}));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind IN ('original-thumbnail', 'original-display');"), 2);
    // An empty buffer with two completed files shows both files were taken off the body once
    // stored.
    EXPECT_TRUE(canon.buffered().empty());
    EXPECT_EQ(canon.completed().size(), 2u);
}

TEST_F(CanonCamera, PhotosLeftInTheBufferArriveAfterTheSettle)
{
    const Blob first = cameraJpeg();
    const Blob second = buildCameraJpeg(ExifSpec{}, encodeJpeg(48, 32));
    // Both files sit in the buffer before the plug, so only the settle-and-open path can deliver
    // them.
    canon.leaveInBuffer(0x3801, SimContent::held(first));
    canon.leaveInBuffer(0x3801, SimContent::held(second));
    const int32_t n = plugCanon(makeBody());
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 2));
    // Six renditions are three per photo: the original, the thumbnail and the display copy.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 6));
    EXPECT_TRUE(canon.cancelled().empty()) << "the settling connect threw nothing away";
    // The sizes are sorted so the order in which the two photos arrive does not matter.
    EXPECT_EQ(dbRows("SELECT byte_size FROM renditions WHERE kind = 'original' ORDER BY byte_size;"),
              (std::vector<std::string>{std::to_string(std::min(first.size(), second.size())),
                                        std::to_string(std::max(first.size(), second.size()))}));
    EXPECT_TRUE(canon.buffered().empty());
}

TEST_F(CanonCamera, UnpluggedMidDownloadLeavesNothingHalfStored)
{
    canon.setShotContent(0x3801, SimContent::generated(600000));
    // The transfer is cut at its second piece, so the 600000-byte file never arrives whole.
    canon.unplugAtPiece(2);
    const int32_t n = plugCanon(makeBody());
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0);
    // Nothing was marked completed, so the body still holds the file.
    EXPECT_TRUE(canon.completed().empty()) << "the body keeps its only copy";
}

TEST_F(CanonCamera, AShotCutByAnUnplugIsCompletedAfterTheReplugAsOnePhoto)
{
    canon.setImageFormat({{cc::TypeRaw, 0, 4}, {cc::TypeJpeg, 0, 3}});
    // The large raw spans several pieces, so the unplug falls inside the raw's download.
    const Blob raw = cr3File(600000);
    const Blob jpeg = cameraJpeg();
    canon.setShotContent(cc::FmtCr3, SimContent::held(raw));
    canon.setShotContent(0x3801, SimContent::held(jpeg));
    canon.unplugAtPiece(2);
    auto first = makeBody();
    const int32_t n = plugCanon(first);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    // The photo row, named after the raw, exists before any file is stored; the replug must fill
    // it rather than add a second photo.
    EXPECT_EQ(dbRows("SELECT camera_filename FROM photos;"), std::vector<std::string>{"IMG_0042.CR3"});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0);
    ASSERT_EQ(canon.buffered().size(), 2u) << "the body keeps both files of the shot";

    // The simulated device goes away and the backend settles before a new body is plugged.
    backend->unplug(1);
    ASSERT_TRUE(backend->waitSettled());
    // This new body comes from the same canon, which still buffers the shot's two files.
    auto second = makeBody();
    const int32_t again = plugCanon(second);
    ASSERT_NE(again, 0);
    // The replug gets a new index, so events are awaited under that index rather than the old one.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, again, 4)) << "both files, then the thumbnail and display copies";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1) << "no second photo, no empty one";
    // Both originals join the first photo, and each rendition keeps its own camera filename.
    EXPECT_EQ(
        dbRows("SELECT r.kind, r.byte_size, r.camera_filename, p.camera_filename FROM renditions r "
               "JOIN photos p ON p.uuid = r.photo_uuid WHERE r.kind IN ('original', 'original-preview') "
               "ORDER BY r.kind;"),
        (std::vector<std::string>{"original|" + std::to_string(raw.size()) + "|IMG_0042.CR3|IMG_0042.CR3",
                                  "original-preview|" + std::to_string(jpeg.size()) + "|IMG_0042.JPG|IMG_0042.CR3"}));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind IN ('original-thumbnail', 'original-display');"), 2);
    EXPECT_TRUE(canon.buffered().empty());
    EXPECT_EQ(canon.completed().size(), 2u);
}

} // namespace
} // namespace zqtest
