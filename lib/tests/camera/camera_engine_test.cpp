// The camera engine driven through the entry points: a scripted camera behind a test backend,
// opened, identified, shooting, failing, stalling and lost, and what the window hears of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "base/hash.h"
#include "camera/camera_engine.h"
#include "db/db_hooks.h"
#include "event/event_message.h"
#include "request_generated.h"
#include "storage/photo_facts.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/scripted_camera.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
using zqtest::ScriptedCamera;

// Format codes given to shotFile; the raw-plus-JPEG test expects the photo row's format column to
// read 2 when the CR3 file is the primary.
constexpr uint8_t JPEG = 1;
constexpr uint8_t RAW = 2;

// Copies a test blob into Bytes through the pointer-and-length constructor.
zq::Bytes bytesOf(const zqtest::Blob& blob)
{
    return zq::Bytes(blob.data(), blob.size());
}

zq::Bytes cameraJpeg()
{
    zqtest::ExifSpec exif;
    // Wraps a small encoded image in the default EXIF block, so storage finds EXIF but no maker
    // note.
    return bytesOf(zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(64, 48)));
}

zq::Bytes nikonJpeg(uint32_t shutterCount)
{
    zqtest::ExifSpec exif;
    exif.make = "NIKON CORPORATION";
    exif.model = "NIKON Z 8";
    // Adds a big-endian Nikon maker note carrying the given shutter count, which lets a test see
    // which capture set the camera's count.
    exif.nikon = zqtest::NikonNote{zq::Endian::Big, shutterCount, "123"};
    return bytesOf(zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(64, 48)));
}

zq::Bytes cameraRaw()
{
    zqtest::RawSpec spec;
    // A TIFF-structured raw file with one JPEG in a sub-IFD and 4096 bytes of raw data.
    spec.subIfdJpegs.push_back(zqtest::encodeJpeg(64, 48));
    spec.rawBytes = 4096;
    return bytesOf(zqtest::buildTiffRaw(spec));
}

zq::Bytes setSettingRequest(int32_t camera, const char* setting, const char* value, std::optional<uint64_t> raw)
{
    flatbuffers::FlatBufferBuilder fbb(128);
    // A null setting or value leaves that field out of the message altogether, so the engine can
    // tell a missing key from an empty text.
    const auto settingText = setting ? fbb.CreateString(setting) : flatbuffers::Offset<flatbuffers::String>();
    const auto valueText = value ? fbb.CreateString(value) : flatbuffers::Offset<flatbuffers::String>();
    zq::SetSettingBuilder body(fbb);
    if (setting)
        body.add_setting(settingText);
    if (value)
        body.add_value(valueText);
    // raw is added whenever the optional holds a value, so a raw of 0 is still sent.
    if (raw)
        body.add_raw(*raw);
    const auto offset = body.Finish();
    fbb.Finish(zq::CreateRequest(fbb, camera, zq::RequestBody::SetSetting, offset.Union()));
    return zq::Bytes(fbb.GetBufferPointer(), fbb.GetSize());
}

zq::Bytes request(int32_t camera, zq::RequestBody type)
{
    // A device request of the given body type with no body fields, built by the backend helper.
    return zqtest::backendRequest(camera, static_cast<uint8_t>(type));
}

class CameraEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<zqtest::TestBackendControl>();
        // Only the test backend is installed. Timings are set before core.open(): a 5 ms poll
        // (5'000'000 ns) and a stall limit of 50 ms (50'000 us), so the stall test finishes
        // quickly.
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        timings.stallAfterUs = 50'000;
        zq::transportSetTimings(timings);
        zq::transportAddBackend(zqtest::makeTestBackend(backend));
        ASSERT_TRUE(core.open());
        camera = std::make_shared<ScriptedCamera>();
        // Two scripted settings, kind 2 and kind 10, the numbers that settingKindOf gives for
        // "iso" and "storage-mode"; the engine's own request while opening sets kind 10 to "host".
        camera->settings = {
            {2, true, 1, "100", {{"100", "100", 1}, {"200", "200", 2}}},
            {10, true, 0, "card", {{"card", "Card", std::nullopt}, {"host", "Host (computer)", std::nullopt}}},
        };
    }

    // Plugs the scripted camera and waits until its engine has started (CameraOpening or more).
    int32_t plug(uint64_t deviceId = 1)
    {
        // Each plug builds a new engine over a driver that shares the one scripted camera, so the
        // test reads the driver's calls and sets outcomes through camera; an index of 0 means the
        // device was not found and fails the check.
        backend->plug(deviceId,
                      [this] { return std::make_unique<zq::CameraEngine>(zqtest::makeScriptedDriver(camera)); });
        EXPECT_TRUE(backend->waitSettled());
        const auto index = static_cast<int32_t>(backend->indexOf(deviceId).value_or(0));
        EXPECT_NE(index, 0);
        return index;
    }

    // Returns the request id, which the matching RequestDone event carries.
    uint64_t send(const zq::Bytes& message) { return zqSendRequest(message.data(), message.size()); }

    std::vector<zq::EventFields> events(int32_t cameraNumber)
    {
        std::vector<zq::EventFields> out;
        for (const auto& e : zqtest::eventFields(core.events)) {
            // Record insert, update and delete events are dropped, so order checks see only camera
            // and request events for that camera.
            if (e.camera == cameraNumber && e.kind != EventKind::RecordInserted && e.kind != EventKind::RecordUpdated &&
                e.kind != EventKind::RecordDeleted)
                out.push_back(e);
        }
        return out;
    }

    size_t count(EventKind kind, int32_t cameraNumber)
    {
        size_t n = 0;
        for (const auto& e : zqtest::eventFields(core.events))
            n += e.kind == kind && e.camera == cameraNumber;
        return n;
    }

    bool waitFor(EventKind kind, int32_t cameraNumber, size_t n = 1, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The event count is taken before counting, and the wait is for one event beyond it,
            // so an event posted between the count and the wait still ends the wait. On timeout
            // the events are counted one last time.
            const size_t seen = core.events.size();
            if (count(kind, cameraNumber) >= n)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
                return count(kind, cameraNumber) >= n;
        }
    }

    // A backend request: its RequestDone follows every event the backend thread posted before.
    void flushBackend()
    {
        // Camera number 0 addresses the backend itself, and RescanDevices serves as a request
        // whose answer marks that earlier backend events have been posted.
        ASSERT_TRUE(core.done(send(zqtest::backendRequest(0, static_cast<uint8_t>(zq::RequestBody::RescanDevices))))
                        .has_value());
    }

    // A request to the device, answered after everything the engine posted before it.
    std::optional<zq::EventFields> flush(int32_t cameraNumber)
    {
        // Autofocus is used only as an ordering marker; the caller checks that a RequestDone
        // arrived, not what it says.
        return core.done(send(request(cameraNumber, zq::RequestBody::Autofocus)));
    }

    zqtest::Core core;
    std::shared_ptr<zqtest::TestBackendControl> backend;
    std::shared_ptr<ScriptedCamera> camera;
};

