// The core's PTP session and standard operations over the simulated body: the session's recovery
// against a body's real refusals, datasets and values of every DataType both ways, object data,
// capture events, and what faults leave behind.
#include <gtest/gtest.h>

#include <thread>

#include "ptp/ptp_operations.h"
#include "ptp/ptp_session.h"
#include "support/log_capture.h"
#include "support/sim_ptp_executor.h"
#include "support/test_environment.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;

// Members are initialized in declaration order: the camera first, then the executor built on it,
// then the session built on the executor.
struct Rig {
    std::shared_ptr<SimPtpCamera> camera;
    SimPtpExecutor executor;
    zq::PtpSession session;

    // Defaults to the standard body; tests pass another personality to change what the camera
    // reports.
    explicit Rig(SimPersonality personality = standardBody())
        : camera(std::make_shared<SimPtpCamera>(std::move(personality))), executor(camera), session(executor)
    {
    }
};

// Runs an operation with a sink that appends every chunk to one blob. It stores the operation's
// code in the code out-parameter and returns the concatenated bytes.
Blob collect(std::optional<uint16_t>& code, const std::function<std::optional<uint16_t>(const zq::PtpChunkSink&)>& run)
{
    Blob out;
    code = run([&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    return out;
}

// Each personality's identity comes through DeviceInfo read over the session. Open, info and close
// leave exactly those three operations in the camera's log.
TEST(PtpOverSim, PersonalitiesAreIdentifiedThroughTheSession)
{
    struct Case {
        const char* name;
        SimPersonality body;
        uint32_t vendorExtensionId;
        const char* manufacturer;
        const char* model;
    };
    const Case cases[] = {
        {"standard", standardBody(), 0, "Simulated Optics", "SIM-1"},
        {"fujifilm", fujifilmBody(), 0x0E, "FUJIFILM", "X-T3"},
        {"ricoh", ricohBody(), 6, "RICOH IMAGING COMPANY, LTD.", "RICOH GR III"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.body);
        ASSERT_TRUE(rig.session.open());
        const auto info = rig.session.getDeviceInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->standardVersion, 100);
        EXPECT_EQ(info->vendorExtensionId, c.vendorExtensionId);
        EXPECT_EQ(std::string_view(info->manufacturer), c.manufacturer);
        EXPECT_EQ(std::string_view(info->model), c.model);
        EXPECT_FALSE(info->devicePropertiesSupported.empty());
        rig.session.close();
        // close() ends the session on the body, not only on the session object.
        EXPECT_FALSE(rig.camera->sessionOpen());
        EXPECT_EQ(rig.camera->loggedCodes(),
                  (std::vector<uint16_t>{pc::OpenSession, pc::GetDeviceInfo, pc::CloseSession}));
    }
}

TEST(PtpOverSim, SessionOpenRecoversFromASessionTheBodyStillHolds)
{
    zqtest::LogCapture log;
    Rig rig;
    // An earlier run left a session open on the body.
    SimCommand stale{0, pc::OpenSession, {42}, std::nullopt, false};
    // A stale OpenSession with id 42 is sent straight to the camera, past the session, so the
    // session does not know of it.
    ASSERT_EQ(rig.camera->transact(stale, [](std::span<const uint8_t>) {}).code, pc::OK);
    ASSERT_TRUE(rig.session.open());
    // The session's own id, 1 here, wins after the retry.
    EXPECT_EQ(rig.camera->sessionId(), 1u);
    EXPECT_EQ(log.count("ptp: OpenSession returned SessionAlreadyOpen - issuing CloseSession and retrying"), 1u);
    // Expected log: the stale open; the refused open, answering SessionAlreadyOpen with the held
    // id 42; CloseSession; then the successful open.
    const auto log2 = rig.camera->log();
    ASSERT_EQ(log2.size(), 4u);
    EXPECT_EQ(log2[1].result.code, pc::SessionAlreadyOpen);
    EXPECT_EQ(log2[1].result.params, std::vector<uint32_t>{42});
    EXPECT_EQ(log2[2].code, pc::CloseSession);
    EXPECT_EQ(log2[3].result.code, pc::OK);
    // A following transaction succeeds, so the session and the body agree on the id after
    // recovery.
    EXPECT_TRUE(rig.session.executeRead(pc::GetStorageIDs)) << "numbering agrees with the body after recovery";
    EXPECT_EQ(rig.camera->log().back().result.code, pc::OK);
}

// When OpenSession gets no response, open() resets the device once, logs it, and the retry
// succeeds.
TEST(PtpOverSim, SessionOpenResetsABodyThatDoesNotAnswer)
{
    zqtest::LogCapture log;
    Rig rig;
    rig.camera->inject(SimFault::noResponse(pc::OpenSession));
    ASSERT_TRUE(rig.session.open());
    EXPECT_EQ(rig.camera->resets(), 1);
    EXPECT_EQ(log.count("ptp: OpenSession failed - resetting device and retrying"), 1u);
}

// One property per DataType with its form, as the body encodes them and the core decodes them.
TEST(PtpOverSim, PropertiesOfEveryDataTypeReadAndWriteBack)
{
    using V = SimValue;
    // Each case gives the body's property, the value expected from both the description and a
    // direct read, a value to write, and what the body must hold afterwards.
    struct Case {
        const char* name;
        SimProperty prop;
        zq::PtpValue expectCurrent;
        zq::PtpValue toSet;
        V expectAfter;
    };
    // Build expected values carrying a signed or an unsigned payload with the given DataType.
    const auto i64 = [](int64_t v, uint16_t t) { return zq::PtpValue{v, t}; };
    const auto u64 = [](uint64_t v, uint16_t t) { return zq::PtpValue{v, t}; };
    const Case cases[] = {
        {"INT8 range",
         {0xD801, 0x0001, true, V::signedNum(0), V::signedNum(-5),
          SimRange{V::signedNum(-10), V::signedNum(10), V::num(1)}},
         i64(-5, 0x0001),
         i64(-10, 0x0001),
         V::signedNum(-10)},
        {"UINT8 enum",
         {0xD802, 0x0002, true, V::num(1), V::num(2), std::vector<V>{V::num(1), V::num(2), V::num(200)}},
         u64(2, 0x0002),
         u64(200, 0x0002),
         V::num(200)},
        {"INT16 range",
         {0xD803, 0x0003, true, V::signedNum(0), V::signedNum(-300),
          SimRange{V::signedNum(-900), V::signedNum(900), V::num(300)}},
         i64(-300, 0x0003),
         i64(600, 0x0003),
         V::signedNum(600)},
        {"UINT16 enum",
         {0xD804, 0x0004, true, V::num(1), V::num(0x8001), std::vector<V>{V::num(1), V::num(0x8001)}},
         u64(0x8001, 0x0004),
         u64(1, 0x0004),
         V::num(1)},
        {"INT32 no form",
         {0xD805, 0x0005, true, V::signedNum(0), V::signedNum(-70000), std::monostate{}},
         i64(-70000, 0x0005),
         i64(123456, 0x0005),
         V::signedNum(123456)},
        {"UINT32 range",
         {0xD806, 0x0006, true, V::num(0), V::num(4000000000u), SimRange{V::num(0), V::num(4000000000u), V::num(0)}},
         u64(4000000000u, 0x0006),
         u64(7, 0x0006),
         V::num(7)},
        {"INT64",
         {0xD807, 0x0007, true, V::signedNum(0), V::signedNum(-(int64_t(1) << 40)), std::monostate{}},
         i64(-(int64_t(1) << 40), 0x0007),
         i64(1, 0x0007),
         V::signedNum(1)},
        {"UINT64",
         {0xD808, 0x0008, true, V::num(0), V::num(~uint64_t(0)), std::monostate{}},
         u64(~uint64_t(0), 0x0008),
         u64(9, 0x0008),
         V::num(9)},
        {"INT128",
         {0xD809, 0x0009, true, V{{0, 0}, {}}, V{{1, ~uint64_t(0)}, {}}, std::monostate{}},
         zq::PtpValue{zq::PtpI128{1, ~uint64_t(0)}, 0x0009},
         zq::PtpValue{zq::PtpI128{5, 6}, 0x0009},
         V{{5, 6}, {}}},
        {"UINT128",
         {0xD80A, 0x000A, true, V{{0, 0}, {}}, V{{2, 3}, {}}, std::monostate{}},
         zq::PtpValue{zq::PtpU128{2, 3}, 0x000A},
         zq::PtpValue{zq::PtpU128{7, 8}, 0x000A},
         V{{7, 8}, {}}},
        {"AUINT8",
         {0xD80B, 0x4002, true, V{{}, {}}, V{{1, 2, 3}, {}}, std::monostate{}},
         zq::PtpValue{std::vector<uint64_t>{1, 2, 3}, 0x4002},
         zq::PtpValue{std::vector<uint64_t>{9}, 0x4002},
         V{{9}, {}}},
        {"AINT16",
         {0xD80C, 0x4003, true, V{{}, {}}, V{{static_cast<uint64_t>(-2)}, {}}, std::monostate{}},
         zq::PtpValue{std::vector<int64_t>{-2}, 0x4003},
         zq::PtpValue{std::vector<int64_t>{-1, 4}, 0x4003},
         V{{static_cast<uint64_t>(-1), 4}, {}}},
        {"AUINT32 empty",
         {0xD80D, 0x4006, true, V{{}, {}}, V{{}, {}}, std::monostate{}},
         zq::PtpValue{std::vector<uint64_t>{}, 0x4006},
         zq::PtpValue{std::vector<uint64_t>{70000}, 0x4006},
         V{{70000}, {}}},
        {"STR enum",
         {0xD80E, 0xFFFF, true, V::str(u"a"), V::str(u"b\u00e9"), std::vector<V>{V::str(u"a"), V::str(u"b\u00e9")}},
         zq::PtpValue{zq::String("b\xc3\xa9"), 0xFFFF},
         zq::PtpValue{zq::String("a"), 0xFFFF},
         V::str(u"a")},
    };
    // Every case reads the property twice: through its description, and through GetDevicePropValue
    // with the body's DataType. Both must equal the expected current value. The STR case shows the
    // body's UTF-16 "bé" arriving as the UTF-8 bytes "b\xc3\xa9".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.camera->setProperty(c.prop);
        ASSERT_TRUE(rig.session.open());
        const auto desc = zq::ptpGetDevicePropDesc(rig.session, c.prop.code);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->dataType, c.prop.dataType);
        EXPECT_EQ(desc->currentValue, c.expectCurrent);
        // The form flag must equal the index of the alternative held by the property's form, so
        // the order of that variant's alternatives has to match the flag values.
        EXPECT_EQ(desc->formFlag, c.prop.form.index());
        const auto value = zq::ptpGetDevicePropValue(rig.session, c.prop.code, c.prop.dataType);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.expectCurrent);
        EXPECT_EQ(zq::ptpSetDevicePropValue(rig.session, c.prop.code, c.toSet), pc::OK);
        // Read back from the camera itself, so the written value is checked as the body decoded
        // it.
        EXPECT_EQ(rig.camera->propertyValue(c.prop.code), c.expectAfter);
    }
}

