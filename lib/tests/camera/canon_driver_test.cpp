// The Canon driver against the simulated Canon body, in the body's virtual time: the connect
// transcript and drain, events, buffered transfers and their expiry, disconnect, the two-stage
// release, grouping and naming, both download paths with their piece positions, and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "camera/camera_settings.h"
#include "camera/ptp/makers/canon_driver.h"
#include "import/import_store.h"
#include "ptp/ptp_profile.h"
#include "support/log_capture.h"
#include "support/piece_recorder.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_canon.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace cc = canoncode;
using zq::CameraDriverEvent;

// Each fixture test builds a rig around the simulated Canon body, connects a PtpCanonDriver
// through it and then checks the driver in two ways: by the events returned from tick() and by the
// operation log the body keeps. The factory in makeRig gives the driver the rig's VirtualClock for
// steady time and sleeps, and the fixture's wallMicros for wall time, so waits and retries use
// only virtual time. Table tests that need a fresh body reassign canon and call makeRig again
// before they connect. mark() with entriesSince() or codesSince() isolates the transactions that
// one step sends. One second in nanoseconds, the unit of VirtualClock.
constexpr int64_t SECOND = 1'000'000'000;

class CanonDriver : public ::testing::Test {
protected:
    void SetUp() override { makeRig(); }

    // Destroys any previous rig before building the next. It attaches the body to the new
    // simulated camera and installs a factory, so that each connect gets a driver wired to this
    // fixture's clocks.
    void makeRig()
    {
        rig.reset();
        rig = std::make_unique<PtpCameraRig>(canon.personality());
        canon.attach(*rig->camera);
        // The cast relies on the rig's camera clock being a VirtualClock. Every advance the test
        // makes with waitNs is then seen by the driver.
        clock = static_cast<VirtualClock*>(&rig->camera->clock());
        rig->ptp.setDriverFactory([this](std::unique_ptr<zq::PtpDevice> d) {
            auto driver = std::make_unique<zq::PtpCanonDriver>(std::move(d));
            zq::PtpCanonClock c;
            // The lambdas capture this and read clock and wallMicros at each call, so a test can
            // change wallMicros between shots, as the group-id test does.
            c.steadyNs = [this] { return clock->nowNs(); };
            c.wallMicros = [this] { return wallMicros; };
            // A driver sleep advances the virtual clock instead of blocking, so a retry loop shows
            // up as elapsed virtual time that a test can measure.
            c.sleepNs = [this](int64_t ns) { clock->waitNs(ns); };
            driver->setClock(std::move(c));
            return driver;
        });
    }

    zq::PtpCanonDriver& driver() { return static_cast<zq::PtpCanonDriver&>(*rig->ptp.driver()); }
    // Ticks the rig at the current virtual time and returns the driver events that this tick
    // produced.
    std::vector<CameraDriverEvent> tick() { return rig->ptp.tick(clock->nowNs()); }

    // Returns the codes logged after position mark. The mark is clamped to the log size, so a
    // stale or too-large mark gives an empty list rather than running past the end.
    std::vector<uint16_t> codesSince(size_t mark)
    {
        const auto codes = rig->camera->loggedCodes();
        return std::vector<uint16_t>(codes.begin() + static_cast<ptrdiff_t>(std::min(mark, codes.size())), codes.end());
    }
    std::vector<SimLogEntry> entriesSince(size_t mark)
    {
        const auto log = rig->camera->log();
        return std::vector<SimLogEntry>(log.begin() + static_cast<ptrdiff_t>(std::min(mark, log.size())), log.end());
    }
    size_t mark() { return rig->camera->log().size(); }

    static std::vector<CameraDriverEvent> objects(const std::vector<CameraDriverEvent>& events)
    {
        std::vector<CameraDriverEvent> out;
        for (const CameraDriverEvent& e : events)
            if (e.kind == zq::CameraDriverEventKind::ObjectAdded)
                out.push_back(e);
        return out;
    }
    // Finds the result of the RequestFinished event whose id matches. It is empty when the request
    // produced no such event, so a missing finish fails the comparison instead of matching a
    // default.
    static std::optional<zq::DriverOutcome> outcome(const std::vector<CameraDriverEvent>& events, uint64_t id)
    {
        for (const CameraDriverEvent& e : events)
            if (e.kind == zq::CameraDriverEventKind::RequestFinished && e.id == id)
                return e.result;
        return std::nullopt;
    }

    // Builds the payload of a transfer-request event: handle, format, two zero fields and the
    // size, 16 bytes little-endian.
    static Blob transferRecord(uint32_t handle, uint16_t format, uint32_t size)
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(handle).u16(format).u16(0).u32(0).u32(size);
        return w.take();
    }
    // Builds a property-change payload: the property code followed by its raw value bytes.
    static Blob propertyRecord(uint32_t prop, const Blob& value)
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(prop).bytes(value);
        return w.take();
    }

    SimCanonBody canon;
    std::unique_ptr<PtpCameraRig> rig;
    VirtualClock* clock = nullptr;
    // A fixed starting wall time in microseconds. It is only ever read through the factory's
    // wallMicros lambda.
    int64_t wallMicros = 1'700'000'000'000'000;
};

