// The Nikon driver against the simulated Nikon body in virtual time: readiness waits and polls,
// capture and autofocus, the memory's events as grouped announcements, downloads and their
// retries, the destination and quality settings, ApplicationMode and the switched-off body.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "camera/camera_settings.h"
#include "camera/ptp/makers/nikon_driver.h"
#include "import/import_store.h"
#include "ptp/ptp_datasets.h"
#include "support/log_capture.h"
#include "support/piece_recorder.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_nikon.h"
#include "support/temp_dir.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;
namespace nc = zqtest::nikoncode;
using Kind = zq::CameraDriverEventKind;

// One millisecond in nanoseconds. Tick times, the rig's clock and the driver's limits are all
// counted in nanoseconds.
constexpr int64_t MS = 1'000'000;

// Pairs the PTP rig with the simulated body's shared state and builds the driver with waits bound
// to the simulated camera's clock. A driver that waits 30 s therefore spends no real time, and
// now() shows exactly how long it waited.
struct NikonRig : PtpCameraRig {
    std::shared_ptr<SimNikonState> state;

    explicit NikonRig(SimNikonBody body = nikonBody(), const std::string& profileDir = ZQ_SOURCE_PTP_DATA)
        : PtpCameraRig(std::move(body.personality), profileDir), state(body.state)
    {
        // The factory is installed in the constructor, before any test connects, so every driver
        // this rig creates gets these waits. sleepNs goes to the camera clock's waitNs, which
        // advances simulated time instead of blocking.
        ptp.setDriverFactory([this](std::unique_ptr<zq::PtpDevice> d) {
            zq::NikonWaits waits;
            waits.steadyNowNs = [this] { return camera->clock().nowNs(); };
            waits.sleepNs = [this](int64_t ns) { camera->clock().waitNs(ns); };
            return std::make_unique<zq::PtpNikonDriver>(std::move(d), waits);
        });
    }

    // The cast relies on the factory above having built a PtpNikonDriver.
    zq::PtpNikonDriver& driver() { return *static_cast<zq::PtpNikonDriver*>(ptp.driver()); }
    int64_t now() { return camera->clock().nowNs(); }

    std::vector<zq::CameraDriverEvent> tick(int64_t at)
    {
        // Each tick's events are also kept in all, so outcomeOf can find a request that finished
        // on any earlier tick, not only the last one.
        std::vector<zq::CameraDriverEvent> events = ptp.tick(at);
        all.insert(all.end(), events.begin(), events.end());
        return events;
    }

    std::vector<zq::CameraDriverEvent> announced(const std::vector<zq::CameraDriverEvent>& events) const
    {
        // Keeps only ObjectAdded events, the announcements of new objects.
        std::vector<zq::CameraDriverEvent> out;
        for (const auto& e : events)
            if (e.kind == Kind::ObjectAdded)
                out.push_back(e);
        return out;
    }

    // The outcome of a request among every event ticked so far.
    std::optional<zq::DriverOutcome> outcomeOf(uint64_t id) const
    {
        // Scans every event kept so far. A second RequestFinished for the same id fails the test,
        // and the later result is the one returned.
        std::optional<zq::DriverOutcome> out;
        for (const auto& e : all)
            if (e.kind == Kind::RequestFinished && e.id == id) {
                EXPECT_FALSE(out.has_value()) << "request " << id << " finished twice";
                out = e.result;
            }
        return out;
    }

    size_t transactions(uint16_t code) const
    {
        // Counts how often an operation code appears in the simulated camera's transaction log.
        // The tests use it to show that an operation was never sent.
        const auto codes = camera->loggedCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }

    std::vector<std::vector<uint32_t>> paramsOf(uint16_t code) const
    {
        // Collects the parameters of each logged transaction with this code, in the order they
        // were sent.
        std::vector<std::vector<uint32_t>> out;
        for (const SimLogEntry& e : camera->log())
            if (e.code == code)
                out.push_back(e.params);
        return out;
    }

    int readyCalls() const
    {
        // Reads the body's count of DeviceReady asks with the state's mutex held.
        std::lock_guard lock(state->mutex);
        return state->deviceReadyCalls;
    }

    void shape(const std::function<void(SimNikonState&)>& f)
    {
        // Runs f on the simulated body's state with its mutex held, to change how the body answers
        // from then on.
        std::lock_guard lock(state->mutex);
        f(*state);
    }

    // Connected, in memory mode, with `shots` shots in the body's memory; their handles.
    std::vector<uint32_t> connectedInMemoryMode(int shots)
    {
        // Connects, then switches the destination to "host". If either step fails the result is
        // empty, so callers check its size before using any handle.
        if (!ptp.connect() || !apply(static_cast<uint16_t>(zq::SettingKindId::StorageMode), "host"))
            return {};
        return nikonShootIntoMemory(*camera, *state, shots);
    }

    bool apply(uint16_t kind, const char* key)
    {
        // Ids start at 90 and count up, which keeps them apart from the small ids the tests pass
        // to capture and autofocus directly.
        const uint64_t id = nextId++;
        zq::SettingTarget target;
        // A null key leaves the target's value unset; the settings test uses this for its no-text
        // row.
        if (key)
            target.value = zq::String(key);
        ptp.applySetting(id, kind, target);
        // One tick at the current time lets the driver report the request's end before its outcome
        // is looked up. apply returns true only for Ok and leaves the outcome in lastOutcome.
        tick(now());
        lastOutcome = outcomeOf(id);
        return lastOutcome == zq::DriverOutcome::Ok;
    }