// Three writes the standard body refuses each return the body's own code, rather than a generic
// failure.
TEST(PtpOverSim, ARefusedValueComesBackAsTheBodysCode)
{
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    EXPECT_EQ(zq::ptpSetDevicePropValue(rig.session, 0x5005, zq::PtpValue{uint64_t(3), 0x0004}),
              pc::InvalidDevicePropValue);
    EXPECT_EQ(zq::ptpSetDevicePropValue(rig.session, 0x5001, zq::PtpValue{uint64_t(3), 0x0002}), pc::AccessDenied);
    EXPECT_EQ(zq::ptpSetDevicePropValue(rig.session, 0x5005, zq::PtpValue{uint64_t(4), 0x0006}),
              pc::InvalidDevicePropFormat)
        << "a value sent at another width";
    // None of the refused writes changed the value of 0x5005.
    EXPECT_EQ(rig.camera->propertyValue(0x5005), SimValue::num(2));
}

// Lists storages, the root and the folder's children, and reads the object's dataset. It then
// downloads the whole object, a 50-byte slice and the thumbnail.
TEST(PtpOverSim, CardObjectsListAndDownloadWhole)
{
    Rig rig;
    const uint32_t dcim = rig.camera->addFolder(0x00010001, 0, u"DCIM");
    SimObject big;
    big.parent = dcim;
    big.filename = u"DSC_0001.NEF";
    big.format = pc::FmtUndefined;
    // 5 MiB plus 3 bytes, an odd size.
    big.content = SimContent::generated(5 * 1024 * 1024 + 3);
    big.thumb = SimContent::held(Blob{0xFF, 0xD8, 0xFF, 0xD9});
    const uint32_t handle = rig.camera->addObject(big);
    ASSERT_TRUE(rig.session.open());

    const auto storages = zq::ptpGetStorageIDs(rig.session);
    ASSERT_TRUE(storages);
    EXPECT_EQ(*storages, std::vector<uint32_t>{0x00010001});
    // 0xFFFFFFFF as the parent asks for the storage's root objects, which here is only the DCIM
    // folder.
    const auto root = zq::ptpGetObjectHandles(rig.session, 0x00010001, 0, 0xFFFFFFFF);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, std::vector<uint32_t>{dcim});
    const auto children = zq::ptpGetObjectHandles(rig.session, 0x00010001, 0, dcim);
    ASSERT_TRUE(children);
    EXPECT_EQ(*children, std::vector<uint32_t>{handle});
    const auto info = zq::ptpGetObjectInfo(rig.session, handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::string_view(info->filename), "DSC_0001.NEF");
    EXPECT_EQ(info->parentObject, dcim);
    EXPECT_EQ(info->objectCompressedSize, 5u * 1024 * 1024 + 3);

    std::optional<uint16_t> code;
    const Blob whole =
        collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
    EXPECT_EQ(code, pc::OK);
    EXPECT_EQ(whole, rig.camera->contentOf(handle));
    // Offset 100 and length 50 must give bytes 100 through 149 of the whole object.
    const Blob part = collect(
        code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetPartialObject(rig.session, handle, 100, 50, s); });
    EXPECT_EQ(part, Blob(whole.begin() + 100, whole.begin() + 150));
    const Blob thumb =
        collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetThumb(rig.session, handle, s); });
    EXPECT_EQ(thumb, (Blob{0xFF, 0xD8, 0xFF, 0xD9}));
}