TEST_F(CanonDriver, ConnectSendsTheHandshakeInOrderAndDrainsTheList)
{
    ASSERT_TRUE(rig->ptp.connect());
    // The handshake as the body logs it, from session open (0x1002) and DeviceInfo (0x1001) to two
    // drain polls (0x9116). The 0x9114 and 0x9115 pair appears twice around 0x9127.
    const std::vector<uint16_t> expected = {0x1002, 0x1001, 0x9108, 0x9114, 0x9115, 0x9127, 0x9114,
                                            0x9115, 0x911A, 0x9110, 0x9127, 0x9116, 0x9116};
    EXPECT_EQ(rig->camera->loggedCodes(), expected);
    const auto log = rig->camera->log();
    // Entry 5 is the 0x9127 request for property 0xD1AF, the property that the later event tests
    // treat as the serial.
    EXPECT_EQ(log[5].params, std::vector<uint32_t>{0xD1AF});
    // Entry 8 is 0x911A, the capacity report, sent with the same three parameters that disconnect
    // repeats.
    EXPECT_EQ(log[8].params, (std::vector<uint32_t>{0x4FFFFFFF, 4096, 1}));
    EXPECT_EQ(canon.destination(), cc::DestHost) << "the profile's preferred host value";
    EXPECT_EQ(rig->ptp.identity().serial, zq::String("012345678901")) << "the serial from the event, not DeviceInfo";
    EXPECT_EQ(rig->ptp.shutterCount(), 4321u);
    EXPECT_TRUE(canon.remoteMode());
}

TEST_F(CanonDriver, ConnectFailsOnlyWhereTheHandshakeCannotGoOn)
{
    struct Row {
        const char* name;
        SimFault fault;
        bool connects;
        bool capacitySent;
    } rows[] = {
        {"remote_mode_refused", SimFault::respond(0x9114, 0x2019), false, false},
        {"event_mode_busy", SimFault::respond(0x9115, 0x2019), false, false},
        {"drain_poll_refused", SimFault::respond(0x9116, 0x2002), false, true},
        {"device_info_ex_refused_does_not_matter", SimFault::respond(0x9108, 0x2005), true, true},
        {"destination_refused_does_not_matter", SimFault::respond(0x9110, 0x2002), true, true},
    };
    // Each row gets a new body and rig, so that one row's injected fault and logged codes cannot
    // leak into the next.
    for (const Row& row : rows) {
        canon = SimCanonBody();
        makeRig();
        rig->camera->inject(row.fault);
        EXPECT_EQ(rig->ptp.connect(), row.connects) << row.name;
        const auto codes = rig->camera->loggedCodes();
        // 0x911A marks how far the handshake got. A refused 0x9114 or 0x9115 stops before the
        // capacity is sent, while a refused drain poll fails after it.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x911A) > 0, row.capacitySent) << row.name;
    }
}

TEST_F(CanonDriver, AFloodingBodyStopsTheDrainAfterSixteenPolls)
{
    canon.setFlooding(true);
    ASSERT_TRUE(rig->ptp.connect());
    const auto codes = rig->camera->loggedCodes();
    // A body that never empties its event list still lets connect succeed. The driver stops after
    // exactly DRAIN_POLLS polls.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x9116), zq::PtpCanonDriver::DRAIN_POLLS);
}

TEST_F(CanonDriver, PropertyEventsKeepTheSerialAndImageFormat)
{
    ASSERT_TRUE(rig->ptp.connect());
    struct Row {
        const char* name;
        uint16_t code;
        Blob payload;
        std::string serial;
        bool qualityOffered;
    } rows[] = {
        {"serial_with_a_control_byte_is_discarded", cc::EvPropValueChanged,
         propertyRecord(0xD1AF, Blob{'A', 'B', 'C', 5}), "012345678901", true},
        {"serial_up_to_the_zero_byte", cc::EvPropValueChanged,
         propertyRecord(0xD1AF, Blob{'1', '2', '3', '4', '5', '6', 0, 'x', 'y'}), "123456", true},
        {"three_entries_leave_no_image_format", cc::EvPropValueChanged,
         propertyRecord(0xD120, simCanonImageFormat({{6, 0, 4}, {1, 0, 3}, {8, 0, 3}})), "123456", false},
        {"two_entries_read", cc::EvPropValueChanged,
         propertyRecord(0xD120, simCanonImageFormat({{6, 0, 4}, {1, 0, 3}})), "123456", true},
        {"short_state_event_keeps_value_zero", cc::EvCameraStatusChanged, Blob{1}, "123456", true},
    };
    // The rows share one connection and build on each other. The serial set by the second row is
    // the one the following rows expect to stay unchanged.
    for (const Row& row : rows) {
        canon.queueRecord(row.code, row.payload);
        tick();
        EXPECT_EQ(rig->ptp.identity().serial, zq::String(row.serial)) << row.name;
        const auto settings = rig->ptp.describeSettings();
        // describeSettings lists two entries while a readable image format is known and only one
        // once a three-entry value has been received. The next two-entry value brings the second
        // entry back.
        EXPECT_EQ(settings.size(), row.qualityOffered ? 2u : 1u) << row.name;
    }
}