    std::vector<zq::CameraDriverEvent> all;
    std::optional<zq::DriverOutcome> lastOutcome;
    uint64_t nextId = 90;
};

constexpr uint16_t STORAGE = static_cast<uint16_t>(zq::SettingKindId::StorageMode);
constexpr uint16_t QUALITY = static_cast<uint16_t>(zq::SettingKindId::ImageQuality);

// ---- readiness ----

TEST(NikonDriver, ConnectWaitsForReadinessInStepsOf100msUpToItsLimit)
{
    // A body busy for five asks is asked at 0, 100, ... and 500 ms: six asks and 500 ms in all.
    // One that never gets ready is asked once at 0 and once per 100 ms up to 30 s, which makes 301
    // asks, and the wait stops there.
    struct Row {
        const char* name;
        int busyPolls;
        bool neverReady;
        bool withoutDeviceReady;
        int expectedCalls;
        int64_t expectedWaitNs;
    };
    const Row rows[] = {
        {"ready at once: one ask, no wait", 0, false, false, 1, 0},
        {"busy for five asks: ready on the sixth, 500 ms later", 5, false, false, 6, 500 * MS},
        {"never ready: given up at 30 s, not later", 0, true, false, 301, 30'000 * MS},
        {"no DeviceReady: nothing asked", 0, false, true, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // nikonBody with a list builds a body that lacks those operations. Without DeviceReady the
        // driver asks nothing and does not wait.
        NikonRig rig(row.withoutDeviceReady ? nikonBody({nc::DeviceReady}) : nikonBody());
        rig.shape([&](SimNikonState& s) {
            s.busyLeft = row.busyPolls;
            s.neverReady = row.neverReady;
        });
        // The log capture starts before connect, so a give-up warning written during connect is
        // counted.
        LogCapture log;
        ASSERT_TRUE(rig.ptp.connect());
        EXPECT_EQ(rig.readyCalls(), row.expectedCalls);
        // Only the driver's sleeps move the simulated clock, so now() after connect is the total
        // time it waited.
        EXPECT_EQ(rig.now(), row.expectedWaitNs);
        EXPECT_EQ(log.count("nikon: the camera is still busy after 30 s"), row.neverReady ? 1u : 0u);
    }
}

// A poll is sent only once 100 ms have passed since the previous poll. The step counts from the
// last poll, not from a fixed grid: 1050 ms sends nothing, 1120 ms polls, then 1220 and 1320 ms.
TEST(NikonDriver, APendingRequestIsPolledEvery100msAndFinishedByTheLastAnswer)
{
    NikonRig rig;
    ASSERT_TRUE(rig.ptp.connect());
    // After the capture the body answers busy three times before it is ready.
    rig.shape([](SimNikonState& s) { s.busyPolls = 3; });
    const int before = rig.readyCalls();
    rig.ptp.capture(1);
    EXPECT_EQ(rig.readyCalls(), before + 1) << "the idle check asks once";
    EXPECT_FALSE(rig.outcomeOf(1)) << "pending while the body works";

    rig.tick(1000 * MS); // first poll at once: busy
    rig.tick(1050 * MS); // 50 ms later: no poll
    EXPECT_EQ(rig.readyCalls(), before + 2);
    rig.tick(1120 * MS); // 120 ms after the first: polled again, busy
    EXPECT_EQ(rig.readyCalls(), before + 3);
    rig.tick(1220 * MS); // busy for the third time
    EXPECT_FALSE(rig.outcomeOf(1));
    rig.tick(1320 * MS); // ready
    EXPECT_EQ(rig.outcomeOf(1), zq::DriverOutcome::Ok);
}

// The limit counts from the first poll at tick 0. At 100 ms before the limit the request is still
// open; at the limit it fails and the warning is logged once. The capture's limit is 120 s, the
// autofocus's 10 s.
TEST(NikonDriver, ABodyBusyForeverFailsTheRequestAtItsLimit)
{
    struct Row {
        const char* name;
        bool autofocus;
        int64_t limitNs;
        const char* warning;
    };
    const Row rows[] = {
        {"capture after 120 s", false, 120'000 * MS, "nikon: the camera is still busy with the capture after 120 s"},
        {"autofocus after 10 s", true, 10'000 * MS, "nikon: the camera is still busy with the autofocus after 10 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        LogCapture log;
        if (row.autofocus)
            rig.ptp.autofocus(7);
        else
            rig.ptp.capture(7);
        // From here on every DeviceReady ask answers busy.
        rig.shape([](SimNikonState& s) { s.neverReady = true; });
        rig.tick(0);
        rig.tick(row.limitNs - 100 * MS);
        EXPECT_FALSE(rig.outcomeOf(7)) << "still inside the limit";
        rig.tick(row.limitNs);
        EXPECT_EQ(rig.outcomeOf(7), zq::DriverOutcome::Failed);
        EXPECT_EQ(log.count(row.warning), 1u);
    }
}

TEST(NikonDriver, CaptureAndAutofocusRefusalsAndFinalAnswers)
{
    {
        SCOPED_TRACE("OutOfFocus after a capture fails it in words of its own");
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        LogCapture log;
        rig.ptp.capture(3);
        // The body's last answer, OutOfFocus, fails the capture with a warning that names the
        // cause.
        rig.shape([](SimNikonState& s) { s.finalAnswer = nc::OutOfFocus; });
        rig.tick(0);
        EXPECT_EQ(rig.outcomeOf(3), zq::DriverOutcome::Failed);
        EXPECT_EQ(log.count("nikon: the camera did not fire - it could not find focus (OutOfFocus)"), 1u);
    }
    {
        SCOPED_TRACE("a capture while a focus run is pending is refused; the focus run goes on");
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        // Two busy answers keep the autofocus open while the capture is requested.
        rig.shape([](SimNikonState& s) { s.busyPolls = 2; });
        LogCapture log;
        rig.ptp.autofocus(4);
        rig.ptp.capture(5);
        // The capture is refused on this tick because request 4 is still open, and the refusal
        // does not end 4. Request 4 is busy at 0 and 100 ms and finishes Ok at 200 ms.
        rig.tick(0);
        EXPECT_EQ(rig.outcomeOf(5), zq::DriverOutcome::Failed);
        EXPECT_EQ(log.count("nikon: capture refused - request 4 is still running"), 1u);
        EXPECT_FALSE(rig.outcomeOf(4));
        rig.tick(100 * MS);
        rig.tick(200 * MS);
        EXPECT_EQ(rig.outcomeOf(4), zq::DriverOutcome::Ok);
    }
    {
        SCOPED_TRACE("without DeviceReady a capture finishes at once and autofocus is unsupported");
        // With no DeviceReady to poll, a capture ends Ok on the first tick, while autofocus is
        // reported Unsupported.
        NikonRig rig(nikonBody({nc::DeviceReady}));
        ASSERT_TRUE(rig.ptp.connect());
        rig.ptp.capture(6);
        rig.ptp.autofocus(7);
        rig.tick(0);
        EXPECT_EQ(rig.outcomeOf(6), zq::DriverOutcome::Ok);
        EXPECT_EQ(rig.outcomeOf(7), zq::DriverOutcome::Unsupported);
    }
}

// The operation and its parameters depend on whether the body lists InitiateCaptureRecInMedia and
// on the destination. With it, the last parameter is 1 for host and 0 for card. Without it, host
// uses InitiateCaptureRecInSdram and card uses the standard InitiateCapture.
TEST(NikonDriver, TheTriggerFollowsTheOperationsTheBodyListsAndTheDestination)
{
    struct Row {
        const char* name;
        std::vector<uint16_t> without;
        const char* destination;
        uint16_t operation;
        std::vector<uint32_t> params;
    };
    const Row rows[] = {
        {"with InitiateCaptureRecInMedia, into memory", {}, "host", nc::InitiateCaptureRecInMedia, {0xFFFFFFFE, 1}},
        {"with InitiateCaptureRecInMedia, onto the card", {}, "card", nc::InitiateCaptureRecInMedia, {0xFFFFFFFE, 0}},
        {"without it, into memory",
         {nc::InitiateCaptureRecInMedia},
         "host",
         nc::InitiateCaptureRecInSdram,
         {0xFFFFFFFF}},
        {"without it, onto the card", {nc::InitiateCaptureRecInMedia}, "card", pc::InitiateCapture, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NikonRig rig(nikonBody(row.without));
        ASSERT_TRUE(rig.ptp.connect());
        ASSERT_TRUE(rig.apply(STORAGE, row.destination));
        rig.ptp.capture(11);
        rig.tick(0);
        EXPECT_EQ(rig.outcomeOf(11), zq::DriverOutcome::Ok);
        // Exactly one transaction of the expected operation is sent for one capture.
        ASSERT_EQ(rig.paramsOf(row.operation).size(), 1u);
        EXPECT_EQ(rig.paramsOf(row.operation)[0], row.params);
    }
}

// In card mode no memory events are read. Of the two ticks, the first sends one DeviceReady poll;
// the second, 10 ms later, falls under the 100 ms step and sends nothing.
TEST(NikonDriver, InCardModeATickSendsOnlyTheReadinessPolls)
{
    NikonRig rig;
    ASSERT_TRUE(rig.ptp.connect());
    ASSERT_TRUE(rig.apply(STORAGE, "card"));
    rig.ptp.capture(1);
    const size_t before = rig.camera->log().size();
    rig.tick(0);
    rig.tick(10 * MS);
    const auto log = rig.camera->log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().code, nc::DeviceReady);
}

// ---- the body's memory ----

TEST(NikonDriver, MemoryEventsBecomeOneGroupPerShot)
{
    // The rows differ in the body's compression and in which file of a pair the body reports
    // first.
    struct Row {
        const char* name;
        uint64_t compression;
        bool jpegFirst;
        size_t filesPerShot;
    };
    const Row rows[] = {
        {"NEF+JPEG, NEF first", nc::NefJpegFine, false, 2},
        {"NEF+JPEG, JPEG first", nc::NefJpegFine, true, 2},
        {"JPEG alone", nc::JpegFine, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NikonRig rig;
        // The body's CompressionSetting holds the row's compression, with 2 and that value as its
        // allowed values.
        rig.camera->setProperty({nc::CompressionSetting, 0x0002, true, SimValue::num(2), SimValue::num(row.compression),
                                 std::vector<SimValue>{SimValue::num(2), SimValue::num(row.compression)}});
        ASSERT_TRUE(rig.ptp.connect());
        ASSERT_TRUE(rig.apply(STORAGE, "host"));
        rig.ptp.describeSettings(); // reads the body's quality
        rig.shape([&](SimNikonState& s) {
            s.shotsPerCapture = 3; // a burst: one CaptureComplete after all three shots
            s.jpegFirst = row.jpegFirst;
        });
        rig.ptp.capture(1);
        const auto objects = rig.announced(rig.tick(0));
        // All announcements come from one tick: one per file for each of the three shots, each
        // flagged inBuffer and fetchNow.
        ASSERT_EQ(objects.size(), 3 * row.filesPerShot);
        std::map<uint64_t, std::vector<zq::CameraDriverEvent>> groups;
        for (const auto& e : objects) {
            EXPECT_TRUE(e.inBuffer && e.fetchNow);
            EXPECT_NE(e.groupId, 0u);
            groups[e.groupId].push_back(e);
        }
        ASSERT_EQ(groups.size(), 3u) << "one group per shot, never a burst in one";
        for (const auto& [id, members] : groups) {
            ASSERT_EQ(members.size(), row.filesPerShot);
            if (row.filesPerShot == 1) {
                EXPECT_EQ(members[0].groupSize, 1);
                EXPECT_TRUE(members[0].primary);
                continue;
            }
            // The stem is the first eight characters of the first member's name, for example
            // DSC_0001 from DSC_0001.JPG. Both files of a shot share it, and both hints name the
            // NEF.
            const std::string stem = members[0].fileName.str().substr(0, 8);
            std::set<uint8_t> indices;
            for (const auto& m : members) {
                EXPECT_EQ(m.groupSize, 2);
                EXPECT_EQ(m.primary, m.format == static_cast<uint8_t>(zq::FileFormat::Raw)) << "the NEF is primary";
                EXPECT_EQ(m.groupFormat, static_cast<uint8_t>(zq::FileFormat::Raw)) << "the shot is the NEF's";
                EXPECT_EQ(m.nameHint.str(), stem + ".NEF");
                EXPECT_EQ(m.fileName.str().substr(0, 8), stem) << "both files of one shot";
                indices.insert(m.groupIndex);
            }
            // Indices 0 and 1 both appear, whether the JPEG or the NEF was reported first.
            EXPECT_EQ(indices, (std::set<uint8_t>{0, 1}));
        }
    }
}

// A thousand calls in a row must each give a larger id than the one before.
TEST(NikonDriver, GroupIdsNeverRepeat)
{
    uint64_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t id = zq::nikonNextGroupId();
        ASSERT_GT(id, last);
        last = id;
    }
}

TEST(NikonDriver, NamesFromTheBodyAreDisplayText)
{
    NikonRig rig;
    rig.camera->setProperty({nc::CompressionSetting, 0x0002, true, SimValue::num(6), SimValue::num(nc::NefJpegFine),
                             std::vector<SimValue>{SimValue::num(6)}});
    // One NEF+JPEG pair is shot into memory before connecting, so the driver finds it at connect.
    // The test names handles[0] as the NEF and handles[1] as the JPEG.
    const auto handles = nikonShootIntoMemory(*rig.camera, *rig.state, 1);
    rig.camera->withBody([&](SimBodyAccess& body) {
        body.findObject(handles[0])->filename = u"../\u0001DSC/0001.NEF";
        body.findObject(handles[1])->filename = u"../\u0001DSC/0001.JPG";
    });
    ASSERT_TRUE(rig.ptp.connect());
    rig.ptp.describeSettings();
    const auto objects = rig.announced(rig.tick(0));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].fileName.str(), ".._DSC_0001.NEF");
    // The second announcement, the JPEG, carries the cleaned NEF name as its hint.
    EXPECT_EQ(objects[1].nameHint.str(), ".._DSC_0001.NEF");
    // Downloading the JPEG returns the JPEG's own cleaned name.
    const auto download = rig.ptp.downloadObject(handles[1]);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->fileName.str(), ".._DSC_0001.JPG");
}

// Photos already in memory at connect are announced and downloaded rather than deleted unseen.
TEST(NikonDriver, PhotosLeftInMemoryAreFetchedNotDropped)
{
    NikonRig rig;
    const auto handles = nikonShootIntoMemory(*rig.camera, *rig.state, 2);
    LogCapture log;
    ASSERT_TRUE(rig.ptp.connect());
    EXPECT_EQ(rig.transactions(nc::DeleteImagesInSdram), 0u) << "nothing dropped unseen at connect";
    EXPECT_EQ(log.count("nikon: 2 photo(s) waiting in the camera's memory - downloading them"), 1u);
    const auto objects = rig.announced(rig.tick(0));
    ASSERT_EQ(objects.size(), 2u);

    // One arrives; the other is still in memory when the body leaves: only the first is dropped.
    ASSERT_TRUE(rig.ptp.downloadObject(objects[0].handle));
    // The download itself removes its photo from the body's memory, so only handles[1] remains.
    EXPECT_EQ(rig.state->memoryHandles(), std::vector<uint32_t>{handles[1]});
    rig.ptp.disconnect();
    // Disconnect deletes nothing further: the only DeleteImagesInSdram sent named handles[0], and
    // the leftover photo is counted in one log line.
    EXPECT_EQ(rig.state->memoryHandles(), std::vector<uint32_t>{handles[1]});
    EXPECT_EQ(rig.paramsOf(nc::DeleteImagesInSdram), (std::vector<std::vector<uint32_t>>{{handles[0]}}));
    EXPECT_EQ(log.count("nikon: 1 photo(s) not downloaded - left in the camera's memory"), 1u);
}

TEST(NikonDriver, AHandleUsedAgainAfterItsDownloadNamesANewImage)
{
    // A body without DeleteImagesInSdram that gives the next image the same handle.
    NikonRig rig(nikonBody({nc::DeleteImagesInSdram}));
    const auto handles = rig.connectedInMemoryMode(1);
    ASSERT_EQ(handles.size(), 1u);
    ASSERT_EQ(rig.announced(rig.tick(0)).size(), 1u);
    ASSERT_TRUE(rig.ptp.downloadObject(handles[0]));
    rig.shape([&](SimNikonState& s) {
        // The body reports a new image under the handle that was just downloaded.
        s.events.push_back(SimEvent{nc::EvObjectAddedInSdram, 0xFFFFFFFF, {handles[0]}});
    });
    // At 100 ms the next poll reads the event, and the handle is announced again as a new object.
    const auto again = rig.announced(rig.tick(100 * MS));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].handle, handles[0]);
    // The driver holds exactly one memory object for the handle, the new image, rather than none
    // or two.
    EXPECT_EQ(rig.driver().memoryObjects(), 1u);
}

