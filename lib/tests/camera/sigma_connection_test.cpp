// The Sigma driver's object and connection over the simulated body: the handshake's sequence, the
// destination and STILL/CINE switches, the database range it starts tracking, verified writes,
// the control mode, the serial number and a disconnect that is sent once.
#include <gtest/gtest.h>

#include "camera/camera_settings.h"
#include "camera/sigma_rig.h"
#include "support/log_capture.h"

namespace {

using namespace zqtest;
namespace sc = sigmacode;

// Builds a target that carries only a string value, with every other member left at its default.
zq::SettingTarget key(const char* k)
{
    zq::SettingTarget t;
    t.value = zq::String(k);
    return t;
}

// Checks the exact request order of the handshake. It reads ConfigApi, the five data groups, the
// operation permission and two IFD entries. It then writes DataGroup3 and reads it back, and reads
// STILL/CINE and the capture status. The second rig already has field 15 of group 3 at 2, so it
// writes nothing.
TEST(SigmaConnection, TheHandshakeReadsTheStateAndDirectsCapturesToTheComputer)
{
    {
        SigmaRig r;
        LogCapture log;
        ASSERT_TRUE(r.rig.ptp.connect());
        EXPECT_EQ(r.codes(),
                  (std::vector<uint16_t>{sc::ConfigApi, sc::GetDataGroup1, sc::GetDataGroup2, sc::GetDataGroup3,
                                         sc::GetDataGroup4, sc::GetDataGroup5, sc::GetCamOpPermission, sc::GetIfd9030,
                                         sc::GetIfd9031, sc::SetDataGroup3, sc::GetDataGroup3, sc::GetStillCine,
                                         sc::GetCaptStatus}));
        EXPECT_EQ(r.body->field(3, 15), 2u) << "captures go to the computer";
        EXPECT_EQ(r.dataGroupWrites(), std::vector<Blob>{sigmaHex("0080 02")}) << "field 15 alone";
        EXPECT_EQ(log.count("ptp/sigma: SIGMA fp firmware 5.00 in Camera Control (communication version 1.5)"), 1u);
        EXPECT_EQ(r.rig.ptp.identity().serial, zq::String("93900123")) << "no DeviceInfo serial: ConfigAPI's";
        EXPECT_FALSE(r.rig.ptp.beginCardAccess()) << "no card reading in Camera Control";
    }

    SigmaRig already;
    already.body->setField(3, 15, 2);
    ASSERT_TRUE(already.rig.ptp.connect());
    EXPECT_EQ(already.count(sc::SetDataGroup3), 0u) << "already to the computer: nothing written";
}

// A refused ConfigApi fails connect and logs both the hint and the generic handshake failure. The
// driver stays unconnected with no settings. A later capture fails, and disconnect sends no
// CloseApplication.
TEST(SigmaConnection, ARefusedConfigApiIsNoConnection)
{
    SigmaRig r;
    r.body->refuseConfigApi(true);
    LogCapture log;
    EXPECT_FALSE(r.connect());
    EXPECT_EQ(log.count("ptp/sigma: ConfigAPI refused - is the body's USB mode set to Camera Control?"), 1u);
    EXPECT_EQ(log.count("ptp: vendor connect handshake failed"), 1u);
    EXPECT_FALSE(r.driver().connected());
    EXPECT_TRUE(r.driver().describeSettings().empty());
    r.rig.ptp.capture(4);
    r.collect();
    EXPECT_EQ(r.outcomes(4), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    r.rig.ptp.disconnect();
    EXPECT_EQ(r.count(sc::CloseApplication), 0u);
}

// connect tracks every ID from the head up to the tail, the tail excluded, counting modulo 256.
// Head 250 with tail 3 gives 250 to 255 and 0 to 2, nine IDs. Equal ends give none, and head 0
// with tail 255 gives 255.
TEST(SigmaConnection, TheDatabaseRangeIsTrackedAcrossTheWrap)
{
    struct Case {
        const char* name;
        uint8_t head, tail;
        size_t tracked;
    };
    const Case cases[] = {
        {"head 250 tail 3", 250, 3, 9},
        {"head equal to tail", 17, 17, 0},
        {"head 0 tail 255", 0, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigmaRig r;
        r.body->setDatabase(c.head, c.tail);
        ASSERT_TRUE(r.connect());
        const auto& tracked = r.driver().trackedImageIds();
        EXPECT_EQ(tracked.size(), c.tracked);
        // Spot-checks IDs on both sides of the wrap, and checks that the tail itself is excluded.
        if (c.tracked == 9) {
            EXPECT_TRUE(tracked.count(250) && tracked.count(255) && tracked.count(0) && tracked.count(2));
            EXPECT_FALSE(tracked.count(3));
        }
        // The first poll reads each one and lets go of the empty ones.
        r.tick(0);
        EXPECT_TRUE(r.driver().trackedImageIds().empty());
    }
}

// A body in CINE (2) is switched to STILL (1) during connect. When the body refuses the switch,
// connect still succeeds and logs the refusal and a hint. Only capture is refused afterwards: no
// SnapCommand goes out, and settings are still described.
TEST(SigmaConnection, CineIsSwitchedToStillOrCaptureIsRefused)
{
    {
        SigmaRig r;
        r.body->setStillCine(2);
        LogCapture log;
        ASSERT_TRUE(r.connect());
        EXPECT_EQ(r.body->stillCine(), 1);
        EXPECT_EQ(log.count("ptp/sigma: switched the body from CINE to STILL"), 1u);
    }
    SigmaRig r;
    // Passing false makes the simulated body refuse the switch, as the logged refusal shows.
    r.body->setStillCine(2, false);
    LogCapture log;
    ASSERT_TRUE(r.connect()) << "a body that stays in CINE is still connected";
    EXPECT_EQ(log.count("ptp/sigma: the switch from CINE to STILL was refused (rc 0x200F)"), 1u);
    EXPECT_EQ(
        log.count("ptp/sigma: the body stays in CINE - move its STILL/CINE switch to STILL and reconnect to shoot"),
        1u);
    r.rig.ptp.capture(9);
    r.collect();
    EXPECT_EQ(r.outcomes(9), std::vector<zq::DriverOutcome>{zq::DriverOutcome::Failed});
    EXPECT_EQ(r.count(sc::SnapCommand), 0u);
    EXPECT_FALSE(r.driver().describeSettings().empty()) << "only capture is refused";
}

// Each case writes one field and checks the readback that decides success. Program mode is
// compared on its low bits only, and colour temperature on all 16. A field the body ignores reads
// back 0, which fails with a warning.
TEST(SigmaConnection, VerifiedDataGroupWrites)
{
    struct Case {
        const char* name;
        unsigned group; // index 0 to 4
        uint8_t field;
        uint16_t value;
        bool never; // the body has never reported this field and does not keep it
        bool held;
        const char* warning;
    };
    const Case cases[] = {
        {"program mode is compared on its low bits", 1, 2, 0x03, false, true, nullptr},
        {"colour temperature on all 16 bits", 4, 1, 5500, false, true, nullptr},
        {"a field never reported fails with 0 read", 0, 12, 0x07, true, false,
         "ptp/sigma: DataGroup field 12 did not hold 0x07 (reads 0x00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigmaRig r;
        if (c.never)
            r.body->ignoreWrites(static_cast<int>(c.group) + 1, c.field);
        ASSERT_TRUE(r.connect());
        LogCapture log;
        const zq::SigmaFieldWrite w{c.field, c.value};
        EXPECT_EQ(r.driver().setDataGroupFields(c.group, std::span(&w, 1)), c.held) << "true means held";
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u);
        }
    }

    // The body starts with 0x14. Writing 0x03 through driver index 1 leaves 0x13: the low bits
    // take the new value and the 0x10 bit stays.
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    EXPECT_EQ(r.body->field(2, 2), 0x14u);
    const zq::SigmaFieldWrite program{2, 0x03};
    ASSERT_TRUE(r.driver().setDataGroupFields(1, std::span(&program, 1)));
    EXPECT_EQ(r.body->field(2, 2), 0x13u) << "the body keeps its own high bits";

    // With writes to field 0 ignored, the readback shows the body's unchanged 0x70, so the write
    // reports failure.
    r.body->ignoreWrites(1, 0);
    LogCapture log;
    const zq::SigmaFieldWrite shutter{0, 0x20};
    EXPECT_FALSE(r.driver().setDataGroupFields(0, std::span(&shutter, 1)));
    EXPECT_EQ(log.count("ptp/sigma: DataGroup field 0 did not hold 0x20 (reads 0x70)"), 1u);

    // A DeviceBusy answer to the write itself fails it before any readback, and the log names the
    // refused field mask.
    r.rig.camera->inject(SimFault::respond(sc::SetDataGroup1, ptpcode::DeviceBusy));
    EXPECT_FALSE(r.driver().setDataGroupFields(0, std::span(&shutter, 1)));
    EXPECT_EQ(log.count("ptp/sigma: SetCamDataGrp FieldsPresent 0x0001 refused (rc 0x2019)"), 1u);
    EXPECT_TRUE(r.driver().setDataGroupFields(0, {})) << "an empty request holds once answered OK";
}

// Only the "camera" and "computer" keys are accepted; "both" and an empty target fail. The mode is
// confirmed by reading the permission back.
TEST(SigmaConnection, ControlModeIsWrittenAndReadBack)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    EXPECT_TRUE(r.driver().setControlMode(key("camera")));
    EXPECT_TRUE(r.driver().cameraHasControl());
    EXPECT_TRUE(r.driver().setControlMode(key("computer")));
    EXPECT_FALSE(r.driver().cameraHasControl());
    EXPECT_FALSE(r.driver().setControlMode(key("both")));
    EXPECT_FALSE(r.driver().setControlMode(zq::SettingTarget{}));

    // With the body's own high-bit flag set, writing camera reads back 0x81 and still counts as
    // held.
    r.body->setOpPermission(0x80); // a flag of the body's own in the high bit
    EXPECT_TRUE(r.driver().setControlMode(key("camera"))) << "0x81 has the low seven bits of camera";
    EXPECT_EQ(r.body->opPermission(), 0x81);
}

// A second disconnect sends nothing more. Once disconnected, a tick a full second later does not
// poll.
TEST(SigmaConnection, DisconnectSendsCloseApplicationOnce)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.driver().disconnect();
    r.driver().disconnect();
    EXPECT_EQ(r.count(sc::CloseApplication), 1u);
    EXPECT_FALSE(r.driver().connected());
    EXPECT_TRUE(r.driver().describeSettings().empty());
    r.tick(SIGMA_S);
    EXPECT_EQ(r.count(sc::GetCamStatus2), 0u) << "unconnected: no polling";
}

} // namespace