TEST_F(CanonDriver, AnAllowedListThatDoesNotReadKeepsThePreviousOne)
{
    ASSERT_TRUE(rig->ptp.connect());
    canon.queueRecord(cc::EvPropValueChanged, propertyRecord(0xD120, simCanonImageFormat({{1, 0, 3}})));
    // Builds an allowed-list event: the property, a u32 of 3, the value count, then each value's
    // bytes.
    auto allowed = [](const std::vector<Blob>& values) {
        ByteWriter w(zq::Endian::Little);
        w.u32(0xD120).u32(3).u32(static_cast<uint32_t>(values.size()));
        for (const Blob& v : values)
            w.bytes(v);
        return w.take();
    };
    canon.queueRecord(cc::EvAvailListChanged,
                      allowed({simCanonImageFormat({{8, 2, 3}}), simCanonImageFormat({{6, 0, 3}, {1, 1, 3}})}));
    // A list whose only value is a count of 3 does not read as an image format. The options from
    // the previous list must survive it.
    canon.queueRecord(cc::EvAvailListChanged, allowed({Blob{3, 0, 0, 0}}));
    tick();
    const auto settings = rig->ptp.describeSettings();
    ASSERT_EQ(settings.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& o : settings[1].options)
        keys.push_back(std::string(o.key.view()));
    EXPECT_EQ(keys, (std::vector<std::string>{"heif-422-small", "craw-jpeg-medium"}));
    // The current value still comes from the one-entry format queued first, not from either
    // allowed list.
    EXPECT_EQ(settings[1].value, zq::String("jpeg-large"));
}

TEST_F(CanonDriver, TransfersLeftFromBeforeAreAnnouncedByTheFirstTick)
{
    const Blob bytes(1000, 0x42);
    // leaveInBuffer stands for a photo taken before this session. Its handle is returned so the
    // test can trace it to the announcement and the download.
    const uint32_t left = canon.leaveInBuffer(0xB108, SimContent::held(bytes));
    // A shot's two files, the JPEG first in handle order.
    const std::vector<uint32_t> shot =
        canon.leaveShotInBuffer({{0x3801, SimContent::generated(10)}, {0xB108, SimContent::generated(20)}});
    canon.setImageFormat({{6, 0, 4}, {1, 0, 3}});
    // An ObjectAdded seen while connecting is neither announced nor kept.
    ByteWriter added(zq::Endian::Little);
    added.u32(0x77).u32(0x10001).u16(0x3801).zeros(10).u32(10).u32(0).u32(0).text("OLD.JPG").u8(0);
    canon.queueRecord(cc::EvObjectAdded, added.take());
    LogCapture logs;
    ASSERT_TRUE(rig->ptp.connect());
    // The three buffered transfers are only deferred during connect. The events taken right after
    // it carry no ObjectAdded, so the first announcement falls to the first tick.
    EXPECT_EQ(driver().deferredTransfers(), 3u);
    EXPECT_TRUE(objects(rig->ptp.driver()->takeEvents()).empty());

    const auto announced = objects(tick());
    EXPECT_EQ(logs.count("canon: recovering 3 transfer(s) left outstanding by a previous session"), 1u);
    ASSERT_EQ(announced.size(), 3u);
    // Announcement order is the lone transfer first, then the shot with its raw (shot[1]) ahead of
    // its JPEG, even though the JPEG has the lower handle.
    EXPECT_EQ(announced[0].handle, left);
    EXPECT_EQ(announced[0].groupId, 0u) << "alone in its shot: not grouped";
    EXPECT_EQ(announced[0].fileName, zq::String("IMG_0042.CR3"));
    // The shot comes back as one group, raw first, as at capture.
    EXPECT_EQ(announced[1].handle, shot[1]);
    EXPECT_NE(announced[1].groupId, 0u);
    EXPECT_EQ(announced[2].groupId, announced[1].groupId);
    EXPECT_TRUE(announced[1].primary);
    EXPECT_FALSE(announced[2].primary);
    EXPECT_EQ(announced[2].fileName, zq::String("IMG_0043.JPG"));
    EXPECT_EQ(announced[2].nameHint, zq::String("IMG_0043.CR3"));
    for (const CameraDriverEvent& e : announced)
        EXPECT_TRUE(e.fetchNow);
    const auto object = rig->ptp.downloadObject(left);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->fileName, zq::String("IMG_0042.CR3")) << "the body's name, not one made from the handle";
    EXPECT_EQ(object->data.size(), bytes.size());
    // A successful buffered download reports completion to the body for exactly that handle.
    EXPECT_EQ(canon.completed(), std::vector<uint32_t>{left});
}