// ---- downloads ----

TEST(NikonDriver, ADownloadComesInPiecesAndFreesTheBodysMemory)
{
    // 600,000 bytes are read with GetPartialObject in 262,144-byte pieces at offsets 0, 262,144
    // and 524,288. The last piece is 75,712 bytes, since 600,000 - 524,288 = 75,712.
    NikonRig rig;
    const auto handles = rig.connectedInMemoryMode(1);
    ASSERT_EQ(handles.size(), 1u);
    rig.camera->withBody(
        [&](SimBodyAccess& body) { body.findObject(handles[0])->content = SimContent::generated(600'000); });
    ASSERT_EQ(rig.announced(rig.tick(0)).size(), 1u);
    const Blob expected = rig.camera->contentOf(handles[0]);
    PieceRecorder pieces(expected);
    // The sink gets each piece as it arrives and then a final let-go, while the returned object
    // still holds the whole content.
    const auto object = rig.ptp.downloadObjectStreamed(handles[0], pieces.sink());
    ASSERT_TRUE(object);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), object->data.span().begin(), object->data.span().end()));
    EXPECT_EQ(pieces.received(), expected.size()) << "handed on as the pieces arrive";
    EXPECT_TRUE(pieces.endedWithLetGo());
    EXPECT_EQ(rig.paramsOf(pc::GetPartialObject),
              (std::vector<std::vector<uint32_t>>{
                  {handles[0], 0, 262144}, {handles[0], 262144, 262144}, {handles[0], 524288, 75712}}));
    // After the download the body's memory is empty, and the driver tracks no memory objects.
    EXPECT_TRUE(rig.state->memoryHandles().empty());
    EXPECT_EQ(rig.driver().memoryObjects(), 0u);
}