TEST_F(CameraEngineTest, OpeningIdentifiesRecordsAndAnnouncesTheCamera)
{
    camera->shutterCount = 12345;
    const int32_t n = plug();
    // Two CameraPropertiesChanged events are expected: one when the camera opens, and one after
    // the engine's own storage-mode request is answered.
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2)) << "the storage-mode answer refreshes the settings";
    ASSERT_TRUE(flush(n).has_value());

    std::vector<EventKind> kinds;
    for (const auto& e : events(n)) {
        if (e.kind != EventKind::RequestDone)
            kinds.push_back(e.kind);
    }
    // RequestDone events are left out because the only one comes from the flush.
    EXPECT_EQ(kinds,
              (std::vector<EventKind>{EventKind::CameraOpening, EventKind::CameraOpened, EventKind::CameraChanged,
                                      EventKind::CameraPropertiesChanged, EventKind::CameraPropertiesChanged}));
    const auto all = events(n);
    const auto changed =
        std::find_if(all.begin(), all.end(), [](const auto& e) { return e.kind == EventKind::CameraChanged; });
    ASSERT_NE(changed, all.end());
    EXPECT_EQ(changed->detail, zq::DbTable::Cameras);
    // The CameraChanged event names the cameras table, and its value is the id of the row just
    // written.
    EXPECT_EQ(static_cast<int64_t>(changed->value), zqtest::dbInt("SELECT id FROM cameras;").value_or(-1));

    // The engine's own storage-mode request reached the driver and produced no RequestDone.
    const auto calls = camera->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "connect");
    EXPECT_EQ(calls[1], "setting 10 value=host raw=-");
    // The engine's own storage-mode request produced no RequestDone, so every RequestDone seen
    // here must have ENGINE_REQUEST_BIT clear.
    for (const auto& e : events(n)) {
        if (e.kind == EventKind::RequestDone) {
            EXPECT_EQ(e.request & zq::ENGINE_REQUEST_BIT, 0u);
        }
    }
    // The shutter count the camera reported when opened is stored and logged, and a property-state
    // row exists for each of the two scripted settings.
    EXPECT_EQ(zqtest::dbInt("SELECT shutter_count FROM cameras;"), 12345);
    EXPECT_EQ(zqtest::dbRows("SELECT property FROM camera_property_states ORDER BY property;"),
              (std::vector<std::string>{"iso", "storage-mode"}));
    EXPECT_TRUE(core.log.contains("camera 1: shutter count 12345"));
}

TEST_F(CameraEngineTest, ACameraThatCannotBeIdentifiedClosesOnce)
{
    // A failed connect means the camera cannot be identified: exactly CameraOpening and then
    // CameraClosed with OpenFailed.
    camera->connectOk = false;
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    EXPECT_TRUE(core.log.contains("camera 1: could not identify"));
    const auto closed = events(n);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].kind, EventKind::CameraOpening);
    EXPECT_EQ(zq::closeReasonOf(closed[1]), zq::CameraCloseReason::OpenFailed);

    // It keeps answering, and its removal does not announce a second close.
    const auto done = core.done(send(request(n, zq::RequestBody::Capture)));
    ASSERT_TRUE(done.has_value());
    backend->unplug(1);
    ASSERT_TRUE(backend->waitSettled());
    flushBackend();
    EXPECT_EQ(count(EventKind::CameraClosed, n), 1u);
}

TEST_F(CameraEngineTest, RequestOutcomesBecomeRequestStatuses)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    // arrange sets up the scripted camera before the request is sent; driverCall is compared as a
    // prefix of the driver's newest call, and a null one means the call count must not change.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        zq::Bytes message;
        RequestStatus expected;
        const char* driverCall; // the last call the driver saw, or null when it must see none
    };
    const Row rows[] = {
        {"a driver OK is Ok", [&] { camera->captureOutcome = 0; }, request(n, zq::RequestBody::Capture),
         RequestStatus::Ok, "capture"},
        {"UNSUPPORTED 2 becomes Unsupported 3", [&] { camera->captureOutcome = 2; },
         request(n, zq::RequestBody::Capture), RequestStatus::Unsupported, "capture"},
        {"CANCELLED 3 becomes Cancelled 2", [&] { camera->captureOutcome = 3; }, request(n, zq::RequestBody::Capture),
         RequestStatus::Cancelled, "capture"},
        {"an unknown outcome is a failure", [&] { camera->captureOutcome = 9; }, request(n, zq::RequestBody::Capture),
         RequestStatus::Failed, "capture"},
        {"a setting key is case-sensitive", [] {}, setSettingRequest(n, "ISO", "200", std::nullopt),
         RequestStatus::Unsupported, nullptr},
        {"a setting request without a key fails", [] {}, setSettingRequest(n, nullptr, "200", std::nullopt),
         RequestStatus::Failed, nullptr},
        {"an empty value text is no value", [] {}, setSettingRequest(n, "iso", "", 2), RequestStatus::Ok,
         "setting 2 value=- raw=2"},
        {"a raw of 0 is still a raw", [] {}, setSettingRequest(n, "iso", "200", 0), RequestStatus::Ok,
         "setting 2 value=200 raw=0"},
        {"a camera without injection answers Unsupported", [] {}, request(n, zq::RequestBody::InjectPhoto),
         RequestStatus::Unsupported, "inject"},
        {"a card that cannot be read from here answers Unsupported",
         [&] { camera->withCard([](zqtest::ScriptedCard& card) { card.readable = false; }); },
         request(n, zq::RequestBody::ReadCard), RequestStatus::Unsupported, "card-begin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        const size_t callsBefore = camera->calls().size();
        const auto done = core.done(send(row.message));
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->status, row.expected);
        const auto calls = camera->calls();
        if (row.driverCall) {
            ASSERT_GT(calls.size(), callsBefore);
            // rfind with position 0 returns 0 only when the call starts with the expected text, so
            // any arguments after it are allowed.
            EXPECT_EQ(calls.back().rfind(row.driverCall, 0), 0u) << calls.back();
        } else {
            EXPECT_EQ(calls.size(), callsBefore);
        }
    }
    camera->captureOutcome = 0;
}

