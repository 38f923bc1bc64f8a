// Sony bodies through the entry points: a simulated Sony body opened as a USB backend opens it,
// identified, sent to the computer, shooting RAW+JPEG as one photo, recovering from failed
// downloads without copies; and the camera module picked by its model text.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/library_fixture.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_sony.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
namespace sc = sonycode;

class SonyCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(ZQ_SOURCE_PTP_DATA), zq::String(), zq::String()});
        backend = std::make_shared<TestBackendControl>();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        zq::transportSetTimings(timings);
        zq::transportAddBackend(makeTestBackend(backend));
        ASSERT_TRUE(core.open());
    }

    void TearDown() override
    {
        core.close();
        zq::ptpOverrideDataDirs(std::nullopt);
    }

    int32_t plug(SimPersonality personality)
    {
        body = std::make_shared<SimPtpCamera>(std::move(personality));
        backend->plug(1, [b = body] { return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(b)); });
        EXPECT_TRUE(backend->waitSettled());
        return static_cast<int32_t>(backend->indexOf(1).value_or(0));
    }

    size_t count(EventKind kind, int32_t camera)
    {
        size_t n = 0;
        for (const auto& e : eventFields(core.events))
            n += e.kind == kind && e.camera == camera;
        return n;
    }

    bool waitFor(EventKind kind, int32_t camera, size_t n = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            const size_t seen = core.events.size();
            if (count(kind, camera) >= n)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
                return count(kind, camera) >= n;
        }
    }

    // A turn of the device thread: autofocus is answered there, after what was queued before it.
    void turn(int32_t n) { EXPECT_EQ(core.done(zq::sendAutofocus(n))->status, RequestStatus::Unsupported); }

    RequestStatus statusOf(uint64_t id)
    {
        const auto done = core.done(id);
        EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
        return done ? done->status : static_cast<RequestStatus>(255);
    }

    Core core;
    std::shared_ptr<TestBackendControl> backend;
    std::shared_ptr<SimPtpCamera> body;
    std::shared_ptr<SimSonyState> state = std::make_shared<SimSonyState>();
};

TEST_F(SonyCamera, IdentifiedSentToTheComputerAndARawJpegShotIsOnePhoto)
{
    const int32_t n = plug(sonyBody(state));
    ASSERT_NE(n, 0);
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n));
    turn(n); // the destination is applied right after the first settings
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Sony Corporation|ILCE-7M4|SONY00012345"});
    EXPECT_EQ(state->value(sc::Destination), sc::DestHost);

    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    EXPECT_EQ(state->presses(), 1);
    EXPECT_EQ(state->releases(), 1);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    turn(n);
    EXPECT_EQ(state->objectsInMemory(), 0u);
    EXPECT_EQ(dbRows("SELECT camera_filename, capture_mode FROM photos;"), std::vector<std::string>{"DSC00001.ARW|1"});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original';"), 1);
    EXPECT_EQ(count(EventKind::PhotoAdded, n), 1u);
}

TEST_F(SonyCamera, ADownloadThatFailsTwiceArrivesOnceOnTheThirdTry)
{
    const int32_t n = plug(sonyBody(state));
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
    const int32_t n = plug(umcModule(state));
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));
    EXPECT_TRUE(state->umcFinished());
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Unsupported);
}

} // namespace
} // namespace zqtest