TEST(NikonDriver, AShortDownloadFailsIsTriedAgainAndIsFinallyLeftInMemory)
{
    NikonRig rig;
    const auto handles = rig.connectedInMemoryMode(1);
    ASSERT_EQ(handles.size(), 1u);
    // The body claims more than it holds: every read ends short.
    rig.camera->withBody([&](SimBodyAccess& body) {
        SimObject* o = body.findObject(handles[0]);
        // The body claims 100 bytes more than it holds, so every read comes up short and each
        // download fails.
        o->claimedSize = static_cast<uint32_t>(o->content.length() + 100);
    });
    LogCapture log;
    int64_t t = 0;
    ASSERT_EQ(rig.announced(rig.tick(t)).size(), 1u);
    // Each failed try keeps the photo in memory, and a tick 500 ms later announces nothing. Only
    // once RETRY_DELAY_NS has passed is the handle announced again. This repeats until
    // MAX_DOWNLOAD_TRIES tries have failed; after that the announcements stop.
    for (int attempt = 1; attempt <= zq::PtpNikonDriver::MAX_DOWNLOAD_TRIES; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(rig.ptp.downloadObject(handles[0])) << "short is no photo";
        EXPECT_EQ(rig.state->memoryHandles(), handles) << "kept in the body's memory";
        EXPECT_TRUE(rig.announced(rig.tick(t + 500 * MS)).empty()) << "not again before its delay";
        t += zq::PtpNikonDriver::RETRY_DELAY_NS;
        const auto again = rig.announced(rig.tick(t));
        const bool retried = attempt < zq::PtpNikonDriver::MAX_DOWNLOAD_TRIES;
        ASSERT_EQ(again.size(), retried ? 1u : 0u);
        if (retried) {
            EXPECT_EQ(again[0].handle, handles[0]);
        }
    }
    // After the last try one warning is logged and nothing is deleted, and disconnect leaves the
    // photo in the body's memory.
    EXPECT_EQ(log.count("nikon: DSC_0001.JPG did not download after 3 tries - left in the camera's memory"), 1u);
    EXPECT_EQ(rig.transactions(nc::DeleteImagesInSdram), 0u);
    rig.ptp.disconnect();
    EXPECT_EQ(rig.state->memoryHandles(), handles) << "disconnect keeps what did not arrive";
}