TEST_F(CameraEngineTest, ARawAndJpegOfOneShotAreOnePhotoWithTwoFiles)
{
    // Both files carry capture group 77, which joins them into one photo whose filename is the
    // CR3's.
    camera->captureObjects = {
        zqtest::shotFile(11, "IMG_0001.CR3", RAW, cameraRaw(), 77, 2, 0, true, RAW),
        zqtest::shotFile(12, "IMG_0001.JPG", JPEG, cameraJpeg(), 77, 2, 1, false, RAW),
    };
    camera->captureObjects[0].event.nameHint = "IMG_0001.CR3";
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));

    const auto done = core.done(send(request(n, zq::RequestBody::Capture)));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Ok);
    // The original, the preview file and the thumbnail and display copies made from the first.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 4));

    EXPECT_EQ(count(EventKind::PhotoAdded, n), 1u);
    // dbRows joins the columns of each row with '|'.
    EXPECT_EQ(zqtest::dbRows("SELECT camera_filename, format, capture_mode, capture_group, origin FROM photos;"),
              std::vector<std::string>{"IMG_0001.CR3|2|1|77|1"});
    EXPECT_EQ(zqtest::dbRows("SELECT kind, camera_filename FROM renditions WHERE kind LIKE 'original%' AND kind NOT IN "
                             "('original-thumbnail', 'original-display') ORDER BY kind;"),
              (std::vector<std::string>{"original|IMG_0001.CR3", "original-preview|IMG_0001.JPG"}));
    EXPECT_EQ(
        zqtest::dbRows(
            "SELECT kind FROM renditions WHERE kind IN ('original-thumbnail', 'original-display') ORDER BY kind;"),
        (std::vector<std::string>{"original-display", "original-thumbnail"}))
        << "renditions are queued once per photo";
}

// A shot's photo recorded from a file that came before its primary carries the primary's predicted
// name; the primary, when it arrives, is checked against that row's name.
TEST_F(CameraEngineTest, APrimaryArrivingUnderAnotherNameThanPredictedIsReported)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    struct Shot {
        uint64_t group;
        const char* predicted;
        const char* arrived;
    };
    // In shot 88 the raw arrives under a name other than the one the JPEG predicted, which must be
    // logged; in shot 89 the names match and nothing is logged. The handle counter gives the four
    // files handles 61 to 64.
    const Shot shots[] = {{88, "IMG_0061.CR3", "IMG_0062.CR3"}, {89, "IMG_0071.CR3", "IMG_0071.CR3"}};
    uint32_t handle = 60;
    for (const Shot& shot : shots) {
        auto jpeg = zqtest::shotFile(++handle, "IMG_JPEG.JPG", JPEG, cameraJpeg(), shot.group, 2, 1, false, RAW);
        // The JPEG comes first with the predicted name as its hint, so the photo row exists under
        // that name before the raw arrives.
        jpeg.event.nameHint = shot.predicted;
        camera->announce(jpeg);
        camera->announce(zqtest::shotFile(++handle, shot.arrived, RAW, cameraRaw(), shot.group, 2, 0, true, RAW));
    }
    // Each shot: its two files, and the thumbnail and display copy of the first.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 8));
    EXPECT_EQ(count(EventKind::PhotoAdded, n), 2u);
    EXPECT_TRUE(core.log.contains("camera 1: predicted primary name \"IMG_0061.CR3\" but the capture's primary is "
                                  "\"IMG_0062.CR3\" - the vendor naming rule does not hold on this body"));
    EXPECT_FALSE(core.log.contains("predicted primary name \"IMG_0071.CR3\"")) << "a primary named as predicted";
}