TEST_F(CanonDriver, AnUnfetchedTransferExpiresAfterThirtySecondsOnePerTick)
{
    ASSERT_TRUE(rig->ptp.connect());
    const uint32_t a = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    const uint32_t b = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    // Queued in reverse handle order, so the expiry order below is proven to follow the handle and
    // not the order of arrival.
    canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(b, 0x3801, 10));
    canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(a, 0x3801, 10));
    tick();
    EXPECT_EQ(driver().pendingTransfers(), 2u);
    zqtest::LogCapture logs;
    struct Step {
        const char* name;
        int64_t advance;
        std::vector<uint32_t> cancelled;
    } steps[] = {
        {"one_ns_short_of_thirty_seconds", 30 * SECOND - 1, {}},
        {"exactly_thirty_seconds_gives_up_the_lower_handle", 1, {a}},
        {"the_other_on_the_next_tick", 0, {a, b}},
    };
    // Virtual time accumulates over the steps: 30 s minus 1 ns cancels nothing, 1 ns more reaches
    // 30 s and cancels a only, and a tick with no advance cancels b. Each tick gives up at most
    // one transfer.
    for (const Step& step : steps) {
        clock->waitNs(step.advance);
        tick();
        EXPECT_EQ(canon.cancelled(), step.cancelled) << step.name;
    }
    EXPECT_EQ(driver().pendingTransfers(), 0u);
    EXPECT_EQ(logs.count(fmt::format("canon: transfer 0x{:08x} was never fetched - cancelling", a)), 1u);
}

TEST_F(CanonDriver, DisconnectCancelsWhatWasOfferedAndLeavesEarlierTransfersInTheBody)
{
    // A connect that ends before its first tick (the settling connect) offered nothing: the photo
    // waiting from before stays in the body.
    const uint32_t earlier = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    ASSERT_TRUE(rig->ptp.connect());
    EXPECT_EQ(driver().deferredTransfers(), 1u);
    rig->ptp.disconnect();
    EXPECT_TRUE(canon.cancelled().empty());
    EXPECT_EQ(canon.buffered(), std::vector<uint32_t>{earlier});

    // Announced transfers are cancelled in handle order, the capacity reported once after the last.
    ASSERT_TRUE(rig->ptp.connect());
    // A new transfer joins the earlier deferred one, so two are pending when disconnect runs.
    const uint32_t offered = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(offered, 0x3801, 10));
    tick();
    EXPECT_EQ(driver().pendingTransfers(), 2u);
    const size_t before = mark();
    rig->ptp.disconnect();
    using Sent = std::vector<std::pair<uint16_t, std::vector<uint32_t>>>;
    Sent sent;
    for (const auto& e : entriesSince(before))
        sent.emplace_back(e.code, e.params);
    // The teardown order: each pending transfer is cancelled with 0x9118, the capacity is reported
    // once, the release is let go from press 2 down to press 1, the two mode operations are sent
    // with 0, and the session is closed (0x1003).
    EXPECT_EQ(sent, (Sent{{0x9118, {earlier}},
                          {0x9118, {offered}},
                          {0x911A, {0x4FFFFFFF, 4096, 1}},
                          {0x9129, {2}},
                          {0x9129, {1}},
                          {0x9114, {0}},
                          {0x9115, {0}},
                          {0x1003, {}}}));
}

TEST_F(CanonDriver, TheReleaseRefusalsFinishFailedWithTheirDiagnostics)
{
    // Each row sets the body's half-press status, full-press response code and an optional fault,
    // then lists the release operations expected as code and press pairs.
    struct Row {
        const char* name;
        uint32_t halfStatus;
        std::optional<SimFault> fault;
        uint16_t fullCode;
        std::vector<std::pair<uint16_t, uint32_t>> releases; // code and press
        zq::DriverOutcome outcome;
        std::string warning;
    } rows[] = {
        {"both_presses_ok",
         0,
         std::nullopt,
         0x2001,
         {{0x9128, 1}, {0x9128, 2}, {0x9129, 2}, {0x9129, 1}},
         zq::DriverOutcome::Ok,
         ""},
        {"half_press_busy",
         0,
         SimFault::respond(0x9128, 0x2019),
         0x2001,
         {{0x9128, 1}},
         zq::DriverOutcome::Failed,
         "canon: half-press rejected (rc 0x2019) - the body could not focus, or is not ready to capture"},
        {"half_press_no_response",
         0,
         SimFault::noResponse(0x9128),
         0x2001,
         {{0x9128, 1}},
         zq::DriverOutcome::Failed,
         "canon: half-press rejected (rc no response) - the body could not focus, or is not ready to capture"},
        {"focus_failed_status_1",
         1,
         std::nullopt,
         0x2001,
         {{0x9128, 1}, {0x9129, 1}},
         zq::DriverOutcome::Failed,
         "canon: half-press not honoured (rc ok, status 1) - not attempting the release"},
        {"full_press_refused",
         0,
         std::nullopt,
         0x2019,
         {{0x9128, 1}, {0x9128, 2}, {0x9129, 1}},
         zq::DriverOutcome::Failed,
         "canon: full-press rejected (rc 0x2019) - half-press had succeeded; last state event none this session"},
    };
    // Request ids increase across rows, so outcome() can only match the finish of this row's
    // capture.
    uint64_t id = 10;
    for (const Row& row : rows) {
        canon = SimCanonBody();
        makeRig();
        ASSERT_TRUE(rig->ptp.connect()) << row.name;
        canon.setHalfPressStatus(row.halfStatus);
        canon.setFullPressCode(row.fullCode);
        if (row.fault)
            rig->camera->inject(*row.fault);
        LogCapture logs;
        const size_t before = mark();
        rig->ptp.capture(++id);
        EXPECT_EQ(outcome(rig->ptp.driver()->takeEvents(), id), row.outcome) << row.name;
        std::vector<std::pair<uint16_t, uint32_t>> releases;
        // Only the release codes 0x9128 and 0x9129 are kept. A missing parameter is recorded as
        // press 0 so that it cannot pass as a valid press.
        for (const auto& e : entriesSince(before))
            if (e.code == 0x9128 || e.code == 0x9129)
                releases.emplace_back(e.code, e.params.empty() ? 0 : e.params[0]);
        EXPECT_EQ(releases, row.releases) << row.name;
        if (!row.warning.empty()) {
            EXPECT_EQ(logs.count(row.warning), 1u) << row.name;
        }
        if (row.fullCode != 0x2001) {
            size_t refusals = 0;
            for (const auto& line : logs.lines())
                refusals += line.text.rfind("  refusal: ", 0) == 0;
            EXPECT_GT(refusals, 1u) << "the diagnostics follow a refused full press";
        }
    }
}