// executeReadStreamed hands the data phase to the sink piece by piece instead of holding it. A
// sink that returns false stops the transfer.
TEST(PtpOverSim, AStreamedObjectArrivesInTheBodysPiecesAndCanBeRefused)
{
    Rig rig;
    SimObject big;
    big.content = SimContent::generated(3 * 1024 * 1024 + 5);
    const uint32_t handle = rig.camera->addObject(big);
    ASSERT_TRUE(rig.session.open());

    std::vector<Blob> pieces;
    const zq::PtpPieceSink keep = [&](std::span<const uint8_t> b) {
        pieces.emplace_back(b.begin(), b.end());
        return true;
    };
    const uint32_t params[] = {handle};
    // GetObject, with the handle as its only parameter.
    const auto response = rig.session.executeReadStreamed(pc::GetObject, params, keep);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->code, pc::OK);
    EXPECT_FALSE(response->hasData()) << "nothing held twice";
    // 3 MiB plus 5 bytes arrive in four pieces, split by the body; joined, they must equal the
    // content.
    ASSERT_EQ(pieces.size(), 4u);
    Blob whole;
    for (const Blob& p : pieces)
        whole.insert(whole.end(), p.begin(), p.end());
    EXPECT_EQ(whole, rig.camera->contentOf(handle));

    // Refused after the first piece: no more pieces, no response, and the session goes on.
    size_t calls = 0;
    // ++calls < 1 is false on the first call, so the sink refuses after exactly one piece.
    const zq::PtpPieceSink refuse = [&](std::span<const uint8_t>) { return ++calls < 1; };
    // A refused transfer yields no response at all.
    EXPECT_FALSE(rig.session.executeReadStreamed(pc::GetObject, params, refuse));
    EXPECT_EQ(calls, 1u);
    // The next transaction on the same session still succeeds.
    EXPECT_TRUE(zq::ptpGetObjectInfo(rig.session, handle));
}

