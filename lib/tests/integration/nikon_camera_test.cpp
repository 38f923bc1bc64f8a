// A simulated Nikon body through the entry points, on the test backend the PTP camera tests use:
// identified, photos waiting in its memory fetched, a RAW+JPEG burst arriving as one photo per
// shot, and an unplug in the middle of a download.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/library_fixture.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_nikon.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
namespace nc = nikoncode;

class NikonCamera : public ::testing::Test {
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

    int32_t plug(std::shared_ptr<SimPtpCamera> body)
    {
        backend->plug(1, [body] { return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(body)); });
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

    bool waitFor(EventKind kind, int32_t camera, size_t n = 1, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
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

    RequestStatus statusOf(uint64_t id)
    {
        const auto done = core.done(id);
        EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
        return done ? done->status : static_cast<RequestStatus>(255);
    }

    Core core;
    std::shared_ptr<TestBackendControl> backend;
};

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

TEST_F(NikonCamera, AnUnplugMidDownloadStoresNothingAndDeletesNothing)
{
    SimNikonBody nikon = nikonBody();
    auto body = std::make_shared<SimPtpCamera>(nikon.personality);
    const int32_t n = plug(body);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, n));

    body->inject(SimFault::unplug(ptpcode::GetPartialObject));
    EXPECT_EQ(statusOf(zq::sendCapture(n)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0) << "nothing half-stored";
    EXPECT_EQ(nikon.state->memoryHandles().size(), 1u) << "the photo is still in the body's memory";
    std::lock_guard lock(nikon.state->mutex);
    EXPECT_EQ(nikon.state->deletes, 0) << "nothing deleted";
}

} // namespace
} // namespace zqtest