TEST(NikonDriver, ACardObjectWhoseReadFailsIsLeftAlone)
{
    NikonRig rig;
    ASSERT_TRUE(rig.ptp.connect());
    SimObject o;
    o.filename = u"DSC_0100.JPG";
    o.content = SimContent::generated(1000);
    const uint32_t handle = rig.camera->addObject(o);
    // A card object, not one in the body's memory, whose partial read is answered with
    // GeneralError.
    rig.camera->inject(SimFault::respond(pc::GetPartialObject, pc::GeneralError));
    const size_t before = rig.camera->log().size();
    EXPECT_FALSE(rig.ptp.downloadObject(handle));
    const auto log = rig.camera->log();
    // Exactly two transactions follow the request, GetObjectInfo and the failed read, with no
    // retry and no delete.
    ASSERT_EQ(log.size(), before + 2) << "GetObjectInfo and the failed read, nothing after";
    EXPECT_EQ(log.back().code, pc::GetPartialObject);
}

// ---- settings ----

zq::PtpPropDesc imageSizeDesc(std::vector<const char*> texts)
{
    // Builds a settable string property descriptor whose form lists the given texts as its allowed
    // values.
    zq::PtpPropDesc d;
    d.devicePropertyCode = 0x5003;
    d.dataType = zq::PTP_DT_STR;
    d.getSet = 1;
    d.formFlag = 2;
    std::vector<zq::PtpValue> values;
    for (const char* t : texts)
        values.push_back(zq::PtpValue{zq::String(t), zq::PTP_DT_STR});
    d.form = values;
    return d;
}

