// The Sigma driver's tick, capture and ImageID tracking over the simulated body in virtual time:
// poll intervals, time-outs, skipped ImageIDs and the wrap, failed, finished and released frames,
// the camera-control path, the lost-frame throttle and the stall watch.
#include <gtest/gtest.h>

#include "camera/sigma_rig.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

namespace {

using namespace zqtest;
namespace sc = sigmacode;

// Counts GetCamStatus2 requests as virtual time moves on. With nothing pending, a poll falls due
// one second after the last one: 999 ms later there is none and at 1000 ms the second arrives. A
// capture request makes the following tick poll at once, and the interval then drops to 50 ms.
TEST(SigmaCapture, PollIntervals)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.tick(0);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 1u) << "the first tick polls";
    r.tick(999 * SIGMA_MS);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 1u) << "idle: every second";
    r.tick(SIGMA_MS);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 2u);

    // With empty status lists the frame never moves, so the capture stays pending for as long as
    // the 50 ms interval is being measured.
    r.body->setShot({}, {}); // the frame never moves
    r.rig.ptp.capture(7);
    r.tick(SIGMA_MS);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 3u) << "a capture makes the next tick poll at once";
    // 49 ms after the poll above nothing is sent; the 50th millisecond brings the fourth poll.
    r.tick(49 * SIGMA_MS);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 3u);
    r.tick(SIGMA_MS);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 4u) << "50 ms while a capture is pending";
}

// Traces one capture through the default simulated shot. capture() sends the SnapCommand at once,
// and the first tick answers the request Ok. The files are announced only by a later poll, and
// that poll does not answer the request a second time.
TEST(SigmaCapture, ACaptureIsAnsweredAsItsFrameIsTakenAndItsFilesArrive)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.rig.ptp.capture(7);
    EXPECT_EQ(r.count(sc::SnapCommand), 1u);
    EXPECT_EQ(r.sent.back().dataOut, sigmaHex("02 01 01 04")) << "mode 1";
    // The first tick polls and reads that the shot was taken. The outcome therefore arrives before
    // any file has been listed.
    r.tick(0);
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok})
        << "CaptStatus 2: the shot was taken";
    EXPECT_TRUE(r.announced().empty());
    // The next pending-capture poll, 50 ms later, is the one that finds the frame's files listed.
    r.tick(50 * SIGMA_MS);
    const auto objects = r.announced();
    ASSERT_EQ(objects.size(), 2u) << "CaptStatus 5: its files are listed and announced";
    EXPECT_EQ(r.outcomes(7).size(), 1u) << "answered once";
    // Both announced objects belong to the one frame, so they share a group id and carry the same
    // name hint.
    for (const auto& o : objects) {
        EXPECT_TRUE(o.fetchNow);
        EXPECT_TRUE(o.inBuffer) << "destination 2: not also on the card";
        EXPECT_EQ(o.groupId, objects[0].groupId);
        EXPECT_EQ(o.nameHint, zq::String("SDIM0001.DNG"));
    }
    // Here the second announced object downloads as many bytes as the second file of frame 0 on
    // the body.
    const auto download = r.rig.ptp.downloadObject(objects[1].handle);
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->data.size(), r.body->frame(0)->files[1].content.size());
}

// The 60 s timer starts at the first tick after capture(), not at capture() itself. At 59.9 s
// nothing is answered. The next 100 ms fails the request and logs one line.
TEST(SigmaCapture, ACaptureWithoutAFrameTimesOutAfterSixtySeconds)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.body->setShot({}, {});
    r.rig.ptp.capture(7);
    r.tick(0); // starts the capture timer
    LogCapture log;
    r.tick(59'900 * SIGMA_MS);
    EXPECT_TRUE(r.outcomes(7).empty());
    r.tick(100 * SIGMA_MS);
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    EXPECT_EQ(log.count("ptp/sigma: capture produced no result in 60s"), 1u);

    // The next capture is not refused as pending.
    r.rig.ptp.capture(8);
    // The second SnapCommand goes out, so the timed-out request no longer counts as a pending
    // capture.
    EXPECT_EQ(r.count(sc::SnapCommand), 2u);
}