// A capture with zero parameters queues ObjectAdded, then CaptureComplete; a third read finds
// nothing.
TEST(PtpOverSim, CaptureEventsReachTheSession)
{
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    EXPECT_EQ(zq::ptpInitiateCapture(rig.session, 0, 0), pc::OK);
    const auto added = rig.session.readEvent(0);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->code, pc::EvObjectAdded);
    const auto complete = rig.session.readEvent(0);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->code, pc::EvCaptureComplete);
    EXPECT_FALSE(rig.session.readEvent(0));
    // The first parameter of the ObjectAdded event is the new object's handle.
    const auto info = zq::ptpGetObjectInfo(rig.session, added->params[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectFormat, pc::FmtExifJpeg);
    EXPECT_EQ(info->imagePixWidth, 64u);
}

// Injected faults, in order: two busy replies and then success, a data phase cut short, and an
// unplugged body.
TEST(PtpOverSim, FaultsReachTheCallerAsTheTransportWouldGiveThem)
{
    Rig rig;
    SimObject o;
    o.content = SimContent::generated(4096);
    const uint32_t handle = rig.camera->addObject(o);
    ASSERT_TRUE(rig.session.open());

    // The next two GetObject calls get DeviceBusy; the third goes through.
    rig.camera->inject(SimFault::respond(pc::GetObject, pc::DeviceBusy, 2));
    std::optional<uint16_t> code;
    Blob got = collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
    EXPECT_EQ(code, pc::DeviceBusy);
    // A busy reply delivers no bytes to the sink.
    EXPECT_TRUE(got.empty());
    collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
    EXPECT_EQ(code, pc::DeviceBusy);
    got = collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
    EXPECT_EQ(code, pc::OK) << "busy twice, then the object";
    EXPECT_EQ(got.size(), 4096u);

    rig.camera->inject(SimFault::cutData(pc::GetObject, 1000));
    got = collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
    // After 1000 bytes the data phase stops. The result is no code and nothing delivered, not a
    // partial object.
    EXPECT_FALSE(code) << "a cut data phase is no transaction";
    EXPECT_TRUE(got.empty());

    rig.camera->unplug();
    // Unplugging shows as a lost executor, after which operations give nullopt.
    EXPECT_TRUE(rig.executor.isLost());
    EXPECT_FALSE(zq::ptpGetStorageIDs(rig.session));
}