// Sizes are ranked by width times height, whatever their order in the list: the largest is 1, the
// smallest 3 and every size between is 2. For example 6048x4024 is 24,337,152 pixels, 5000x3000 is
// 15,000,000, 4512x3000 is 13,536,000 and 3008x2000 is 6,016,000.
TEST(NikonDriver, ImageSizesAreRankedByPixelCount)
{
    struct Row {
        const char* name;
        std::vector<const char*> texts;
        std::vector<std::pair<std::string, uint8_t>> expected;
    };
    const Row rows[] = {
        {"three sizes: large, medium, small",
         {"4512x3000", "6048x4024", "3008x2000"},
         {{"6048x4024", 1}, {"4512x3000", 2}, {"3008x2000", 3}}},
        {"four sizes: both middle ones medium",
         {"6048x4024", "5000x3000", "4512x3000", "3008x2000"},
         {{"6048x4024", 1}, {"5000x3000", 2}, {"4512x3000", 2}, {"3008x2000", 3}}},
        {"two sizes: no medium", {"6048x4024", "3008x2000"}, {{"6048x4024", 1}, {"3008x2000", 3}}},
        {"one size: large", {"6048x4024"}, {{"6048x4024", 1}}},
        {"texts without x or with a non-number are left out",
         {"6048*4024", "axb", "60x", "x40", "6048x4024", "12345678901x2"},
         {{"6048x4024", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, uint8_t>> got;
        // A text is kept only as two decimal numbers joined by x. "60x" and "x40" each lack one
        // side, and 12345678901 is past 32 bits, which parseDecimal refuses.
        for (const auto& s : zq::nikonImageSizes(imageSizeDesc(row.texts)))
            got.emplace_back(s.text.str(), s.rank);
        EXPECT_EQ(got, row.expected);
    }
    // parseDecimal accepts plain digits up to 4294967295 and refuses one past that, a leading plus
    // sign and empty text.
    EXPECT_EQ(zq::parseDecimal("4294967295"), 4294967295u);
    EXPECT_FALSE(zq::parseDecimal("4294967296"));
    EXPECT_FALSE(zq::parseDecimal("+1"));
    EXPECT_FALSE(zq::parseDecimal(""));
}

TEST(NikonDriver, DestinationAndQualityAreDescribedThroughTheProfile)
{
    NikonRig rig;
    ASSERT_TRUE(rig.ptp.connect());
    const auto settings = rig.ptp.describeSettings();
    // The driver describes exactly two settings, destination first and quality second.
    ASSERT_EQ(settings.size(), 2u);
    const zq::SettingDescriptor& destination = settings[0];
    EXPECT_EQ(destination.kind, STORAGE);
    EXPECT_TRUE(destination.settable);
    // A fresh body's destination reads as card, and host is the second option, with a label of its
    // own.
    EXPECT_EQ(destination.value.str(), "card");
    ASSERT_EQ(destination.options.size(), 2u);
    EXPECT_EQ(destination.options[1].key.str(), "host");
    EXPECT_EQ(destination.options[1].label.str(), "Host (computer)");

    const zq::SettingDescriptor& quality = settings[1];
    EXPECT_EQ(quality.kind, QUALITY);
    EXPECT_EQ(quality.value.str(), "jpeg-large");
    std::vector<std::string> keys;
    // Quality keys come in a fixed order: raw first, then raw with each JPEG size, then JPEG
    // alone, from large to small.
    for (const auto& o : quality.options)
        keys.push_back(o.key.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"raw", "raw-jpeg-large", "raw-jpeg-medium", "raw-jpeg-small",
                                              "jpeg-large", "jpeg-medium", "jpeg-small"}));
}

// After each apply the test reads the body's compression and image size and counts the
// SetDevicePropValue writes to ImageSize. jpeg-small, for example, writes JpegFine and then the
// smallest size, 3024x2016.
TEST(NikonDriver, DestinationAndQualityAreApplied)
{
    struct Row {
        const char* name;
        uint16_t kind;
        const char* key;
        zq::DriverOutcome outcome;
        std::optional<uint64_t> compression; // what the body holds afterwards
        std::optional<std::u16string> size;  // likewise
        size_t sizeWrites;
    };
    const Row rows[] = {
        {"raw writes only the compression", QUALITY, "raw", zq::DriverOutcome::Ok, nc::Nef, u"6048x4024", 0},
        {"jpeg-small writes the compression, then the smallest size", QUALITY, "jpeg-small", zq::DriverOutcome::Ok,
         nc::JpegFine, u"3024x2016", 1},
        {"raw-jpeg-medium takes the preferred NEF+JPEG code", QUALITY, "raw-jpeg-medium", zq::DriverOutcome::Ok,
         nc::NefJpegFine, u"4528x3016", 1},
        {"a kind the profile cannot express is unsupported", QUALITY, "heif", zq::DriverOutcome::Unsupported,
         nc::JpegFine, u"6048x4024", 0},
        {"a text that is no quality fails", QUALITY, "best", zq::DriverOutcome::Failed, nc::JpegFine, u"6048x4024", 0},
        {"no text is unsupported", QUALITY, nullptr, zq::DriverOutcome::Unsupported, nc::JpegFine, u"6048x4024", 0},
        {"a destination the profile lacks fails", STORAGE, "both", zq::DriverOutcome::Failed, nc::JpegFine,
         u"6048x4024", 0},
        {"another kind is unsupported", static_cast<uint16_t>(zq::SettingKindId::Iso), "100",
         zq::DriverOutcome::Unsupported, nc::JpegFine, u"6048x4024", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        rig.apply(row.kind, row.key);
        EXPECT_EQ(rig.lastOutcome, row.outcome);
        EXPECT_EQ(rig.camera->propertyValue(nc::CompressionSetting), SimValue::num(*row.compression));
        EXPECT_EQ(rig.camera->propertyValue(nc::ImageSize), SimValue::str(*row.size));
        size_t sizeWrites = 0;
        // Each write's parameter list is compared with {ImageSize}, and the bool adds 0 or 1.
        for (const auto& p : rig.paramsOf(pc::SetDevicePropValue))
            sizeWrites += p == std::vector<uint32_t>{nc::ImageSize};
        EXPECT_EQ(sizeWrites, row.sizeWrites);
        // The driver groups NEF and JPEG only after a successful switch to NEF+JPEG.
        EXPECT_EQ(rig.driver().groupRawJpeg(),
                  row.outcome == zq::DriverOutcome::Ok && row.compression == nc::NefJpegFine);
    }
    {
        SCOPED_TRACE("a size the body does not offer fails after the compression was written");
        NikonRig rig;
        // The body offers a single image size, so the medium size cannot be written.
        rig.camera->setProperty({nc::ImageSize, 0xFFFF, true, SimValue::str(u"6048x4024"), SimValue::str(u"6048x4024"),
                                 std::vector<SimValue>{SimValue::str(u"6048x4024")}});
        ASSERT_TRUE(rig.ptp.connect());
        EXPECT_FALSE(rig.apply(QUALITY, "raw-jpeg-medium"));
        EXPECT_EQ(rig.lastOutcome, zq::DriverOutcome::Failed);
        // The compression written before the failed size write stays on the body.
        EXPECT_EQ(rig.camera->propertyValue(nc::CompressionSetting), SimValue::num(nc::NefJpegFine));
    }
    {
        SCOPED_TRACE("host puts the driver into memory mode, card takes it out");
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        ASSERT_TRUE(rig.apply(STORAGE, "host"));
        // host turns memory mode on with media code 1, which the body now holds in RecordingMedia.
        EXPECT_TRUE(rig.driver().sdramMode());
        EXPECT_EQ(rig.driver().mediaCode(), 1);
        EXPECT_EQ(rig.camera->propertyValue(nc::RecordingMedia), SimValue::num(1));
        ASSERT_TRUE(rig.apply(STORAGE, "card"));
        EXPECT_FALSE(rig.driver().sdramMode());
        EXPECT_EQ(rig.camera->propertyValue(nc::RecordingMedia), SimValue::num(0));
        // The next SetDevicePropValue is answered with AccessDenied, so switching back to host
        // fails and memory mode stays off.
        rig.camera->inject(SimFault::respond(pc::SetDevicePropValue, pc::AccessDenied));
        EXPECT_FALSE(rig.apply(STORAGE, "host"));
        EXPECT_FALSE(rig.driver().sdramMode()) << "a refused write changes nothing";
    }
}

// A profile with three host codes, the third marked preferred, is written to a temporary directory
// and used in place of the source profiles.
TEST(NikonDriver, APreferredDestinationCodeIsTakenOverAnEarlierOne)
{
    TempDir dir;
    // standard.toml is copied in beside the new nikon.toml, because the rig is given this
    // directory as its profile directory.
    std::filesystem::copy_file(std::string(ZQ_SOURCE_PTP_DATA) + "/standard.toml", dir / "standard.toml");
    std::ofstream(dir / "nikon.toml") << R"(name = "nikon"
match = { vendorExtensionId = 10 }
[[property]]
code = 0xD10B
dataType = 0x0002
values = [
  { value = 0, storageMode = "card" },
  { value = 1, storageMode = "host" },
  { value = 2, storageMode = "host", preferred = true },
  { value = 3, storageMode = "host" },
]
)";
    SimNikonBody body = nikonBody();
    // The body's allowed RecordingMedia values are widened to 0 through 3, so code 2 is among the
    // values it offers.
    for (SimProperty& p : body.personality.extraProperties)
        if (p.code == nc::RecordingMedia)
            p.form = std::vector<SimValue>{SimValue::num(0), SimValue::num(1), SimValue::num(2), SimValue::num(3)};
    NikonRig rig(std::move(body), dir.str());
    ASSERT_TRUE(rig.ptp.connect());
    ASSERT_TRUE(rig.apply(STORAGE, "host"));
    // host writes the preferred code 2, not the earlier 1, and the driver records that code.
    EXPECT_EQ(rig.camera->propertyValue(nc::RecordingMedia), SimValue::num(2));
    EXPECT_TRUE(rig.driver().sdramMode());
    EXPECT_EQ(rig.driver().mediaCode(), 2);
    const auto settings = rig.ptp.describeSettings();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings[0].value.str(), "host");
    std::vector<std::string> keys;
    for (const auto& o : settings[0].options)
        keys.push_back(o.key.str());
    // Three codes map to host, yet the option list names host only once.
    EXPECT_EQ(keys, (std::vector<std::string>{"card", "host"})) << "a key is offered once";
}