// Covers three ways a request ends early. A second capture while one is pending fails quietly and
// sends no SnapCommand. Cancelling the pending one answers it Cancelled and sends nothing to the
// body. A SnapCommand that the body answers with DeviceBusy fails the request and logs the
// response code.
TEST(SigmaCapture, RequestsThatFailOrCancelAtOnce)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.body->setShot({}, {});
    r.rig.ptp.capture(7);
    LogCapture log;
    r.rig.ptp.capture(8);
    r.collect();
    EXPECT_EQ(r.outcomes(8), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed}) << "one capture at a time";
    EXPECT_EQ(r.count(sc::SnapCommand), 1u);
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 0u) << "without a message";

    r.rig.ptp.cancel(8);
    r.rig.ptp.cancel(7);
    r.collect();
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Cancelled});
    EXPECT_EQ(r.count(sc::ClearImageDBSingle), 0u) << "nothing is sent to the body";

    // The simulated camera answers the next SnapCommand with DeviceBusy instead of carrying it
    // out.
    r.rig.camera->inject(SimFault::respond(sc::SnapCommand, ptpcode::DeviceBusy));
    r.rig.ptp.capture(9);
    r.collect();
    EXPECT_EQ(r.outcomes(9), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    EXPECT_EQ(log.count("ptp/sigma: SnapCommand refused (rc 0x2019)"), 1u);
}

// Runs one frame that ends in a failure status and one that ends finished. Either way the first
// tick answers the request, ImageID 0 is cleared on the body and the driver stops tracking it.
// Only the failure logs a warning, and that warning names the status.
TEST(SigmaCapture, FramesThatFailOrFinishAreClearedOnTheBody)
{
    struct Case {
        const char* name;
        uint16_t status;
        zq::DriverOutcome outcome;
        const char* warning;
    };
    const Case cases[] = {
        {"failed", 0x6001, zq::DriverOutcome::Failed, "ptp/sigma: ImageID 0 ended with CaptStatus 0x6001"},
        {"finished", 0x8000, zq::DriverOutcome::Ok, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigmaRig r;
        ASSERT_TRUE(r.connect());
        r.body->setShot({c.status}, {});
        r.rig.ptp.capture(7);
        LogCapture log;
        r.tick(0);
        EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{c.outcome});
        // On a freshly connected rig the frame this capture makes is ImageID 0.
        EXPECT_EQ(r.body->cleared(), std::vector<uint8_t>{0});
        EXPECT_TRUE(r.driver().trackedImageIds().empty());
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u);
        }
    }
}

// Shows which reported changes the driver acts on. ImageIDs are 8-bit, so 300 falls outside their
// 0 to 255 range and is ignored. ID 9, reported three times, is read only once.
TEST(SigmaCapture, ReportedChangesOfOtherImageIds)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.tick(0);
    r.body->reportChange(300);
    for (int i = 0; i < 3; ++i)
        r.body->reportChange(9); // no frame: CaptStatus 0
    // One second after the first poll the idle poll falls due, and it reads the reported changes.
    r.tick(SIGMA_S);
    EXPECT_EQ(r.count(sc::GetCaptStatus), 1u) << "300 is no ImageID; 9, listed three times, is read once";
    EXPECT_TRUE(r.driver().trackedImageIds().empty()) << "a CaptStatus of 0 is not tracked";

    // The body skips the ImageID the driver expected: the frame that reports takes the request.
    r.body->setShot({2, 5}, {});
    // Moving the tail one step on leaves ImageID 0, which the driver expected, behind. The frame
    // then reports as ImageID 1.
    r.body->setDatabase(r.body->head(), static_cast<uint8_t>(r.body->tail() + 1));
    r.rig.ptp.capture(7);
    r.tick(0);
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Ok});
    const auto& tracked = r.driver().trackedImageIds();
    EXPECT_EQ(tracked.count(0), 0u) << "the skipped ImageID is dropped";
    ASSERT_EQ(tracked.count(1), 1u);
    EXPECT_EQ(tracked.at(1).requestId, 0u);
}

