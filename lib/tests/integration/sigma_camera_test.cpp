// A Sigma body through the entry points: a test backend whose device is the simulated Sigma body,
// identified, its exposure read and changed, shooting DNG+JPEG frames that arrive as one photo
// each, a busy chunk waited out and a file that fails for good given up once without a duplicate.
#include <gtest/gtest.h>

#include "base/hash.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/sim_ptp_sigma.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;

// A frame's files as a body writes them: a JPEG and a DNG (a TIFF raw with its preview).
std::vector<SimSigmaFile> shot(int number)
{
    ExifSpec exif;
    const Blob jpeg = buildCameraJpeg(exif, encodeJpeg(64, 48));
    RawSpec raw;
    raw.ifd0Jpeg = jpeg;
    raw.rawBytes = 4096;
    std::vector<SimSigmaFile> files = SimSigmaBody::dngAndJpeg(number);
    files[0].content = jpeg;
    files[1].content = buildTiffRaw(raw);
    return files;
}

class SigmaCamera : public PtpCoreTest {
protected:
    int32_t plug() { return PtpCoreTest::plug(std::make_shared<SimPtpCamera>(SimSigmaBody::personality(body))); }

    // Waits, with a deadline, until the body has no frame left: every frame arrived or was let go.
    bool waitBodyEmpty()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (body->frames() != 0) {
            const size_t seen = core.events.size();
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            core.events.waitFor(seen + 1, 100ms);
        }
        return true;
    }

    std::shared_ptr<SimSigmaBody> body = std::make_shared<SimSigmaBody>();
};

TEST_F(SigmaCamera, ASigmaBodyShootsDngAndJpegAsOnePhoto)
{
    const int32_t n = plug();
    ASSERT_NE(n, 0);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"SIGMA|fp|93900123"});
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    EXPECT_EQ(dbRows("SELECT property FROM camera_property_states WHERE property IN ('aperture', 'shutter-speed') "
                     "ORDER BY property;"),
              (std::vector<std::string>{"aperture", "shutter-speed"}))
        << "its exposure settings are read";
    EXPECT_EQ(statusOf(zq::sendSetSetting(n, "aperture", "40")), RequestStatus::Ok);
    EXPECT_EQ(body->field(1, 1), 0x28u) << "f/4.0 written and read back";

    // One frame whole, one whose DNG is busy for a while, one whose DNG never reads.
    const auto first = shot(1);
    body->setShot({2, 5}, first);
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    ASSERT_TRUE(waitBodyEmpty()) << "the frame is cleared once its files are in";

    auto busy = shot(2);
    busy[1].busyReads = 5;
    body->setShot({2, 5}, busy);
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 2));
    ASSERT_TRUE(waitBodyEmpty());

    auto broken = shot(3);
    broken[1].stalls = true;
    body->setShot({2, 5}, broken);
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 3));
    ASSERT_TRUE(waitBodyEmpty()) << "given up, the frame is let go";

    EXPECT_EQ(dbRows("SELECT camera_filename, format FROM photos ORDER BY camera_filename;"),
              (std::vector<std::string>{"SDIM0001.DNG|2", "SDIM0002.DNG|2", "SDIM0003.DNG|2"}))
        << "one photo per frame, named by its DNG";
    const zq::Bytes dng(first[1].content.data(), first[1].content.size());
    const zq::Bytes busyDng(busy[1].content.data(), busy[1].content.size());
    EXPECT_EQ(dbRows("SELECT p.camera_filename, r.byte_size, r.content_hash FROM renditions r JOIN photos p "
                     "ON p.uuid = r.photo_uuid WHERE r.kind = 'original' ORDER BY p.camera_filename;"),
              (std::vector<std::string>{
                  "SDIM0001.DNG|" + std::to_string(dng.size()) + "|" + zq::sha256Hex(dng.span()).str(),
                  "SDIM0002.DNG|" + std::to_string(busyDng.size()) + "|" + zq::sha256Hex(busyDng.span()).str()}))
        << "the DNG is the original; the broken frame has none";
    size_t givingUp = 0;
    for (const auto& line : core.log.lines())
        givingUp += line.text.find("ptp/sigma: giving up on SDIM0003.DNG after 3 attempts") != std::string::npos;
    EXPECT_EQ(givingUp, 1u);
}

} // namespace
} // namespace zqtest