// ---- ApplicationMode, close and the switched-off body ----

TEST(NikonDriver, CardAccessTurnsTheApplicationModeOffAndOnAgain)
{
    {
        // ApplicationMode is 1 after connect and 0 while the card is accessed. It is 1 again after
        // the card access ends and 0 once disconnected.
        NikonRig rig;
        ASSERT_TRUE(rig.ptp.connect());
        EXPECT_EQ(rig.camera->propertyValue(nc::ApplicationMode), SimValue::num(1));
        ASSERT_TRUE(rig.ptp.beginCardAccess());
        EXPECT_EQ(rig.camera->propertyValue(nc::ApplicationMode), SimValue::num(0));
        rig.ptp.endCardAccess();
        EXPECT_EQ(rig.camera->propertyValue(nc::ApplicationMode), SimValue::num(1));
        rig.ptp.disconnect();
        EXPECT_EQ(rig.camera->propertyValue(nc::ApplicationMode), SimValue::num(0));
    }
    NikonRig refusing;
    // The body answers SetDevicePropValue with AccessDenied, so turning ApplicationMode on fails.
    // Connect still succeeds and logs one warning.
    refusing.camera->inject(SimFault::respond(pc::SetDevicePropValue, pc::AccessDenied));
    LogCapture log;
    ASSERT_TRUE(refusing.ptp.connect()) << "a refused ApplicationMode is only logged";
    EXPECT_EQ(log.count("nikon: ApplicationMode on refused - AccessDenied (0x200F)"), 1u);
}