// A database that starts at 255 places the three frames at 255, 0 and 1. Each round fetches the
// newest pair of announced objects. The next 50 ms poll then clears that frame and announces the
// following one, so the names come in order 0001, 0002, 0003 across the wrap.
TEST(SigmaCapture, FramesAcrossTheWrapOfImageIdsArriveOldestFirst)
{
    SigmaRig r;
    r.body->setDatabase(255, 255);
    ASSERT_TRUE(r.connect());
    for (int shot = 1; shot <= 3; ++shot)
        r.body->addFrame(SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(shot, 32)});
    r.tick(0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto objects = r.announced();
        // Every round adds one frame's two files, so the totals grow 2, 4, 6.
        ASSERT_EQ(objects.size(), 2u * (round + 1));
        EXPECT_EQ(objects.back().nameHint.str(), "SDIM000" + std::to_string(round + 1) + ".DNG");
        // Fetches the two newest objects, the files of the latest frame, straight through the
        // driver.
        for (size_t i = objects.size() - 2; i < objects.size(); ++i)
            ASSERT_TRUE(r.driver().fetchObject(objects[i].handle, {}).has_value());
        r.tick(50 * SIGMA_MS);
    }
    EXPECT_EQ(r.body->cleared(), (std::vector<uint8_t>{255, 0, 1})) << "each frame cleared with its own files";
    // The rig's wall clock stands still: each shot must still be a photo of its own.
    const auto objects = r.announced();
    ASSERT_EQ(objects.size(), 6u);
    // Objects 0-1, 2-3 and 4-5 each share a group id, and each pair's id differs from the previous
    // pair's.
    for (size_t shot = 0; shot < 3; ++shot) {
        EXPECT_EQ(objects[2 * shot].groupId, objects[2 * shot + 1].groupId);
        if (shot > 0) {
            EXPECT_NE(objects[2 * shot].groupId, objects[2 * shot - 2].groupId);
        }
    }
    EXPECT_TRUE(r.driver().trackedImageIds().empty());
}

// A frame at status 5 with no files listed is tracked after the first tick. At 29.95 s nothing has
// been cleared. The next 50 ms logs the warning, clears ImageID 0 and empties the tracking map.
TEST(SigmaCapture, AFrameWaitingWithNoFileIsReleasedAfterThirtySeconds)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.body->addFrame(SimSigmaFrame{5, 2, {}, {}});
    r.tick(0);
    ASSERT_EQ(r.driver().trackedImageIds().size(), 1u);
    LogCapture log;
    r.tick(29'950 * SIGMA_MS);
    EXPECT_TRUE(r.body->cleared().empty());
    r.tick(50 * SIGMA_MS);
    EXPECT_EQ(log.count("ptp/sigma: ImageID 0 waits for the PC with no file listed - releasing it"), 1u);
    EXPECT_EQ(r.body->cleared(), std::vector<uint8_t>{0});
    EXPECT_TRUE(r.driver().trackedImageIds().empty());
}

