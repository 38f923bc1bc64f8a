// The Sony driver and the camera module's driver against the simulated bodies, in virtual time:
// the handshakes, the held press, polling and pairing with its retries, and the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "camera/camera_settings.h"
#include "camera/ptp/makers/sony_driver.h"
#include "import/import_store.h"
#include "support/log_capture.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_sony.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace sc = sonycode;
using zq::CameraDriverEvent;
using zq::CameraDriverEventKind;

// Nanoseconds in a millisecond. The driver's clock and every tick step are in nanoseconds, so
// tick(500 * MS) moves virtual time on by half a second.
constexpr int64_t MS = 1'000'000;

bool isKind(const CameraDriverEvent& e, CameraDriverEventKind kind)
{
    return e.kind == kind;
}

// Counts how often one operation code appears in the body's call log. Tests take the count before
// and after a step to measure the calls that step alone made.
size_t countOf(const std::vector<uint16_t>& codes, uint16_t code)
{
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// The source profiles with the targeted-read trait given to the simulated body's model.
class TargetedProfiles {
public:
    // Copies the whole source profile tree into a temporary directory and appends a traits line to
    // the simulated body's profile there. A connect given dir() then sees the trait, while the
    // source data stays as it is.
    TargetedProfiles()
    {
        std::filesystem::copy(ZQ_SOURCE_PTP_DATA, m_dir.path(), std::filesystem::copy_options::recursive);
        std::ofstream(m_dir / "sony/ilce-7m4.toml", std::ios::app) << "traits = [\"sony-targeted-prop-read\"]\n";
    }
    std::string dir() const { return m_dir.str(); }

private:
    TempDir m_dir;
};

// Fixture for one simulated body. `state` is shared with the body and outlives each rig, so its
// press, release and write counters keep counting across reconnects until a test replaces it.
class SonyDriver : public ::testing::Test {
protected:
    std::shared_ptr<SimSonyState> state = std::make_shared<SimSonyState>();
    std::unique_ptr<PtpCameraRig> rig;
    // Non-owning pointer to the rig's driver. It dangles once `rig` is reset, so open() and
    // connect() set it again after building each rig.
    zq::PtpSonyDriver* driver = nullptr;
    // Virtual time in nanoseconds, starting at one second; only tick() moves it.
    int64_t now = 1000 * MS;
    // Every event tick() has returned since the test began or since the last clear. Events drained
    // through takeEvents(), in apply() or by a test, never land here.
    std::vector<CameraDriverEvent> seen;

    // Builds a rig without connecting, so a test can inject faults first. The driver pointer read
    // here has to be read again once the test connects.
    void open(const std::string& profiles = ZQ_SOURCE_PTP_DATA)
    {
        rig.reset(); // one profile context at a time
        rig = std::make_unique<PtpCameraRig>(sonyBody(state), profiles);
        driver = dynamic_cast<zq::PtpSonyDriver*>(rig->ptp.driver());
    }

    // The ASSERTs here end only this helper, not the calling test. A failed connect is reported,
    // and the caller then goes on with whatever `driver` holds.
    void connect(const std::string& profiles = ZQ_SOURCE_PTP_DATA)
    {
        rig.reset(); // one profile context at a time
        rig = std::make_unique<PtpCameraRig>(sonyBody(state), profiles);
        ASSERT_TRUE(rig->ptp.connect());
        driver = dynamic_cast<zq::PtpSonyDriver*>(rig->ptp.driver());
        ASSERT_NE(driver, nullptr);
    }

    // Reads the outcome straight from the driver's queue, because the helper expects a setting to
    // be finished within the call; every other queued event is dropped. In these tests kind 10 is
    // the destination and kind 4 the image quality.
    std::optional<zq::DriverOutcome> apply(uint16_t kind, const char* key, uint64_t id = 900)
    {
        rig->ptp.applySetting(id, kind, zq::SettingTarget{zq::String(key), std::nullopt});
        for (const CameraDriverEvent& e : rig->ptp.driver()->takeEvents())
            if (isKind(e, CameraDriverEventKind::RequestFinished) && e.id == id)
                return e.result;
        ADD_FAILURE() << "request " << id << " was not finished";
        return std::nullopt;
    }

    // Polling for shots starts only once the destination is the computer, so tests that expect
    // objects call this first.
    void toHost() { ASSERT_EQ(apply(10, "host"), zq::DriverOutcome::Ok); }

    // One tick `stepNs` after the last; objects to fetch now are downloaded as the engine would.
    std::vector<CameraDriverEvent> tick(int64_t stepNs = 100 * MS, int* downloads = nullptr)
    {
        now += stepNs;
        std::vector<CameraDriverEvent> events = rig->ptp.tick(now);
        for (const CameraDriverEvent& e : events) {
            // Only objects flagged to fetch now are downloaded, each within the tick that
            // announced it. A failed download adds nothing to the count, since the bool adds as 0
            // or 1.
            if (isKind(e, CameraDriverEventKind::ObjectAdded) && e.fetchNow) {
                const bool ok = rig->ptp.downloadObject(e.handle).has_value();
                if (downloads)
                    *downloads += ok;
            }
        }
        seen.insert(seen.end(), events.begin(), events.end());
        return events;
    }

    // A download that failed and is offered again shows up here once per offer.
    std::vector<CameraDriverEvent> objects() const
    {
        std::vector<CameraDriverEvent> out;
        for (const CameraDriverEvent& e : seen)
            if (isKind(e, CameraDriverEventKind::ObjectAdded))
                out.push_back(e);
        return out;
    }

    // Looks only at events collected by tick(). A request that finished and was drained through
    // takeEvents() reads as not finished.
    std::optional<zq::DriverOutcome> finished(uint64_t id) const
    {
        for (const CameraDriverEvent& e : seen)
            if (isKind(e, CameraDriverEventKind::RequestFinished) && e.id == id)
                return e.result;
        return std::nullopt;
    }
};

TEST_F(SonyDriver, HandshakeRunsItsPhasesInOrder)
{
    // sdioCalls is how many SdioConnect requests the body logged; extInfo is whether the driver
    // kept the extended device info.
    struct Row {
        const char* name;
        std::function<void(SimPtpCamera&, SimSonyState&)> fault;
        bool connects;
        size_t sdioCalls;
        bool extInfo;
    };
    // Lets `skip` SdioConnect requests through and refuses the next one with AccessDenied. So
    // refusePhase(0) stops phase 1 and refusePhase(2) stops phase 3.
    auto refusePhase = [](int skip) {
        return [skip](SimPtpCamera& body, SimSonyState&) {
            SimFault f = SimFault::respond(sc::SdioConnect, ptpcode::AccessDenied);
            f.skip = skip;
            body.inject(f);
        };
    };
    // The last row keeps the extended info although the connect fails, so that info is read after
    // phase 2 and before phase 3 is sent. The row where the body refuses the info shows that phase
    // 3 is then never sent.
    const std::vector<Row> rows = {
        {"every phase answers", [](SimPtpCamera&, SimSonyState&) {}, true, 3, true},
        {"phase 1 refused", refusePhase(0), false, 1, false},
        {"phase 2 refused", refusePhase(1), false, 2, false},
        {"no extended info: phase 3 never sent", [](SimPtpCamera&, SimSonyState& s) { s.refuseExtDeviceInfo(); }, false,
         2, false},
        {"phase 3 refused", refusePhase(2), false, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh body state per row keeps one row's fault and call log out of the next.
        state = std::make_shared<SimSonyState>();
        open();
        row.fault(*rig->camera, *state);
        EXPECT_EQ(rig->ptp.connect(), row.connects);
        // The driver is read again after connecting; every row expects a Sony driver even when the
        // handshake fails.
        driver = dynamic_cast<zq::PtpSonyDriver*>(rig->ptp.driver());
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(countOf(rig->camera->loggedCodes(), sc::SdioConnect), row.sdioCalls);
        EXPECT_EQ(driver->extDeviceInfo().has_value(), row.extInfo);
        // With the source profiles no targeted reads are enabled, and beginCardAccess reports
        // false in every row.
        EXPECT_FALSE(driver->targetedReads());
        EXPECT_FALSE(driver->beginCardAccess());
    }
}

TEST_F(SonyDriver, CaptureHoldsThePressForTwoSecondsFromItsFirstTick)
{
    connect();
    // The press goes out within the capture call itself, while the two-second hold is counted from
    // the first tick after it.
    rig->ptp.capture(5);
    EXPECT_EQ(state->presses(), 1);
    tick(); // the press time is taken; no progress yet
    EXPECT_TRUE(seen.empty());
    // 500 ms after the first tick there is one Progress event, with done and total in
    // milliseconds: 500 of 2000.
    tick(500 * MS);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(isKind(seen[0], CameraDriverEventKind::Progress));
    EXPECT_EQ(seen[0].done, 500u);
    EXPECT_EQ(seen[0].total, 2000u);
    // A second capture while the first presses fails at once; the first goes on.
    rig->ptp.capture(6);
    // The refused second capture is already finished in the queue, without a tick.
    EXPECT_EQ(rig->ptp.driver()->takeEvents().front().result, zq::DriverOutcome::Failed);
    // 500 + 1499 = 1999 ms since the first tick, so the press is still held and nothing is
    // released.
    tick(1499 * MS);
    EXPECT_FALSE(finished(5));
    EXPECT_EQ(state->releases(), 0);
    // The 2000th millisecond releases the press and finishes request 5, and no second press was
    // sent.
    tick(1 * MS);
    EXPECT_EQ(finished(5), zq::DriverOutcome::Ok);
    EXPECT_EQ(state->presses(), 1);
    EXPECT_EQ(state->releases(), 1);
}

TEST_F(SonyDriver, CancelReleasesOnlyThePendingPress)
{
    connect();
    rig->ptp.capture(7);
    tick();
    // Cancelling an id that is not the pending capture releases nothing.
    rig->ptp.cancel(8);
    tick();
    EXPECT_EQ(state->releases(), 0);
    // Cancelling the pending capture releases the press at once, within the call, and finishes the
    // request as Cancelled.
    rig->ptp.cancel(7);
    EXPECT_EQ(state->releases(), 1);
    EXPECT_EQ(rig->ptp.driver()->takeEvents().front().result, zq::DriverOutcome::Cancelled);
    // Long past the two-second mark, the cancelled press is not released a second time.
    tick(3000 * MS);
    EXPECT_EQ(state->releases(), 1);

    // A press the body refuses fails the request, and nothing stays pressed.
    rig->camera->inject(SimFault::respond(sc::ControlDevice, ptpcode::DeviceBusy));
    rig->ptp.capture(9);
    EXPECT_EQ(rig->ptp.driver()->takeEvents().front().result, zq::DriverOutcome::Failed);
    // A new capture is accepted right after the failure. The refused press is not counted by the
    // body, so the two presses are those of requests 7 and 10.
    rig->ptp.capture(10);
    EXPECT_EQ(state->presses(), 2);
}

TEST_F(SonyDriver, DisconnectingReleasesAHeldPress)
{
    connect();
    rig->ptp.disconnect();
    EXPECT_EQ(state->releases(), 0) << "nothing pressed, nothing sent";
    // The second connect reuses the same body state, so the release count carries across both
    // connections.
    connect();
    rig->ptp.capture(11);
    tick();
    rig->ptp.disconnect();
    // Disconnecting while the press is held sends exactly one release.
    EXPECT_EQ(state->releases(), 1);
}

TEST_F(SonyDriver, ShotsArePolledAndPairedByTheFileType)
{
    struct Row {
        const char* name;
        uint64_t fileType;
        std::vector<zq::FileFormat> formats; // of the body's ARW, JPEG and HEIF objects
        // Whether each shot's two files form one group of two.
        bool paired;
    };
    const std::vector<Row> rows = {
        {"RAW+JPEG", sc::TypeRawJpeg, {zq::FileFormat::Raw, zq::FileFormat::Jpeg}, true},
        {"RAW+HEIF", sc::TypeRawHeif, {zq::FileFormat::Raw, zq::FileFormat::Heif}, true},
        {"JPEG", sc::TypeJpeg, {zq::FileFormat::Jpeg}, false},
        {"RAW", sc::TypeRaw, {zq::FileFormat::Raw}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state = std::make_shared<SimSonyState>();
        seen.clear();
        connect();
        // Sets the body's file type to the row's value before shooting; both shots use it.
        state->setProp({sc::FileType, 0x0002, true, row.fileType, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
        state->shoot();
        state->shoot();
        int downloads = 0;
        // Eight ticks of 100 ms while the destination is still the card.
        for (int i = 0; i < 8; ++i)
            tick(100 * MS, &downloads);
        // Nothing is polled before the destination is the computer.
        EXPECT_TRUE(objects().empty());
        // Not even the property read that goes with a poll is sent.
        EXPECT_EQ(countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo), 0u);
        toHost();
        for (int i = 0; i < 8; ++i)
            tick(100 * MS, &downloads);
        const std::vector<CameraDriverEvent> objs = objects();
        // Two shots times the files per shot: 4 objects for the pairs, 2 for the single formats.
        ASSERT_EQ(objs.size(), 2 * row.formats.size());
        // Each offered object is downloaded once, and the body's memory is empty afterwards.
        EXPECT_EQ(downloads, static_cast<int>(objs.size()));
        EXPECT_EQ(state->objectsInMemory(), 0u);
        // Objects arrive shot by shot in the row's format order, RAW before the processed file,
        // all under the one in-memory handle.
        for (size_t shot = 0; shot < 2; ++shot) {
            const size_t first = shot * row.formats.size();
            for (size_t i = 0; i < row.formats.size(); ++i) {
                const CameraDriverEvent& e = objs[first + i];
                EXPECT_EQ(e.format, static_cast<uint8_t>(row.formats[i]));
                EXPECT_TRUE(e.inBuffer && e.fetchNow);
                EXPECT_EQ(e.handle, sc::InMemoryHandle);
                // A pair gives group size 2 and indices 0 and 1, with the first file as primary; a
                // single file is a group of one. In either case groupFormat is the first file's
                // format.
                EXPECT_EQ(e.groupSize, row.paired ? 2 : 1);
                EXPECT_EQ(e.groupIndex, i);
                EXPECT_EQ(e.primary, i == 0);
                EXPECT_EQ(e.groupFormat, static_cast<uint8_t>(row.formats[0]));
                EXPECT_NE(e.groupId, 0u);
                EXPECT_EQ(e.groupId, objs[first].groupId);
            }
        }
        // The two shots never share a group id.
        EXPECT_NE(objs.front().groupId, objs.back().groupId);
    }
}

TEST_F(SonyDriver, AProcessedImageWithoutItsRawIsTheOriginal)
{
    connect();
    toHost();
    // A JPEG taken alone, read after the body was switched to RAW+JPEG.
    state->setProp({sc::FileType, 0x0002, true, sc::TypeJpeg, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    state->shoot();
    // The body is switched to RAW+JPEG before the lone JPEG is polled, so the driver meets that
    // JPEG under the new file type.
    state->setProp({sc::FileType, 0x0002, true, sc::TypeRawJpeg, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    state->shoot();
    for (int i = 0; i < 5; ++i)
        tick();
    const auto objs = objects();
    ASSERT_EQ(objs.size(), 3u);
    // The lone JPEG takes the second slot of a RAW+JPEG group whose RAW never came. It is still
    // marked primary, and the group's format is JPEG.
    EXPECT_EQ(objs[0].format, static_cast<uint8_t>(zq::FileFormat::Jpeg));
    EXPECT_TRUE(objs[0].primary);
    EXPECT_EQ(objs[0].groupIndex, 1);
    EXPECT_EQ(objs[0].groupFormat, static_cast<uint8_t>(zq::FileFormat::Jpeg));
    // The next pair opens a group of its own.
    EXPECT_NE(objs[1].groupId, objs[0].groupId);
    EXPECT_EQ(objs[2].groupId, objs[1].groupId);
    EXPECT_FALSE(objs[2].primary);
}

TEST_F(SonyDriver, GroupIdsNeverRepeatOnAStoppedClock)
{
    connect();
    // A wall clock that never moves. The first group id is its value, and each later group adds
    // one, so the ids stay distinct.
    driver->setWallClock([] { return int64_t(1'700'000'000'000'000); });
    toHost();
    state->setProp({sc::FileType, 0x0002, true, sc::TypeJpeg, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    for (int i = 0; i < 3; ++i)
        state->shoot();
    for (int i = 0; i < 5; ++i)
        tick();
    const auto objs = objects();
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[0].groupId, 1'700'000'000'000'000u);
    EXPECT_EQ(objs[1].groupId, objs[0].groupId + 1);
    EXPECT_EQ(objs[2].groupId, objs[0].groupId + 2);
}

TEST_F(SonyDriver, AFailedDownloadIsOfferedAgainAfterAWaitThenGivenUp)
{
    connect();
    toHost();
    state->setProp({sc::FileType, 0x0002, true, sc::TypeJpeg, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    // The first two GetObject requests fail with GeneralError and the third goes through.
    rig->camera->inject(SimFault::respond(ptpcode::GetObject, ptpcode::GeneralError, 2));
    state->shoot();
    int downloads = 0;
    tick(100 * MS, &downloads); // offered, fails
    tick(100 * MS, &downloads); // waiting
    EXPECT_EQ(objects().size(), 1u);
    // The object is offered again 300 ms after the failure but was not offered at 100 ms, so the
    // first wait is over 100 ms and at most 300 ms.
    tick(200 * MS, &downloads); // offered again, fails
    EXPECT_EQ(objects().size(), 2u);
    tick(400 * MS, &downloads); // still waiting: the wait doubled
    EXPECT_EQ(objects().size(), 2u);
    // This is 500 ms after the second failure. A second wait over 400 ms and at most 500 ms fits a
    // doubled first wait of 200 to 250 ms.
    tick(100 * MS, &downloads); // third try downloads
    const auto objs = objects();
    ASSERT_EQ(objs.size(), 3u);
    // Only the third try downloaded, and every offer of the same file kept its group id.
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(objs[2].groupId, objs[0].groupId);
    EXPECT_EQ(objs[1].groupId, objs[0].groupId);
    EXPECT_EQ(state->objectsInMemory(), 0u);

    // One that never downloads is given up after a bounded number of tries, once.
    LogCapture log;
    // A fault count of -1 fails every GetObject from here on.
    rig->camera->inject(SimFault::respond(ptpcode::GetObject, ptpcode::GeneralError, -1));
    state->shoot();
    // Cleared so that objects() counts only the offers of this new shot.
    seen.clear();
    // 200 ticks of 100 ms make 20 seconds of virtual time for every try and its growing wait.
    for (int i = 0; i < 200; ++i)
        tick(100 * MS, &downloads);
    EXPECT_EQ(objects().size(), static_cast<size_t>(zq::PtpSonyDriver::MAX_DOWNLOAD_TRIES));
    // Three GetObject requests for the first shot (two failures and the success), plus one per try
    // for this one.
    EXPECT_EQ(countOf(rig->camera->loggedCodes(), ptpcode::GetObject), 3u + zq::PtpSonyDriver::MAX_DOWNLOAD_TRIES);
    size_t givenUp = 0;
    for (const LogLine& line : log.lines())
        givenUp += line.level == ZQ_LOG_WARNING && line.text.find("giving up") != std::string::npos;
    // Exactly one give-up warning, although the ticks go on after it.
    EXPECT_EQ(givenUp, 1u);
}

TEST_F(SonyDriver, ADownloadEndingShortFailsAndNamesAreDisplayText)
{
    connect();
    toHost();
    state->setProp({sc::FileType, 0x0002, true, sc::TypeJpeg, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    // The next shot's object claims more bytes than the body sends, so its download ends short.
    state->overclaimNextShot(100);
    state->nameNextShot(u"A/B\u0001C");
    // Sanitizing turns the slash into an underscore and drops the control character, and the
    // extension follows the JPEG format.
    state->shoot();
    tick();
    const auto objs = objects();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].fileName, zq::String("A_BC.JPG"));
    // tick() already tried this download and failed; asking again gets nothing.
    EXPECT_FALSE(rig->ptp.downloadObject(sc::InMemoryHandle));
    EXPECT_EQ(state->objectsInMemory(), 0u) << "the body sent it; it is gone from memory";
}

TEST_F(SonyDriver, PropertyReadsFollowTheTargetedTrait)
{
    struct Row {
        const char* name;
        bool trait;
        // countType is the data type given to the in-memory object count; `targeted` and `all` are
        // the reads of each kind that one poll should send.
        uint16_t countType;
        size_t targeted;
        size_t all;
    };
    const std::vector<Row> rows = {
        {"every read fetches all properties", false, 0x0004, 0, 2},
        {"each read targets its property", true, 0x0004, 2, 0},
        // ...and reads as none there too: the poll ends at the count.
        {"a signed count falls back to all properties", true, 0x0003, 1, 1},
    };
    // Built once, outside the loop, so its temporary copy lives through every row.
    TargetedProfiles targeted;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state = std::make_shared<SimSonyState>();
        // The count property is given the row's data type and no allowed values.
        state->setProp({sc::ObjectInMemory, row.countType, false, 0, {}, {}});
        connect(row.trait ? targeted.dir() : ZQ_SOURCE_PTP_DATA);
        EXPECT_EQ(driver->targetedReads(), row.trait);
        toHost();
        state->shoot(); // RAW+JPEG: the poll reads the count and the file type
        const size_t targetedBefore = countOf(rig->camera->loggedCodes(), sc::GetExtDevicePropInfo);
        const size_t allBefore = countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo);
        // Polls directly instead of through tick(), so the counts cover exactly one poll.
        driver->pollObjects(now);
        EXPECT_EQ(countOf(rig->camera->loggedCodes(), sc::GetExtDevicePropInfo) - targetedBefore, row.targeted);
        EXPECT_EQ(countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo) - allBefore, row.all);
    }
}

TEST_F(SonyDriver, ACaptureLooksForShotsAtAPaceNotAtEveryTick)
{
    connect();
    toHost();
    rig->ptp.capture(12);
    // Reads made before the capture, such as the one in toHost(), are left out of the count.
    const size_t allBefore = countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo);
    // The device thread ticks every few milliseconds; three seconds of it.
    constexpr int64_t STEP = 2 * MS, SPAN = 3000 * MS;
    int downloads = 0;
    // 1500 ticks of 2 ms each.
    for (int64_t t = 0; t < SPAN; t += STEP)
        tick(STEP, &downloads);
    // The two-second hold ends inside the span.
    EXPECT_EQ(finished(12), zq::DriverOutcome::Ok);
    EXPECT_EQ(downloads, 2) << "the RAW and the JPEG of the shot";
    // A look per pace, and a file-type read for each of the two files.
    const size_t reads = countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo) - allBefore;
    // The bound is one read per whole poll period in the three seconds, one spare, and the two
    // file-type reads. Reading on every tick would make about 1500.
    EXPECT_LE(reads, static_cast<size_t>(SPAN / zq::PtpSonyDriver::OBJECT_POLL_NS) + 1 + 2);
}

class SonySettings : public SonyDriver {
protected:
    // Every settings test starts connected with the default profiles.
    void SetUp() override { connect(); }

    // Asks the driver afresh on each call, so changes to the body's state show in the next
    // description. Returns the first descriptor of that kind.
    std::optional<zq::SettingDescriptor> describe(uint16_t kind)
    {
        for (zq::SettingDescriptor& d : rig->ptp.describeSettings())
            if (d.kind == kind)
                return d;
        return std::nullopt;
    }

    // Option keys in the driver's order.
    static std::vector<std::string> keys(const zq::SettingDescriptor& d)
    {
        std::vector<std::string> out;
        for (const zq::SettingOption& o : d.options)
            out.emplace_back(o.key.view());
        return out;
    }
};

TEST_F(SonySettings, DestinationIsDescribedFromTheProfile)
{
    // The destination starts as "card" on a fresh body.
    const auto d = describe(10);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->settable);
    EXPECT_EQ(d->value, zq::String("card"));
    EXPECT_EQ(keys(*d), (std::vector<std::string>{"host", "card", "both"}));
    EXPECT_EQ(d->options[0].label, zq::String("Host (computer)"));
    EXPECT_FALSE(d->options[0].raw);

    struct Row {
        const char* key;
        uint64_t code;
        bool polling;
    };
    // Steps from card to both, to host and back to card. Polling is on only while the destination
    // includes the computer.
    for (const Row& row : {Row{"card", sc::DestCard, false}, Row{"both", sc::DestBoth, true},
                           Row{"host", sc::DestHost, true}, Row{"card", sc::DestCard, false}}) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(apply(10, row.key), zq::DriverOutcome::Ok);
        EXPECT_EQ(state->value(sc::Destination), row.code);
        EXPECT_EQ(driver->hostDestination(), row.polling);
    }
    // A key that is not among the options fails, and kind 6 is a setting this driver does not
    // offer.
    EXPECT_EQ(apply(10, "nowhere"), zq::DriverOutcome::Failed);
    EXPECT_EQ(apply(6, "auto"), zq::DriverOutcome::Unsupported);
}

TEST_F(SonySettings, QualityOffersEachKindPerSizeAndChroma)
{
    const auto d = describe(4);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, zq::String("raw-jpeg-large"));
    // One plain "raw" key, then six kinds in three sizes each: 1 + 6 × 3 = 19 keys. Index 4 is
    // raw-heif-422-large, after raw and the three raw-jpeg sizes.
    std::vector<std::string> want = {"raw"};
    for (const char* kind : {"raw-jpeg", "raw-heif-422", "raw-heif-420", "jpeg", "heif-422", "heif-420"})
        for (const char* size : {"large", "medium", "small"})
            want.push_back(std::string(kind) + "-" + size);
    EXPECT_EQ(keys(*d), want);
    EXPECT_EQ(d->options[4].label, zq::String("RAW + HEIF 4:2:2 (Large)"));

    // The current key follows size and compression.
    state->setProp({sc::FileType, 0x0002, true, sc::TypeHeif, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}});
    state->setProp({sc::Compression, 0x0002, true, sc::CompHeif420, {1, 2, 3}, {1, 2, 3}});
    state->setProp({sc::ImageSize, 0x0002, true, sc::SizeMedium, {1, 2, 3}, {1, 2, 3}});
    // A HEIF file type with 4:2:0 compression and medium size reads back as heif-420-medium.
    EXPECT_EQ(describe(4)->value, zq::String("heif-420-medium"));

    // Without a compression property no HEIF is offered, and none can be applied.
    state->removeProp(sc::Compression);
    const auto plain = describe(4);
    ASSERT_TRUE(plain);
    for (const std::string& key : keys(*plain))
        EXPECT_EQ(key.find("heif"), std::string::npos) << key;
    EXPECT_EQ(apply(4, "heif-422-large"), zq::DriverOutcome::Failed);
}

TEST_F(SonySettings, QualityIsAppliedThroughRawWithEveryWriteReadBack)
{
    struct Row {
        const char* key;
        // The property writes that one apply makes, in order.
        std::vector<std::pair<uint16_t, uint64_t>> writes;
    };
    // Each processed quality passes through RAW first, then sets compression, then file type, then
    // size; "raw" needs only its file type.
    const std::vector<Row> rows = {
        {"jpeg-small",
         {{sc::FileType, sc::TypeRaw},
          {sc::Compression, sc::CompJpeg},
          {sc::FileType, sc::TypeJpeg},
          {sc::ImageSize, sc::SizeSmall}}},
        {"raw", {{sc::FileType, sc::TypeRaw}}},
        {"raw-heif-420-medium",
         {{sc::FileType, sc::TypeRaw},
          {sc::Compression, sc::CompHeif420},
          {sc::FileType, sc::TypeRawHeif},
          {sc::ImageSize, sc::SizeMedium}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Only the writes made by this apply are compared.
        const size_t before = state->writes().size();
        EXPECT_EQ(apply(4, row.key), zq::DriverOutcome::Ok);
        const auto writes = state->writes();
        std::vector<std::pair<uint16_t, uint64_t>> made;
        for (size_t i = before; i < writes.size(); ++i)
            made.emplace_back(writes[i].code, writes[i].value);
        EXPECT_EQ(made, row.writes);
        // Each applied key reads back as the current quality.
        EXPECT_EQ(describe(4)->value, zq::String(row.key));
    }
    EXPECT_EQ(apply(4, "not-a-quality"), zq::DriverOutcome::Failed);
}

TEST_F(SonySettings, AValueThatNeverHoldsFailsAfterEightRounds)
{
    LogCapture log;
    // The image size property accepts writes but never takes the value.
    state->neverHolds(sc::ImageSize);
    const size_t allBefore = countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo);
    EXPECT_EQ(apply(4, "jpeg-small"), zq::DriverOutcome::Failed);
    size_t sizeWrites = 0;
    for (const SimSonyWrite& w : state->writes())
        sizeWrites += w.code == sc::ImageSize;
    // Eight writes of the size: the rounds of retrying before the apply gives up.
    EXPECT_EQ(sizeWrites, 8u);
    // One read to start, one per verified write: three that held and eight that did not.
    EXPECT_EQ(countOf(rig->camera->loggedCodes(), sc::GetAllExtDevicePropInfo) - allBefore, 1u + 3u + 8u);
    EXPECT_EQ(log.count("zqsony: prop 0xD203 would not hold 3 after retries"), 1u);
    // What was written before stays.
    EXPECT_EQ(state->value(sc::FileType), sc::TypeJpeg);
}

TEST_F(SonySettings, ATruncatedDatasetServesTheRecordsBeforeTheDamage)
{
    // Cut in the destination's record: neither setting can be served.
    state->truncateAllPropsAt(2);
    // With the damage in the destination's record, nothing is described.
    EXPECT_TRUE(rig->ptp.describeSettings().empty());
    EXPECT_EQ(apply(4, "raw"), zq::DriverOutcome::Failed);
    EXPECT_EQ(apply(10, "host"), zq::DriverOutcome::Failed);
    // No write is attempted when the settings cannot be read.
    EXPECT_TRUE(state->writes().empty());

    // Cut in the compression's record, the last: the records before it still serve both settings.
    state->truncateAllPropsAt(4);
    ASSERT_TRUE(describe(10));
    const auto quality = describe(4);
    ASSERT_TRUE(quality);
    for (const std::string& key : keys(*quality))
        EXPECT_EQ(key.find("heif"), std::string::npos) << key;
    EXPECT_EQ(apply(10, "host"), zq::DriverOutcome::Ok);
    // "raw" still applies although the compression record is damaged.
    EXPECT_EQ(apply(4, "raw"), zq::DriverOutcome::Ok);
    EXPECT_EQ(state->value(sc::FileType), sc::TypeRaw);
}

// Bodies before 2024 (one value list per enumeration) and newer ones (two) read and write alike,
// with the file-type values of the public table: 1 RAW, 2 RAW+JPEG, 3 JPEG.
TEST(SonyLayouts, SettingsReadAndQualityWrittenOnBodiesOfEitherLayout)
{
    // Each layout gets its own body state and rig, built inside the loop.
    for (const SimSonyLayout layout : {SimSonyLayout::OneList, SimSonyLayout::TwoLists}) {
        const bool older = layout == SimSonyLayout::OneList;
        SCOPED_TRACE(older ? "one list (ILCE-7M3)" : "two lists (ILCE-7M4)");
        auto state = std::make_shared<SimSonyState>(layout);
        if (older) {
            // No HEIF on these bodies: three file types and no compression property.
            state->setProp({sc::FileType, 0x0002, true, sc::TypeRawJpeg, {1, 2, 3}, {1, 2, 3}});
            state->removeProp(sc::Compression);
        }
        PtpCameraRig rig(sonyBody(state, older ? u"ILCE-7M3" : u"ILCE-7M4"), ZQ_SOURCE_PTP_DATA);
        ASSERT_TRUE(rig.ptp.connect());
        std::optional<zq::SettingDescriptor> destination, quality;
        // Only kinds 10 and 4 are expected here; any other kind would land in `quality`.
        for (zq::SettingDescriptor& d : rig.ptp.describeSettings())
            (d.kind == 10 ? destination : quality) = d;
        ASSERT_TRUE(destination && quality);
        EXPECT_EQ(destination->value, zq::String("card"));
        EXPECT_EQ(destination->options.size(), 3u);
        EXPECT_EQ(quality->value, zq::String("raw-jpeg-large"));
        EXPECT_EQ(quality->options.front().key, zq::String("raw"));
        // Newer bodies end with the small HEIF 4:2:0 option, older ones with small JPEG.
        EXPECT_EQ(quality->options.back().key, older ? zq::String("jpeg-small") : zq::String("heif-420-small"));

        struct Row {
            const char* key;
            uint64_t fileType;
        };
        // File-type values as listed in the comment above the test.
        for (const Row& row : {Row{"jpeg-large", 3}, Row{"raw", 1}, Row{"raw-jpeg-large", 2}}) {
            SCOPED_TRACE(row.key);
            rig.ptp.applySetting(1, 4, zq::SettingTarget{zq::String(row.key), std::nullopt});
            const auto events = rig.ptp.driver()->takeEvents();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().result, zq::DriverOutcome::Ok);
            EXPECT_EQ(state->value(sc::FileType), row.fileType);
            // RAW ends with its file-type write; the other qualities end with the image size
            // write, matching the write order checked earlier.
            EXPECT_EQ(state->writes().back().code, row.fileType == 1 ? sc::FileType : sc::ImageSize);
        }
    }
}

TEST(SonyProfileLookups, APreferredValueWinsElseTheLast)
{
    zq::PtpPropertyDef def;
    auto value = [](uint64_t code, const char* storageMode, bool preferred) {
        zq::PtpPropertyValueDef v;
        v.value = zq::PtpValue{code, zq::PTP_DT_UINT8};
        v.storageMode = zq::String(storageMode);
        v.preferred = preferred;
        return v;
    };
    // Three values for host, one of them preferred, and one value for card.
    def.values = {value(1, "host", false), value(2, "host", true), value(3, "host", false), value(4, "card", false)};
    // The preferred host value wins over the others.
    EXPECT_EQ(zq::sonyProfileValueCode(&def, "host"), 2u);
    def.values[1].preferred = false;
    // With none preferred, the last host value wins.
    EXPECT_EQ(zq::sonyProfileValueCode(&def, "host"), 3u);
    EXPECT_EQ(zq::sonyProfileValueCode(&def, "both"), std::nullopt);
    // A text value takes no part.
    def.values.push_back(
        zq::PtpPropertyValueDef{zq::PtpValue{zq::String("x"), 0xFFFF}, {}, {}, {}, zq::String("both"), {}, true});
    // The text value belongs to "both" and is marked preferred, yet "both" still finds no code.
    EXPECT_EQ(zq::sonyProfileValueCode(&def, "both"), std::nullopt);
    // A missing property definition gives nullopt.
    EXPECT_EQ(zq::sonyProfileValueCode(nullptr, "host"), std::nullopt);
    // None of these values yields an image size code for 4.
    EXPECT_EQ(zq::sonyImageSizeCode(&def, 4), std::nullopt);
}

class UmcDriver : public ::testing::Test {
protected:
    // Shared state for the module body; a test that needs a clean one replaces it.
    std::shared_ptr<SimSonyState> state = std::make_shared<SimSonyState>();
};

TEST_F(UmcDriver, TheFactoryPicksTheModuleByItsModelText)
{
    struct Row {
        std::u16string model;
        bool module;
    };
    // Both parts of the model text are needed, in any case and in either order; either part alone
    // gets the Sony driver.
    for (const Row& row : {Row{u"UMC-R10C", true}, Row{u"umc-r10c", true}, Row{u"R10C UMC", true},
                           Row{u"UMC-S3", false}, Row{u"R10C", false}}) {
        SCOPED_TRACE(std::string(row.model.begin(), row.model.end()));
        PtpCameraRig rig(umcModule(state, row.model));
        // The connect result is not checked; only which driver was made matters here.
        rig.ptp.connect();
        EXPECT_EQ(dynamic_cast<zq::PtpUmcDriver*>(rig.ptp.driver()) != nullptr, row.module);
        EXPECT_EQ(dynamic_cast<zq::PtpSonyDriver*>(rig.ptp.driver()) != nullptr, !row.module);
    }
}

TEST_F(UmcDriver, HandshakeStopsAtARefusedPhase)
{
    {
        PtpCameraRig rig(umcModule(state));
        EXPECT_TRUE(rig.ptp.connect());
        // A clean handshake runs phases 1, 2 and 3, then the finishing request.
        EXPECT_EQ(state->umcPhases(), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_TRUE(state->umcFinished());
        // Capture and the setting are both answered Unsupported within their calls, no settings
        // are described, and card access opens.
        rig.ptp.capture(3);
        rig.ptp.applySetting(4, 10, zq::SettingTarget{zq::String("host"), std::nullopt});
        const auto events = rig.ptp.driver()->takeEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].result, zq::DriverOutcome::Unsupported);
        EXPECT_EQ(events[1].result, zq::DriverOutcome::Unsupported);
        EXPECT_TRUE(rig.ptp.describeSettings().empty());
        EXPECT_TRUE(rig.ptp.beginCardAccess());
    }
    state = std::make_shared<SimSonyState>();
    // Refusing phase 3 fails the connect, and the finishing request is never sent.
    state->refuseUmcPhase(3);
    PtpCameraRig rig(umcModule(state));
    EXPECT_FALSE(rig.ptp.connect());
    EXPECT_EQ(countOf(rig.camera->loggedCodes(), sc::UmcConnectFinish), 0u);
    EXPECT_FALSE(state->umcFinished());
}

} // namespace
} // namespace zqtest