// Storage and the thumbnailer take what the engine read from the arriving file.
TEST_F(CameraEngineTest, AnArrivingFileIsReadOnce)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    // The read counter is global, so only the difference around this one file counts; 1 means
    // storage and thumbnailing reused what the engine had parsed.
    const uint64_t before = zq::photoFactsReadCount();
    camera->announce(zqtest::shotFile(31, "IMG_0031.JPG", JPEG, cameraJpeg()));
    // The original and its thumbnail and display copy.
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 3));
    EXPECT_EQ(zq::photoFactsReadCount() - before, 1u);
}

// A driver that hands over the whole object at once (this one does): the hash, made beside the
// write, is the stored bytes' own, and nothing but the photo's files is left in the folder.
TEST_F(CameraEngineTest, AnObjectHandedOverWholeIsStoredWithItsOwnHash)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    const zq::Bytes jpeg = cameraJpeg();
    camera->announce(zqtest::shotFile(41, "IMG_0041.JPG", JPEG, jpeg));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n, 3));

    const std::vector<std::string> row =
        zqtest::dbRows("SELECT byte_size || '|' || content_hash, path FROM renditions WHERE kind = 'original';");
    ASSERT_EQ(row.size(), 1u);
    // dbRows joins columns with '|', so the last '|' separates the path from "size|hash".
    const size_t bar = row[0].rfind('|');
    EXPECT_EQ(row[0].substr(0, bar),
              std::to_string(jpeg.size()) + "|" + std::string(zq::sha256Hex(jpeg.span()).view()));
    const std::filesystem::path stored(row[0].substr(bar + 1));
    const std::vector<uint8_t> bytes = zqtest::readFile(stored);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), jpeg.span().begin(), jpeg.span().end()));
    // Every file left in the stored file's folder must have a name that does not start with '.'.
    for (const auto& entry : std::filesystem::directory_iterator(stored.parent_path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left: " << entry.path();
}

TEST_F(CameraEngineTest, ObjectsWithoutGroupOrFetchAreRecordedAlone)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    auto first = zqtest::shotFile(21, "A.JPG", JPEG, cameraJpeg());
    auto second = zqtest::shotFile(22, "B.JPG", JPEG, cameraJpeg());
    // The second file is not to be fetched now: it still gets a photo row, but the driver never
    // sees "download 22".
    second.event.fetchNow = false;
    camera->announce(first);
    camera->announce(second);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 2));
    // The flush makes sure that the engine has finished with both objects before the driver's
    // calls are read.
    ASSERT_TRUE(flush(n).has_value());
    EXPECT_EQ(zqtest::dbInt("SELECT count(*) FROM photos;"), 2) << "group 0 never joins an earlier photo";
    const auto calls = camera->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "download 21"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "download 22"), calls.end()) << "not fetched now: not downloaded";
}

TEST_F(CameraEngineTest, TheShutterCountComesFromTheFirstStoredCaptureWithExif)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    // Without EXIF the next capture is still examined; after the first with EXIF none is.
    camera->announce(zqtest::shotFile(51, "PLAIN.JPG", JPEG, bytesOf(zqtest::encodeJpeg(32, 32))));
    camera->announce(zqtest::shotFile(52, "DSC_0001.JPG", JPEG, nikonJpeg(4321)));
    camera->announce(zqtest::shotFile(53, "DSC_0002.JPG", JPEG, nikonJpeg(9999)));
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n, 3));
    ASSERT_TRUE(flush(n).has_value());
    EXPECT_EQ(zqtest::dbInt("SELECT shutter_count FROM cameras;"), 4321);
    EXPECT_TRUE(core.log.contains("camera 1: shutter count 4321 (from capture)"));
    EXPECT_FALSE(core.log.contains("9999"));
}