TEST_F(CanonDriver, APhotoReportedDuringTheRefusalDiagnosticsIsNotLost)
{
    ASSERT_TRUE(rig->ptp.connect());
    canon.setFullPressCode(0x2019);
    const uint32_t earlier = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    // A transfer request waits in the body's event list before the capture. The refusal
    // diagnostics read it, and it must still come out as an announced object.
    canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(earlier, 0x3801, 10));
    LogCapture logs;
    rig->ptp.capture(1);
    EXPECT_EQ(logs.count(fmt::format("  refusal: event 0xc186 len 16 [0x{:x} 0x3801]", earlier)), 1u);
    const auto events = rig->ptp.driver()->takeEvents();
    EXPECT_EQ(outcome(events, 1), zq::DriverOutcome::Failed);
    const auto announced = objects(events);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].handle, earlier);
    // The photo found during the diagnostics is pending like any other transfer, ready to be
    // fetched or to expire.
    EXPECT_EQ(driver().pendingTransfers(), 1u);
}

TEST_F(CanonDriver, AShotInRawAndJpegIsOneGroupWithIncreasingIndexes)
{
    struct Row {
        const char* name;
        uint32_t destination;
        uint16_t rawFormat;
        std::string jpegName;
        std::string hint;
    } rows[] = {
        {"buffer_names_from_the_body", cc::DestHost, cc::FmtCr3, "IMG_0042.JPG", "IMG_0042.CR3"},
        {"card_names_from_the_body", cc::DestCard, cc::FmtCr3, "IMG_0042.JPG", "IMG_0042.CR3"},
        {"a_cr2_body_hints_cr2", cc::DestCard, cc::FmtCr2, "IMG_0042.JPG", "IMG_0042.CR2"},
        {"a_crw_body_hints_crw", cc::DestHost, cc::FmtCrw, "IMG_0042.JPG", "IMG_0042.CRW"},
    };
    for (const Row& row : rows) {
        canon = SimCanonBody();
        makeRig();
        // Both entries of the format are set before connect, so the driver knows the shot gives
        // two files.
        canon.setImageFormat({{6, 0, 4}, {1, 0, 3}});
        canon.setRawFormat(row.rawFormat);
        ASSERT_TRUE(rig->ptp.connect()) << row.name;
        // The destination is changed on the body after the handshake has written its own, so each
        // row captures to the place the row names.
        canon.setDestination(row.destination);
        rig->ptp.capture(1);
        const auto announced = objects(tick());
        ASSERT_EQ(announced.size(), 2u) << row.name;
        EXPECT_NE(announced[0].groupId, 0u) << row.name;
        EXPECT_EQ(announced[0].groupId, announced[1].groupId) << row.name;
        EXPECT_EQ(announced[0].groupSize, 2) << row.name;
        EXPECT_EQ(announced[0].groupIndex, 0) << row.name;
        EXPECT_EQ(announced[1].groupIndex, 1) << row.name;
        EXPECT_EQ(announced[0].groupFormat, static_cast<uint8_t>(zq::FileFormat::Raw)) << row.name;
        EXPECT_EQ(announced[1].groupFormat, static_cast<uint8_t>(zq::FileFormat::Raw)) << row.name;
        EXPECT_TRUE(announced[0].primary) << row.name;
        EXPECT_FALSE(announced[1].primary) << row.name;
        EXPECT_EQ(announced[1].fileName, zq::String(row.jpegName)) << row.name;
        // The JPEG carries the raw's name as its hint, with the extension taken from the body's
        // raw format: CR3, CR2 or CRW.
        EXPECT_EQ(announced[1].nameHint, zq::String(row.hint)) << row.name;
        // Only a capture to the host leaves the files in the body's buffer.
        EXPECT_EQ(announced[0].inBuffer, row.destination == cc::DestHost) << row.name;
    }
}

