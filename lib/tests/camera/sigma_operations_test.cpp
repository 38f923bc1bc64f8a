// The Sigma vendor operations on the wire: their parameters and data phases as the simulated body
// receives them, and how answers and refusals come back.
#include <gtest/gtest.h>

#include "camera/ptp/makers/sigma_operations.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_sigma.h"

namespace {

using namespace zqtest;
namespace sc = sigmacode;
namespace pc = ptpcode;

// A session on a Sigma body opened as a device: no maker's driver, no vendor handshake.
struct OpsRig {
    // Members are built in declaration order, so body and sent exist before the personality lambda
    // captures them by reference, and rig is built last from the finished personality.
    std::shared_ptr<SimSigmaBody> body = std::make_shared<SimSigmaBody>();
    // Every command the body receives, in order; last() reads the newest one, so each check
    // follows the call it inspects.
    std::vector<SimCommand> sent;
    SimPersonality personality = [&] {
        SimPersonality p = recordedSigma(body, sent);
        p.manufacturer = u"Simulated Optics";
        return p;
    }();
    PtpDeviceRig rig{personality};

    OpsRig() { EXPECT_TRUE(rig.device.open()); }
    zq::PtpSession& session() { return rig.device.session(); }
    const SimCommand& last() const { return sent.back(); }
};

TEST(SigmaOperations, ParametersAndDataPhasesOnTheWire)
{
    OpsRig r;
    EXPECT_EQ(zq::sigmaCloseApplication(r.session()), zq::PTP_RC_OK);
    EXPECT_EQ(r.last().dataOut, Blob({0x00, 0x00})) << "an empty block";

    // The ImageID goes out both as the only parameter and as one raw data byte.
    EXPECT_EQ(zq::sigmaClearImageDBSingle(r.session(), 0xC8), zq::PTP_RC_OK);
    EXPECT_EQ(r.last().params, std::vector<uint32_t>{0xC8});
    EXPECT_EQ(r.last().dataOut, Blob{0xC8}) << "the ImageID again, without block framing";

    ASSERT_TRUE(zq::sigmaGetCamStatus2(r.session()).has_value());
    EXPECT_EQ(r.last().params, (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_TRUE(zq::sigmaConfigApi(r.session()).has_value());
    EXPECT_EQ(r.last().params, std::vector<uint32_t>{0});

    EXPECT_EQ(zq::sigmaSnapCommand(r.session(), 1), zq::PTP_RC_OK);
    // The snap data is a block: length 2, data 01 01, and checksum 2 + 1 + 1 = 04.
    EXPECT_EQ(r.last().dataOut, sigmaHex("02 01 01 04"));

    EXPECT_EQ(zq::sigmaSetCamOpPermission(r.session(), 1), zq::PTP_RC_OK);
    EXPECT_EQ(r.last().code, sc::SetCamOpPermission);
    // One entry with tag 1, type 1, count 1 and value 1 inline; the length 0x14 = 20 covers the
    // count, the entry and the zero word, and the checksum is 20 + 1 + 1 + 1 + 1 + 1 = 25 = 0x19.
    EXPECT_EQ(r.last().dataOut, sigmaHex("14000000 01000000 0100 0100 01000000 01000000 00000000 19"));
    EXPECT_EQ(zq::sigmaGetCamOpPermission(r.session()), uint8_t{1});

    zq::SigmaDataGroup g;
    g.set(15, 2);
    EXPECT_EQ(zq::sigmaSetDataGroup(r.session(), 7, g), zq::PTP_RC_OK);
    // Index 2 sends SetDataGroup3, so the index is one below the group number; index 7 has no
    // group and falls back to DataGroup 1.
    EXPECT_EQ(r.last().code, sc::SetDataGroup1) << "an unknown group index is DataGroup 1";
    EXPECT_EQ(zq::sigmaSetDataGroup(r.session(), 2, g), zq::PTP_RC_OK);
    EXPECT_EQ(r.last().code, sc::SetDataGroup3);
    EXPECT_EQ(r.body->field(3, 15), 2u);
    const auto g3 = zq::sigmaGetDataGroup(r.session(), 2);
    ASSERT_TRUE(g3.has_value());
    EXPECT_EQ(g3->field(15), 2u);

    uint32_t received = 0;
    r.body->addFrame(SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(1, 100)});
    const auto files = zq::sigmaGetPictFileInfo2(r.session());
    ASSERT_TRUE(files && files->size() == 2);
    // The three arguments go out unchanged as parameters, and the callback receives the 50 data
    // bytes that dataLength reports.
    const auto chunk = zq::sigmaGetPictureChunk(r.session(), (*files)[0].address, 10, 50,
                                                [&](std::span<const uint8_t> d) { received += d.size(); });
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(r.last().params, (std::vector<uint32_t>{(*files)[0].address, 10, 50}));
    EXPECT_EQ(chunk->code, zq::PTP_RC_OK);
    EXPECT_EQ(chunk->dataLength, 50u);
    EXPECT_TRUE(chunk->more);
    EXPECT_EQ(received, 50u);
}

TEST(SigmaOperations, RefusalsAndUnusableAnswers)
{
    OpsRig r;
    r.body->addFrame(SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(1, 100)});
    const auto files = zq::sigmaGetPictFileInfo2(r.session());
    ASSERT_TRUE(files && !files->empty());

    // A DeviceBusy response (0x2019) still yields a result carrying the code, with no data and no
    // callback; only a missing response yields nothing.
    r.rig.camera->inject(SimFault::respond(sc::GetPicture, pc::DeviceBusy));
    bool called = false;
    const auto busy = zq::sigmaGetPictureChunk(r.session(), (*files)[0].address, 0, 8,
                                               [&](std::span<const uint8_t>) { called = true; });
    ASSERT_TRUE(busy.has_value()) << "a busy answer is an answer";
    EXPECT_EQ(busy->code, 0x2019);
    EXPECT_EQ(busy->dataLength, 0u);
    EXPECT_FALSE(called);

    r.rig.camera->inject(SimFault::noResponse(sc::GetPicture));
    EXPECT_FALSE(zq::sigmaGetPictureChunk(r.session(), (*files)[0].address, 0, 8, {}).has_value());

    r.rig.camera->inject(SimFault::respond(sc::GetDataGroup2, pc::DeviceBusy));
    EXPECT_FALSE(zq::sigmaGetDataGroup(r.session(), 1).has_value()) << "data-in refused: nothing";
    // A writer that refuses sends nothing.
    const size_t before = r.sent.size();
    // The IFD writer refuses type 14 before any command goes out, so the count of sent commands is
    // unchanged.
    const zq::SigmaIfdEntry bad{1, 14, 1, {1}};
    EXPECT_FALSE(zq::sigmaSetIfd9032(r.session(), std::span(&bad, 1)).has_value());
    EXPECT_EQ(r.sent.size(), before);
}

TEST(SigmaOperations, APermissionWithTwoValuesIsNoControlMode)
{
    auto body = std::make_shared<SimSigmaBody>();
    SimPersonality p = SimSigmaBody::personality(body);
    p.manufacturer = u"Simulated Optics";
    // The handler streams an IFD whose tag 1 is a byte entry holding two values and reports its
    // size, so the block is well formed and only the second value makes the getter refuse it.
    p.extraOperations[sc::GetCamOpPermission] = [](const SimCommand&, const SimPtpCamera::DataSink& sink) {
        const Blob ifd = simSigmaIfd({{1, {1, {1, 1}, {}}}});
        sink(ifd);
        SimResult res;
        res.dataSent = true;
        res.dataBytes = ifd.size();
        return res;
    };
    PtpDeviceRig rig(p);
    ASSERT_TRUE(rig.device.open());
    EXPECT_FALSE(zq::sigmaGetCamOpPermission(rig.device.session()).has_value());
}

} // namespace