// A device thread downloads objects and drains events while the test thread changes the body at
// the same time. Every download must still arrive whole.
TEST(PtpOverSim, TheBodyIsSharedBetweenATestThreadAndADeviceThread)
{
    Rig rig;
    SimObject o;
    o.content = SimContent::generated(20000);
    const uint32_t handle = rig.camera->addObject(o);
    ASSERT_TRUE(rig.session.open());
    constexpr int rounds = 200;
    int downloaded = 0;
    std::thread device([&] {
        for (int i = 0; i < rounds; ++i) {
            std::optional<uint16_t> code;
            const Blob got =
                collect(code, [&](const zq::PtpChunkSink& s) { return zq::ptpGetObject(rig.session, handle, s); });
            // Touched only by the device thread and read after join().
            downloaded += code == pc::OK && got.size() == 20000;
            while (rig.session.readEvent(0)) {
            }
        }
    });
    // The test thread turns a dial, adds objects and reads the log while the downloads run.
    for (int i = 0; i < rounds; ++i) {
        rig.camera->turnDial(0x500F, SimValue::num(i % 2 ? 200 : 400));
        SimObject more;
        more.content = SimContent::generated(10);
        rig.camera->addObject(more);
        (void)rig.camera->log().size();
    }
    device.join();
    EXPECT_EQ(downloaded, rounds);
    // The log holds the OpenSession plus one GetObject per round. Dial turns, added objects and
    // event reads add no entries.
    EXPECT_EQ(rig.camera->log().size(), size_t(rounds) + 1);
}

} // namespace