TEST_F(CanonDriver, GroupIdsNeverRepeatWhenTheWallClockStepsBack)
{
    canon.setImageFormat({{6, 0, 4}, {1, 0, 3}});
    ASSERT_TRUE(rig->ptp.connect());
    canon.setDestination(cc::DestHost);
    std::vector<uint64_t> ids;
    for (int shot = 0; shot < 3; ++shot) {
        rig->ptp.capture(static_cast<uint64_t>(shot + 1));
        for (const auto& e : objects(tick()))
            ids.push_back(e.groupId);
        // Moving the wall clock back 5 s per shot tests that group ids still rise when the time
        // they may draw on falls.
        wallMicros -= 5'000'000; // the clock is set back between shots
    }
    ASSERT_EQ(ids.size(), 6u);
    // Starting at 2, each step checks that both files of a shot share an id and that this id
    // exceeds the last id of the shot before.
    for (size_t i = 2; i < ids.size(); i += 2) {
        EXPECT_EQ(ids[i], ids[i + 1]);
        EXPECT_GT(ids[i], ids[i - 1]) << "shot " << i / 2;
    }
    // A third object after a full group opens a new one; one entry gives the default group.
    const uint32_t extra = canon.leaveInBuffer(0x3801, SimContent::generated(10));
    // A single extra transfer after a complete pair starts a new group with a larger id instead of
    // joining the full one.
    canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(extra, 0x3801, 10));
    const auto third = objects(tick());
    ASSERT_EQ(third.size(), 1u);
    EXPECT_GT(third[0].groupId, ids.back());
    canon.setImageFormat({{1, 0, 3}});
    rig->ptp.capture(9);
    const auto single = objects(tick());
    ASSERT_EQ(single.size(), 1u);
    // With a one-entry format a shot stands alone: group id 0 and size 1.
    EXPECT_EQ(single[0].groupId, 0u);
    EXPECT_EQ(single[0].groupSize, 1);
}

TEST_F(CanonDriver, BufferedDownloadsAskForTheirPiecesByPosition)
{
    ASSERT_TRUE(rig->ptp.connect());
    struct Row {
        const char* name;
        uint32_t size;
        std::vector<uint32_t> positions;
    } rows[] = {
        {"one_whole_piece", 262144, {3}},
        {"one_byte_over", 262145, {1, 3}},
        {"three_pieces", 600000, {1, 2, 3}},
        {"empty_object", 0, {}},
    };
    for (const Row& row : rows) {
        Blob bytes(row.size);
        // The i*7 byte pattern, truncated to 8 bits, makes a misplaced or repeated piece show up
        // as different data.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        // The piece-position log grows across rows. The count taken here isolates this row's
        // requests.
        const size_t seen = canon.piecePositions().size();
        const uint32_t h = canon.leaveInBuffer(0xB108, SimContent::held(bytes));
        canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(h, 0xB108, row.size));
        tick();
        PieceRecorder pieces(bytes);
        const auto object = rig->ptp.downloadObjectStreamed(h, pieces.sink());
        ASSERT_TRUE(object.has_value()) << row.name;
        EXPECT_EQ(std::vector<uint8_t>(object->data.span().begin(), object->data.span().end()), bytes) << row.name;
        EXPECT_EQ(pieces.received(), bytes.size()) << row.name << ": handed on as the pieces arrive";
        const auto positions = canon.piecePositions();
        // Pieces are at most 262,144 bytes. Position 3 marks the last or only piece, 1 the first
        // of several and 2 a middle one: 262,145 bytes gives 1 then 3, and 600,000 bytes gives 1,
        // 2, 3. An empty object requests no piece.
        EXPECT_EQ(std::vector<uint32_t>(positions.begin() + static_cast<ptrdiff_t>(seen), positions.end()),
                  row.positions)
            << row.name;
        EXPECT_EQ(canon.completed().back(), h) << row.name;
        EXPECT_EQ(driver().pendingTransfers(), 0u) << row.name;
    }
}