// In camera-control mode a capture from the computer fails with a hint to shoot on the body.
// Frames shot on the body are taken one at a time from the database head. The head is cleared once
// its two files are downloaded, and the second frame's files appear only after the body reports a
// change for the first ID.
TEST(SigmaCapture, WhileTheCameraHasControlFramesShotOnTheBodyArrive)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    ASSERT_TRUE(r.driver().setControlMode(zq::SettingTarget{zq::String("camera"), std::nullopt}));
    LogCapture log;
    r.rig.ptp.capture(7);
    r.collect();
    EXPECT_EQ(r.outcomes(7), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    EXPECT_EQ(log.count("ptp/sigma: the camera has control - capture from the body"), 1u);

    const uint8_t first = r.body->shootOnBody(SimSigmaBody::dngAndJpeg(1, 100));
    const uint8_t second = r.body->shootOnBody(SimSigmaBody::dngAndJpeg(2, 100));
    r.tick(0);
    auto objects = r.announced();
    ASSERT_EQ(objects.size(), 2u) << "one frame at a time: the head's";
    EXPECT_FALSE(objects[0].inBuffer) << "destination 3: also on the card";
    for (const auto& o : objects)
        ASSERT_TRUE(r.rig.ptp.downloadObject(o.handle).has_value());
    EXPECT_EQ(r.body->cleared(), std::vector<uint8_t>{first}) << "cleared once all its files are in";

    r.body->reportChange(first); // the body reports the frame it dropped
    r.tick(50 * SIGMA_MS);
    objects = r.announced();
    ASSERT_EQ(objects.size(), 4u) << "the next head's files follow";
    EXPECT_EQ(objects[2].nameHint, zq::String("SDIM0002.DNG"));
    for (size_t i = 2; i < 4; ++i)
        ASSERT_TRUE(r.rig.ptp.downloadObject(objects[i].handle).has_value());
    EXPECT_EQ(r.body->cleared(), (std::vector<uint8_t>{first, second}));
    // Both frames have been cleared, so the body's database holds none.
    EXPECT_EQ(r.body->frames(), 0u);
}

// Reports the same lost frame twice, 3 s or 5 s apart. At 3 s the second warning is held back; at
// 5 s it is logged again. The throttle therefore lasts more than 3 s and at most 5 s.
TEST(SigmaCapture, TheLostFrameWarningIsThrottled)
{
    struct Case {
        const char* name;
        int64_t apart;
        size_t warnings;
    };
    const Case cases[] = {{"3 s apart", 3 * SIGMA_S, 1}, {"5 s apart", 5 * SIGMA_S, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigmaRig r;
        ASSERT_TRUE(r.connect());
        ASSERT_TRUE(r.driver().setControlMode(zq::SettingTarget{zq::String("camera"), std::nullopt}));
        r.body->addFrame(SimSigmaFrame{1, 0, {}, {}});                      // the head, busy with something
        const uint8_t lost = r.body->addFrame(SimSigmaFrame{0, 2, {}, {}}); // cleared, yet staged
        r.tick(0);
        LogCapture log;
        // Each reported change makes the next tick reread ImageID 1 and find it in the same state.
        r.body->reportChange(lost);
        r.tick(c.apart);
        r.body->reportChange(lost);
        r.tick(c.apart);
        EXPECT_EQ(log.count("ptp/sigma: ImageID 1 is cleared but staged for destination 2 - the camera has lost a "
                            "frame"),
                  c.warnings);
    }
}

// 200 polls of 50 ms make ten seconds of stall. The error is raised once, along with two lines
// describing the stuck frame. Recovery is logged on the first poll after the stall ends, and not
// again on later polls.
TEST(SigmaCapture, AStalledBodyIsReportedOnceAndItsRecoverySaid)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.body->addFrame(SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(1, 10)});
    r.tick(0);
    r.body->setStalled(true);
    // The stall error is allowed and counted here instead of failing the test; seen() must reach
    // exactly 1.
    ExpectedErrors allow("ptp/sigma: the body has stopped making images");
    LogCapture log;
    for (int i = 0; i < 200; ++i) // ten seconds of polls
        r.tick(50 * SIGMA_MS);
    EXPECT_EQ(allow.seen(), 1u) << "once however long the stall lasts";
    EXPECT_EQ(log.count("ptp/sigma: stalled ImageID 0: CaptStatus 0x0005 destination 2 (database head 0 tail 1)"), 1u);
    EXPECT_EQ(log.count("ptp/sigma: stalled with SDIM0001.JPG listed, 10 bytes at 0x00100000"), 1u);
    EXPECT_EQ(log.count("ptp/sigma: the body is making images again"), 0u);
    r.body->setStalled(false);
    r.tick(50 * SIGMA_MS);
    EXPECT_EQ(log.count("ptp/sigma: the body is making images again"), 1u);
    r.tick(50 * SIGMA_MS);
    EXPECT_EQ(log.count("ptp/sigma: the body is making images again"), 1u) << "only after a reported stall";
}

} // namespace