TEST_F(CameraEngineTest, AFailedDownloadKeepsThePhotoAndLogsTheNameSafely)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    // The file name holds a newline followed by text shaped like a log line; it must be written
    // escaped as \x0a, and no log line may contain a newline, so the name cannot show up as a
    // separate line.
    auto object = zqtest::shotFile(31, "IMG_9.JPG\n00:00:00.000 T0  [ERROR  ] forged", JPEG, cameraJpeg());
    // A failed download still leaves a photo row (PhotoAdded) but no rendition at all.
    object.failDownload = true;
    camera->announce(object);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, n));
    ASSERT_TRUE(flush(n).has_value());
    EXPECT_EQ(count(EventKind::RenditionMade, n), 0u);
    EXPECT_EQ(zqtest::dbInt("SELECT count(*) FROM renditions;"), 0);
    EXPECT_TRUE(core.log.contains("camera 1: download of \"IMG_9.JPG\\x0a00:00:00.000 T0  [ERROR  ] forged\" failed"));
    for (const auto& line : core.log.lines())
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
}

TEST_F(CameraEngineTest, ASlowDownloadIsReportedStalledAndThenEnded)
{
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    camera->holdDownloads();
    camera->announce(zqtest::shotFile(41, "SLOW.JPG", JPEG, cameraJpeg()));
    // Waiting until the driver is inside the held download makes sure the stall timer runs from a
    // download in progress; after release, StallEnded and the rendition follow, with exactly one
    // CameraStalled.
    ASSERT_TRUE(camera->waitDownloadHeld());
    ASSERT_TRUE(waitFor(EventKind::CameraStalled, n));
    EXPECT_EQ(count(EventKind::CameraStallEnded, n), 0u);
    camera->releaseDownloads();
    ASSERT_TRUE(waitFor(EventKind::CameraStallEnded, n));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, n));
    EXPECT_EQ(count(EventKind::CameraStalled, n), 1u);
}

TEST_F(CameraEngineTest, ALostCameraFailsItsRequestsInOrderAndClosesOnce)
{
    // With captures left unfinished, three capture requests stay pending in the driver; waitCalls
    // makes sure all three arrived before the camera is lost.
    camera->finishCaptures = false;
    const int32_t n = plug();
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, n, 2));
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(send(request(n, zq::RequestBody::Capture)));
    ASSERT_TRUE(camera->waitCalls("capture", 3));

    camera->setLost();
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, n));
    // Losing the camera fails each pending request, and the RequestDone events come in the order
    // the ids were sent, with the close reason StoppedAnswering.
    for (uint64_t id : ids) {
        const auto done = core.done(id);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->status, RequestStatus::Failed);
    }
    std::vector<uint64_t> order;
    for (const auto& e : events(n)) {
        if (e.kind == EventKind::RequestDone)
            order.push_back(e.request);
        if (e.kind == EventKind::CameraClosed) {
            EXPECT_EQ(zq::closeReasonOf(e), zq::CameraCloseReason::StoppedAnswering);
        }
    }
    EXPECT_EQ(order, ids) << "failed in ascending order";
    EXPECT_TRUE(core.log.contains("camera 1: stopped answering; given up until it is connected again"));

    // Later requests fail at once; the unplug that follows adds no second CameraClosed.
    const auto later = core.done(send(request(n, zq::RequestBody::Capture)));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->status, RequestStatus::Failed);
    backend->unplug(1);
    ASSERT_TRUE(backend->waitSettled());
    flushBackend();
    EXPECT_EQ(count(EventKind::CameraClosed, n), 1u);
    EXPECT_TRUE(camera->destroyed());
}

} // namespace