TEST_F(CanonDriver, ABufferedDownloadRetriesUntilTheExpiryAndNeverCompletesShort)
{
    ASSERT_TRUE(rig->ptp.connect());
    struct Row {
        const char* name;
        std::optional<SimFault> fault;
        // `claimed` is the size given in the transfer event. The default of waitsForTheExpiry
        // marks the rows that must finish well inside the 30 s limit.
        uint32_t claimed; // the size the event gives; the body holds 600,000 bytes
        bool downloads;
        bool cancelled;
        bool waitsForTheExpiry = false;
    } rows[] = {
        {"busy_second_piece_is_retried",
         [] {
             SimFault f = SimFault::respond(0x101B, 0x2019, 3);
             f.skip = 1;
             return f;
         }(),
         600000, true, false},
        {"slow_piece_is_retried", SimFault::noResponse(0x101B, 2), 600000, true, false},
        {"refused_second_piece_cancels",
         [] {
             SimFault f = SimFault::respond(0x101B, 0x2002);
             f.skip = 1;
             return f;
         }(),
         600000, false, true},
        {"object_shorter_than_announced_is_not_completed", std::nullopt, 700000, false, true},
        {"busy_past_the_expiry_gives_up", SimFault::respond(0x101B, 0x2019, -1), 600000, false, true, true},
    };
    for (const Row& row : rows) {
        // Clears the previous row's fault before this row's transfer is set up. The fault is
        // injected only after the tick, so it affects the download and nothing before it.
        rig->camera->clearFaults();
        const uint32_t h = canon.leaveInBuffer(0xB108, SimContent::generated(600000));
        canon.queueRecord(cc::EvRequestObjectTransfer, transferRecord(h, 0xB108, row.claimed));
        tick();
        if (row.fault)
            rig->camera->inject(*row.fault);
        const int64_t start = clock->nowNs();
        const auto object = rig->ptp.downloadObject(h);
        EXPECT_EQ(object.has_value(), row.downloads) << row.name;
        if (object) {
            EXPECT_EQ(object->data.size(), 600000u) << row.name;
        }
        const int64_t waited = clock->nowNs() - start;
        // Retries are measured in virtual time. Only the row that stays busy may reach 30 s, and
        // no row may exceed 31 s.
        EXPECT_EQ(waited >= 30 * SECOND, row.waitsForTheExpiry) << row.name;
        EXPECT_LT(waited, 31 * SECOND) << row.name;
        const auto completed = canon.completed();
        const auto cancelled = canon.cancelled();
        // A handle is completed only when all its bytes arrived, and cancelled when the download
        // fails. It must never be both, and nothing may stay pending.
        EXPECT_EQ(std::count(completed.begin(), completed.end(), h), row.downloads ? 1 : 0) << row.name;
        EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), h), row.cancelled ? 1 : 0) << row.name;
        EXPECT_EQ(driver().pendingTransfers(), 0u) << row.name;
    }
    rig->camera->clearFaults();
}

TEST_F(CanonDriver, CardObjectsAreReadInPiecesAndAShortOneIsNoDownload)
{
    canon.setImageFormat({{1, 0, 3}});
    ASSERT_TRUE(rig->ptp.connect());
    const Blob bytes(600000, 0x33);
    SimObject photo;
    photo.format = 0x3801;
    photo.filename = u"IMG_0100.JPG";
    photo.content = SimContent::held(bytes);
    const uint32_t whole = rig->camera->addObject(photo);
    // The same photo is added a second time with 700,000 bytes claimed against 600,000 held, so
    // reading it runs short.
    photo.claimedSize = 700000;
    const uint32_t shortOne = rig->camera->addObject(photo);

    PieceRecorder pieces(bytes);
    const auto object = rig->ptp.downloadObjectStreamed(whole, pieces.sink());
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->fileName, zq::String("IMG_0100.JPG"));
    EXPECT_EQ(object->data.size(), bytes.size());
    EXPECT_EQ(pieces.received(), bytes.size()) << "handed on as the pieces arrive";
    EXPECT_TRUE(pieces.endedWithLetGo());
    size_t partials = 0;
    for (const auto& e : rig->camera->log())
        partials += e.code == 0x101B && e.params.size() == 3;
    EXPECT_EQ(partials, 3u) << "standard partial reads of at most 262,144 bytes";
    EXPECT_FALSE(rig->ptp.downloadObject(shortOne).has_value());
    // A handle the body does not know has no ObjectInfo. The download fails before any read.
    EXPECT_FALSE(rig->ptp.downloadObject(0xDEAD).has_value()) << "no ObjectInfo, no read";
}

TEST_F(CanonDriver, SettingsAreDescribedAndAppliedThroughTheProfile)
{
    // Before the body reports its destination nothing is described, image format or not.
    EXPECT_TRUE(rig->ptp.describeSettings().empty());
    canon.setImageFormat({{6, 0, 3}, {1, 1, 3}});
    ASSERT_TRUE(rig->ptp.connect());
    auto settings = rig->ptp.describeSettings();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].kind, 10);
    // Setting kind 10 is the capture destination, which the handshake set to host.
    EXPECT_EQ(settings[0].value, zq::String("host"));
    ASSERT_EQ(settings[0].options.size(), 3u);
    EXPECT_EQ(settings[0].options[0].label, zq::String("Card"));
    EXPECT_EQ(settings[0].options[1].label, zq::String("Host (computer)"));
    EXPECT_EQ(settings[0].options[2].label, zq::String("Card + Host"));
    EXPECT_EQ(settings[1].value, zq::String("craw-jpeg-medium"));
    std::vector<std::string> labels;
    for (const auto& o : settings[1].options)
        labels.push_back(std::string(o.label.view()));
    // The labels follow the options offered for the image-format setting, kind 4.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"RAW", "CRAW", "RAW + JPEG (Large)", "CRAW + JPEG (Large)", "JPEG (Large)"}));

    struct Row {
        const char* name;
        uint16_t kind;
        std::optional<std::string> text;
        zq::DriverOutcome outcome;
        bool sends;
    } rows[] = {
        {"both", 10, "both", zq::DriverOutcome::Ok, true},
        {"card", 10, "card", zq::DriverOutcome::Ok, true},
        {"raw_jpeg_without_size", 4, "raw-jpeg", zq::DriverOutcome::Ok, true},
        {"words_in_the_wrong_order", 4, "large-raw-jpeg", zq::DriverOutcome::Unsupported, false},
        {"no_text", 4, std::nullopt, zq::DriverOutcome::Unsupported, false},
        {"another_kind", 2, "100", zq::DriverOutcome::Unsupported, false},
    };
    uint64_t id = 100;
    // The rows apply in order against one body. The last destination row (card) and the last
    // successful quality row (raw-jpeg, large by default) are what the body holds afterwards.
    for (const Row& row : rows) {
        const size_t before = mark();
        zq::SettingTarget target;
        if (row.text)
            target.value = zq::String(*row.text);
        rig->ptp.applySetting(++id, row.kind, target);
        EXPECT_EQ(outcome(rig->ptp.driver()->takeEvents(), id), row.outcome) << row.name;
        // An Unsupported request must not reach the body at all: no operation is logged.
        EXPECT_EQ(!codesSince(before).empty(), row.sends) << row.name;
    }
    EXPECT_EQ(canon.destination(), cc::DestCard);
    EXPECT_EQ(canon.imageFormat(), (std::vector<SimCanonEntry>{{6, 0, 4}, {1, 0, 3}}));
    tick();
    settings = rig->ptp.describeSettings();
    // After a tick the described values come from the body's change events, not from what was
    // requested.
    EXPECT_EQ(settings[0].value, zq::String("card")) << "read back from the body's events";
    EXPECT_EQ(settings[1].value, zq::String("raw-jpeg-large"));
}