// With a capture open and the body busy for good, disconnect spends at most
// DISCONNECT_READY_LIMIT_MS of simulated time waiting for it.
TEST(NikonDriver, DisconnectDoesNotWaitLongBehindABusyBody)
{
    NikonRig rig;
    ASSERT_TRUE(rig.ptp.connect());
    rig.ptp.capture(9);
    rig.shape([](SimNikonState& s) { s.neverReady = true; });
    const int64_t start = rig.now();
    rig.ptp.disconnect();
    EXPECT_LE(rig.now() - start, zq::PtpNikonDriver::DISCONNECT_READY_LIMIT_MS * MS);
    bool failed = false;
    // ptp.tick is called directly, so only this tick's events are searched, and request 9 must
    // come back Failed.
    for (const auto& e : rig.ptp.tick(rig.now()))
        failed |= e.id == 9 && e.result == zq::DriverOutcome::Failed;
    EXPECT_TRUE(failed) << "the open request is finished, not lost";
}

// A body that lacks InitiateCapture is reported as switched off and refused. Connect fails without
// asking DeviceReady and logs one warning.
TEST(NikonDriver, ASwitchedOffBodyIsNotConnectedUntilItIsSwitchedOn)
{
    SimNikonBody body = nikonBody();
    body.personality.withoutOperations = {pc::InitiateCapture};
    NikonRig rig(std::move(body));
    LogCapture log;
    EXPECT_FALSE(rig.ptp.connect());
    EXPECT_EQ(rig.readyCalls(), 0) << "its handshake is not run";
    EXPECT_EQ(log.count("ptp: Z 6 appears to be switched off (charging over USB) - ignoring until it is powered on"),
              1u);
    // After the refused connect, disconnect sends a single transaction and tears down nothing
    // else.
    const size_t sent = rig.camera->log().size();
    rig.ptp.disconnect();
    EXPECT_EQ(rig.camera->log().size(), sent + 1) << "only CloseSession: no teardown of a handshake never run";
    // With the operation restored, the same body connects, and its handshake turns ApplicationMode
    // on.
    rig.camera->setWithoutOperations({});
    EXPECT_TRUE(rig.ptp.connect());
    EXPECT_EQ(rig.camera->propertyValue(nc::ApplicationMode), SimValue::num(1));
}

} // namespace