// The destination's wire values come from the profile alone: a profile without a host value leaves
// the body's setting alone; a preferred value is written even when the body then refuses it.
TEST(CanonDestinationProfile, TheHandshakeWritesWhatTheProfileNames)
{
    struct Row {
        const char* name;
        const char* values;
        std::optional<uint32_t> written; // the value, which the body takes or the warning names
        uint32_t destination;
        std::string line;
    } rows[] = {
        {"no_host_value", R"({ value = 1, storageMode = "card" })", std::nullopt, cc::DestCard,
         "canon: no CaptureDestination wire for 'host' - leaving the body's own setting alone"},
        {"preferred_host_refused_by_the_body",
         R"({ value = 1, storageMode = "card" }, { value = 4, storageMode = "host" },
            { value = 5, storageMode = "host", preferred = true })",
         5, cc::DestCard, "canon: CaptureDestination := host (0x05) rejected"},
        {"last_host_without_a_preferred_one",
         R"({ value = 1, storageMode = "card" }, { value = 3, storageMode = "host" }, { value = 4, storageMode = "host" })",
         4, cc::DestHost, ""},
    };
    // Each row writes its own profile into a temporary directory next to a copy of the standard
    // profile. The Canon entry matches vendor extension 11 and defines property 0xD11C with the
    // row's values.
    for (const Row& row : rows) {
        TempDir dir;
        std::filesystem::copy(ZQ_SOURCE_PTP_DATA "/standard.toml", dir / "standard.toml");
        std::filesystem::create_directory(dir / "canon");
        std::ofstream(dir / "canon" / "canon.toml")
            << "name = \"canon\"\nmatch = { vendorExtensionId = 11 }\n[[property]]\ncode = 0xD11C\n"
               "name = \"CaptureDestination\"\ndataType = 0x0006\nwritable = true\nvalues = [\n"
            << row.values << "\n]\n";
        SimCanonBody canon;
        PtpCameraRig rig(canon.personality(), dir.str());
        canon.attach(*rig.camera);
        LogCapture logs;
        ASSERT_TRUE(rig.ptp.connect()) << row.name;
        const auto codes = rig.camera->loggedCodes();
        // 0x9110 is sent only when the profile names a host value. Whether the body accepted it
        // shows in destination() and in the logged warning.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x9110) > 0, row.written.has_value()) << row.name;
        EXPECT_EQ(canon.destination(), row.destination) << row.name;
        if (!row.line.empty()) {
            EXPECT_EQ(logs.count(row.line), 1u) << row.name;
        }
    }
}

TEST(CanonProfileValue, APreferredValueWinsElseTheLast)
{
    // Builds one value definition for profileValueCode: a wire code, its storage mode and whether
    // it is preferred.
    auto value = [](uint64_t code, const char* mode, bool preferred) {
        zq::PtpPropertyValueDef v;
        v.value.data = code;
        v.value.dataType = 0x0006;
        v.storageMode = zq::String(mode);
        v.preferred = preferred;
        return v;
    };
    zq::PtpPropertyDef def;
    def.code = 0xD11C;
    def.values = {value(0, "card", false), value(4, "host", false), value(5, "host", true)};
    EXPECT_EQ(zq::profileValueCode(&def, "host"), 5u);
    def.values[2].preferred = false;
    // With no value marked preferred, the last value with storage mode host wins. Here that is
    // still 5, because it is also last.
    EXPECT_EQ(zq::profileValueCode(&def, "host"), 5u) << "the last one";
    def.values = {value(5, "host", false), value(4, "host", false)};
    EXPECT_EQ(zq::profileValueCode(&def, "host"), 4u);
    EXPECT_FALSE(zq::profileValueCode(&def, "both"));
    // No matching storage mode, and a null definition, both give no code.
    EXPECT_FALSE(zq::profileValueCode(nullptr, "host"));
}

} // namespace
} // namespace zqtest
