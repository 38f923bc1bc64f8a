// The core through its five entry points: open and close, the log, and request dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>

#include "api/request_builders.h"
#include "api/request_dispatch.h"
#include "db/db_cameras.h"
#include "db/db_hooks.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "request_generated.h"
#include "support/core_harness.h"
#include "support/test_environment.h"

namespace {

using zq::EventKind;
using zq::RequestStatus;
using zqtest::Core;

// Records a camera and one photo of it, as a capture would, on the test's own connection.
zq::String seedPhoto()
{
    // Camera then photo, as a capture records them; a failed step is flagged by EXPECT_TRUE but
    // the test goes on, and the helper then returns an empty uuid.
    zq::CameraModelRow model;
    model.make = "Maker";
    model.model = "Body One";
    const auto cameraUuid = zq::dbCameraUpsert(model, "SN1");
    EXPECT_TRUE(cameraUuid.has_value());
    zq::PhotoRow photo;
    // A failed camera upsert still leaves a photo row to try, with an empty camera uuid.
    photo.cameraUuid = cameraUuid.value_or(zq::String());
    photo.cameraFilename = "IMG_0001.JPG";
    photo.capturedAt = 1;
    photo.recordedAt = 1;
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(photo);
    EXPECT_TRUE(recorded.has_value());
    return recorded ? recorded->uuid : zq::String();
}

// Every event of a request: the record events before its RequestDone, and the RequestDone.
struct Outcome {
    // Stays empty when core.done(id) yields no value; before then holds whatever followed the last
    // RequestDone in the recorder.
    std::optional<zq::EventFields> done;
    std::vector<zq::EventFields> before;
};

// Requests in these tests run one after another, so a request's own events are those between
// the previous RequestDone and its own.
Outcome run(Core& core, uint64_t id)
{
    // The recorder is read only after core.done(id) returns, so the scan sees the request's own
    // RequestDone as well.
    Outcome out;
    out.done = core.done(id);
    // Scan in recorded order. Example with events [Inserted A, Done 1, Updated B, Done 2] and id
    // 2: A is pushed, Done 1 clears it, B is pushed, and Done 2 stops the loop, so before is
    // [Updated B].
    for (const auto& e : zqtest::eventFields(core.events)) {
        if (e.kind == EventKind::RequestDone && e.request == id)
            break;
        if (e.kind == EventKind::RequestDone)
            out.before.clear();
        else
            out.before.push_back(e);
    }
    return out;
}

// No send helper is used here, so the request is built by hand from the session uuid; the result
// is the request id, or 0 when the core refuses the message.
uint64_t sendDeleteCaptureSession(const zq::String& session)
{
    flatbuffers::FlatBufferBuilder b;
    const auto body = zq::CreateDeleteCaptureSessionDirect(b, session.c_str());
    b.Finish(zq::CreateRequest(b, 0, zq::RequestBody::DeleteCaptureSession, body.Union()));
    return zqSendRequest(b.GetBufferPointer(), b.GetSize());
}

// Copies the C strings into owned std::string values for the tag list of a session request.
std::vector<std::string> list(std::initializer_list<const char*> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

// Counts events matching both kind and table; the bool adds as 0 or 1.
size_t countOf(const std::vector<zq::EventFields>& events, EventKind kind, zq::DbTable t)
{
    size_t n = 0;
    for (const auto& e : events)
        n += e.kind == kind && e.detail == t;
    return n;
}

// Null options, an empty app name and a null data folder are each refused before anything is
// created, so the library folder stays empty. With logFn null the core would write its own log
// file, and an empty folder shows it did not.
TEST(EntryPoints, RefusesMissingOptionsAndCreatesNothing)
{
    EXPECT_FALSE(zqOpen(nullptr));
    Core core;
    core.options.logFn = nullptr;
    core.options.appName = "";
    EXPECT_FALSE(core.open());
    core.options.appName = "Quorin";
    core.options.dataDir = nullptr;
    EXPECT_FALSE(core.open());
    EXPECT_TRUE(std::filesystem::is_empty(core.dir / "library"));
}

// The app name mixes case and has non-ASCII bytes: the file names lower-case the ASCII letters and
// keep the trailing bytes as given, while the log lines keep the name unchanged.
TEST(EntryPoints, OpensAndClosesRepeatedlyWithFileNamesFromTheAppName)
{
    Core core;
    core.options.logFn = nullptr;
    core.options.appName = "QuoRin-\xC3\x84";
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(core.open()) << round;
        // Request ids start at 1 at every open.
        EXPECT_EQ(zq::sendResync(), 1u);
        // Both closes come before the next open, so the second one runs on a closed core.
        core.close();
        core.close(); // harmless twice
    }
    const auto lib = core.dir / "library";
    EXPECT_TRUE(std::filesystem::exists(lib / "quorin-\xC3\x84_db.sqlite"));
    const std::string log = zqtest::readText(lib / "quorin-\xC3\x84_log.txt");
    // The file log's first line carries thread 0 and the app name exactly as given.
    EXPECT_NE(log.find("T0  [INFO   ] QuoRin-\xC3\x84 starting on Linux (zqlib 0.1.0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("QuoRin-\xC3\x84 stopping\n"), std::string::npos) << log;
}

// With the harness's log callback in place no log file is written, and the opening line reaches
// the callback on thread 0.
TEST(EntryPoints, LogCallbackReplacesTheFileAndGetsThreadZero)
{
    Core core;
    ASSERT_TRUE(core.open());
    core.close();
    const auto lines = core.log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, "Quorin starting on Linux (zqlib 0.1.0)");
    EXPECT_EQ(lines.front().thread, 0);
    // The closing thread's last line; the thumbnailer's worker may still log while it drains.
    std::string lastOfThreadZero;
    for (const auto& line : lines) {
        if (line.thread == 0)
            lastOfThreadZero = line.text;
    }
    EXPECT_EQ(lastOfThreadZero, "Quorin stopping");
    EXPECT_FALSE(std::filesystem::exists(core.dir / "library" / "quorin_log.txt"));
    // Sync off without a server: no warning.
    for (const auto& line : lines)
        EXPECT_NE(line.level, ZQ_LOG_WARNING) << line.text;
}

// A name alone registers the library's own node uuid with platform, version and equal first and
// last seen times; a uuid without a name registers nothing.
TEST(EntryPoints, RegistersThisComputerAsANodeOnlyWithAName)
{
    {
        Core core;
        core.options.nodeName = "Studio PC";
        ASSERT_TRUE(core.open());
        // No node uuid given: the library's own one is used.
        const auto uuid = zq::dbLibraryNodeUuid();
        ASSERT_TRUE(uuid.has_value());
        const auto node = zq::dbNodeGet(*uuid);
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(node->name, zq::String("Studio PC"));
        EXPECT_EQ(node->platform, zq::String("linux"));
        EXPECT_EQ(node->appVersion, zq::String("0.1.0"));
        EXPECT_GT(node->firstSeenAt, 0);
        // At first registration both timestamps come from the same moment.
        EXPECT_EQ(node->firstSeenAt, node->lastSeenAt);
    }
    {
        Core core;
        core.options.nodeUuid = "0190a8e0-0000-7000-8000-00000000abcd";
        ASSERT_TRUE(core.open());
        // The given uuid was never written as a node because no name came with it.
        EXPECT_FALSE(zq::dbNodeGet("0190a8e0-0000-7000-8000-00000000abcd").has_value());
    }
}

TEST(EntryPoints, UnknownServerLetterWarnsAndOpensWithSyncOff)
{
    // An unknown letter and a value of more than one letter are both refused with the same
    // warning, yet the open succeeds.
    for (const char* server : {"X", "PS"}) {
        Core core;
        core.options.server = server;
        ASSERT_TRUE(core.open());
        EXPECT_TRUE(core.log.contains(std::string("zqlib: no server goes by '") + server + "' - sync stays off"));
    }
}

// Each case puts a folder where the core must create a file, so one opening step fails; the core
// must then be closed again, shown by a refused request and by a later good open once the folder
// is gone.
TEST(EntryPoints, FailedOpeningStepsLeaveNothingOpen)
{
    zqtest::ExpectedErrors expected{"db: failed to open db"};
    struct Case {
        const char* name;
        const char* blocker; // a folder where the core wants a file
        bool logToFile;
    } cases[] = {
        {"log file cannot be created", "quorin_log.txt", true},
        {"database cannot be opened", "quorin_db.sqlite", false},
    };
    for (const Case& c : cases) {
        Core core;
        // The database case logs through the callback so that only the database file is blocked;
        // the log case writes to a file, so the blocker hits the log.
        if (!c.logToFile)
            core.options.logFn = &zqtest::CoreLog::callback;
        else
            core.options.logFn = nullptr;
        const auto blocker = core.dir / "library" / c.blocker;
        std::filesystem::create_directory(blocker);
        EXPECT_FALSE(core.open()) << c.name;
        EXPECT_EQ(zq::sendResync(), 0u) << c.name;
        // Everything was closed again: a good open works.
        std::filesystem::remove(blocker);
        EXPECT_TRUE(core.open()) << c.name;
        core.close();
    }
}

// The second open fails inside the core, tripping the assertion expected above, and reports to the
// running core's log sink, not to the second Core, whose own log and folder stay empty.
TEST(EntryPoints, SecondOpenIsRefusedAndTheRunningCoreGoesOn)
{
    zqtest::ExpectedErrors expected{"zq_ASSERT failed: ctx.appName.empty()"};
    Core core;
    ASSERT_TRUE(core.open());
    Core other;
    EXPECT_FALSE(other.open());
    // The running core still answers, and still logs to its own sink.
    const auto done = core.done(zq::sendClearTransferHistory());
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Ok);
    EXPECT_TRUE(core.log.contains("zqlib: already open"));
    EXPECT_TRUE(other.log.lines().empty());
    EXPECT_TRUE(std::filesystem::is_empty(other.dir / "library"));
}

// Requests sent while closed get 0; after reopening, neither the rating nor a current session
// exists, so none of them did any work.
TEST(EntryPoints, ClosedCoreRefusesRequestsBeforeAnyWork)
{
    Core core;
    ASSERT_TRUE(core.open());
    core.close();
    EXPECT_EQ(zq::sendSetRating("0190a8e0-0000-7000-8000-000000000001", 3), 0u);
    EXPECT_EQ(zq::sendStartCaptureSession("Shoot", list({"a"})), 0u);
    // Nothing was written while closed.
    ASSERT_TRUE(core.open());
    EXPECT_FALSE(zq::dbRatingGet("0190a8e0-0000-7000-8000-000000000001").has_value());
    EXPECT_FALSE(zq::dbCurrentSession().has_value());
}

TEST(EntryPoints, RefusedMessagesGiveZeroAndNoEvent)
{
    Core core;
    ASSERT_TRUE(core.open());
    // Builds a Request table holding only the body type and no body, so the type alone decides
    // whether the message is taken.
    auto requestOfType = [](uint8_t type) {
        flatbuffers::FlatBufferBuilder b;
        const auto start = b.StartTable();
        b.AddElement<uint8_t>(zq::Request::VT_BODY_TYPE, type, 0);
        b.Finish(flatbuffers::Offset<zq::Request>(b.EndTable(start)));
        return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    };
    // Type 0 is the union's none value; the other type is not one the dispatcher accepts.
    const auto none = requestOfType(0);
    const auto unknown = requestOfType(35);
    const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(zqSendRequest(none.data(), none.size()), 0u);
    EXPECT_EQ(zqSendRequest(unknown.data(), unknown.size()), 0u);
    EXPECT_EQ(zqSendRequest(garbage.data(), garbage.size()), 0u);
    // A null pointer with a size and a real pointer with size 0 are both refused.
    EXPECT_EQ(zqSendRequest(nullptr, 12), 0u);
    EXPECT_EQ(zqSendRequest(garbage.data(), 0), 0u);
    // The next accepted request still gets id 1, and its RequestDone is the only event.
    const uint64_t id = zq::sendClearTransferHistory();
    // The refused messages used no id, so the first accepted request after open is still 1.
    EXPECT_EQ(id, 1u);
    const Outcome out = run(core, id);
    ASSERT_TRUE(out.done.has_value());
    for (const auto& e : out.before)
        EXPECT_NE(e.kind, EventKind::RequestDone);
}

// Ids come from one counter whatever the kind of request, so three sends in a row give consecutive
// ids.
TEST(EntryPoints, LibraryAndCameraRequestsShareOneCounter)
{
    Core core;
    ASSERT_TRUE(core.open());
    const uint64_t a = zq::sendResync();
    const uint64_t b = zq::sendCapture(1); // no camera 1: answered Failed at once
    const uint64_t c = zq::sendSetCull("0190a8e0-0000-7000-8000-000000000002", true);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    const auto captured = core.done(b);
    ASSERT_TRUE(captured.has_value());
    // The failed capture still gets its RequestDone, naming the camera it was meant for.
    EXPECT_EQ(captured->status, RequestStatus::Failed);
    EXPECT_EQ(captured->camera, 1);
}

TEST(Requests, RatingsAndCullMarks)
{
    Core core;
    ASSERT_TRUE(core.open());
    const zq::String photo = seedPhoto();

    struct Case {
        const char* name;
        uint64_t (*send)(const zq::String&);
        RequestStatus status;
        int rating; // stored rating afterwards
    } cases[] = {
        {"rating 4 is stored", [](const zq::String& p) { return zq::sendSetRating(p.c_str(), 4); }, RequestStatus::Ok,
         4},
        {"rating 6 fails and keeps 4", [](const zq::String& p) { return zq::sendSetRating(p.c_str(), 6); },
         RequestStatus::Failed, 4},
        {"empty photo fails", [](const zq::String&) { return zq::sendSetRating("", 2); }, RequestStatus::Failed, 4},
        {"rating 0 is stored", [](const zq::String& p) { return zq::sendSetRating(p.c_str(), 0); }, RequestStatus::Ok,
         0},
    };
    for (const Case& c : cases) {
        const Outcome out = run(core, c.send(photo));
        ASSERT_TRUE(out.done.has_value()) << c.name;
        EXPECT_EQ(out.done->status, c.status) << c.name;
        // A stored rating may be a first insert or an update, so both kinds count as its one
        // write; a failed request writes none.
        const size_t writes = countOf(out.before, EventKind::RecordInserted, zq::DbTable::Ratings) +
                              countOf(out.before, EventKind::RecordUpdated, zq::DbTable::Ratings);
        EXPECT_EQ(writes, c.status == RequestStatus::Ok ? 1u : 0u) << c.name;
        EXPECT_EQ(zq::dbRatingGet(photo)->rating, c.rating) << c.name;
    }

    // A cull sets culledAt; clearing resets it to 0 with one update, and culledUpdatedAt never
    // goes backwards, though it may equal the earlier value within the same clock tick.
    Outcome culled = run(core, zq::sendSetCull(photo.c_str(), true));
    ASSERT_EQ(culled.done->status, RequestStatus::Ok);
    const auto marked = zq::dbRatingGet(photo);
    EXPECT_GT(marked->culledAt, 0);
    Outcome cleared = run(core, zq::sendSetCull(photo.c_str(), false));
    ASSERT_EQ(cleared.done->status, RequestStatus::Ok);
    const auto unmarked = zq::dbRatingGet(photo);
    EXPECT_EQ(unmarked->culledAt, 0);
    EXPECT_GE(unmarked->culledUpdatedAt, marked->culledUpdatedAt);
    EXPECT_EQ(countOf(cleared.before, EventKind::RecordUpdated, zq::DbTable::Ratings), 1u);
}

TEST(Requests, SessionsAndTags)
{
    Core core;
    ASSERT_TRUE(core.open());

    // The empty tag in the list is skipped, giving one session row and two tag rows.
    const Outcome started = run(core, zq::sendStartCaptureSession("Studio", list({"a", "", "b"})));
    ASSERT_EQ(started.done->status, RequestStatus::Ok);
    EXPECT_EQ(countOf(started.before, EventKind::RecordInserted, zq::DbTable::CaptureSessions), 1u);
    EXPECT_EQ(countOf(started.before, EventKind::RecordInserted, zq::DbTable::Tags), 2u);

    // The new session's uuid, from its record event.
    zq::String session;
    for (const auto& e : started.before) {
        if (e.kind == EventKind::RecordInserted && e.detail == zq::DbTable::CaptureSessions)
            session = zq::dbCaptureSessionUuidOfRow(static_cast<int64_t>(e.value)).value_or(zq::String());
    }
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(zq::dbTagsOf(zq::TagTarget::Session, session), (std::vector<zq::String>{"a", "b"}));

    struct Case {
        const char* name;
        uint64_t id;
        RequestStatus status;
    };
    // All five requests are sent while the array is built, in listed order, before any outcome is
    // read. The expected tags follow from them: the padded tag is trimmed to Night, the blank one
    // is refused, and A removes a.
    const Case cases[] = {
        {"add a tag", zq::sendAddSessionTag(session.c_str(), "  Night  "), RequestStatus::Ok},
        {"a tag of blanks fails", zq::sendAddSessionTag(session.c_str(), "   "), RequestStatus::Failed},
        {"remove a tag whatever its case", zq::sendRemoveSessionTag(session.c_str(), "A"), RequestStatus::Ok},
        {"remove needs a tag", zq::sendRemoveSessionTag(session.c_str(), ""), RequestStatus::Failed},
        {"current session", zq::sendSetCurrentSession(session.c_str()), RequestStatus::Ok},
    };
    for (const Case& c : cases) {
        const Outcome out = run(core, c.id);
        ASSERT_TRUE(out.done.has_value()) << c.name;
        EXPECT_EQ(out.done->status, c.status) << c.name;
    }
    EXPECT_EQ(zq::dbTagsOf(zq::TagTarget::Session, session), (std::vector<zq::String>{"b", "Night"}));
    ASSERT_TRUE(zq::dbCurrentSession().has_value());

    // Deleting a session updates its row rather than deleting it, and it stops being the current
    // session.
    const Outcome deleted = run(core, sendDeleteCaptureSession(session));
    EXPECT_EQ(deleted.done->status, RequestStatus::Ok);
    EXPECT_EQ(countOf(deleted.before, EventKind::RecordUpdated, zq::DbTable::CaptureSessions), 1u);
    EXPECT_FALSE(zq::dbCurrentSession().has_value());
}

TEST(Requests, PhotosDownloadsAndHistory)
{
    Core core;
    ASSERT_TRUE(core.open());
    const zq::String photo = seedPhoto();

    struct Case {
        const char* name;
        uint64_t id;
        RequestStatus status;
        EventKind kind;
        zq::DbTable table;
        size_t events;
    };
    // Every request here is sent while the array is built; the photo is marked file-deleted first
    // and then removed, which both timestamps check afterwards.
    const Case cases[] = {
        {"delete files", zq::sendDeletePhotoFiles(photo.c_str()), RequestStatus::Ok, EventKind::RecordUpdated,
         zq::DbTable::Photos, 1},
        {"remove photo", zq::sendRemovePhoto(photo.c_str()), RequestStatus::Ok, EventKind::RecordUpdated,
         zq::DbTable::Photos, 1},
        {"remove needs a photo", zq::sendRemovePhoto(""), RequestStatus::Failed, EventKind::RecordUpdated,
         zq::DbTable::Photos, 0},
        {"stop one download", zq::sendStopDownloads(photo.c_str()), RequestStatus::Ok, EventKind::RecordUpdated,
         zq::DbTable::PullWanted, 0},
        {"stop every download", zq::sendStopDownloads(""), RequestStatus::Ok, EventKind::RecordUpdated,
         zq::DbTable::PullWanted, 0},
        {"history days", zq::sendSetTransferHistoryDays(30), RequestStatus::Ok, EventKind::RecordUpdated,
         zq::DbTable::Transfers, 0},
        {"negative history days", zq::sendSetTransferHistoryDays(-1), RequestStatus::Failed, EventKind::RecordUpdated,
         zq::DbTable::Transfers, 0},
        {"clear history", zq::sendClearTransferHistory(), RequestStatus::Ok, EventKind::RecordDeleted,
         zq::DbTable::Transfers, 0},
        {"resync with sync off", zq::sendResync(), RequestStatus::Failed, EventKind::RecordUpdated, zq::DbTable::Photos,
         0},
        {"free files of a photo that has none", zq::sendFreePhotoFiles(photo.c_str()), RequestStatus::Ok,
         EventKind::RecordUpdated, zq::DbTable::Photos, 0},
        {"scan of an empty source", zq::sendScanFiles("", true), RequestStatus::Failed, EventKind::RecordUpdated,
         zq::DbTable::Imports, 0},
    };
    for (const Case& c : cases) {
        const Outcome out = run(core, c.id);
        ASSERT_TRUE(out.done.has_value()) << c.name;
        EXPECT_EQ(out.done->status, c.status) << c.name;
        EXPECT_EQ(countOf(out.before, c.kind, c.table), c.events) << c.name;
    }
    EXPECT_GT(zq::dbPhotoGet(photo)->deletedAt, 0);
    EXPECT_GT(zq::dbPhotoGet(photo)->filesDeletedAt, 0);
}

TEST(Requests, ExactlyOneRequestDoneEach)
{
    Core core;
    ASSERT_TRUE(core.open());
    std::vector<uint64_t> ids = {zq::sendResync(), zq::sendSetRating("", 1), zq::sendClearTransferHistory(),
                                 zq::sendStopDownloads("")};
    // The counts are taken once the last request is done, and each earlier id must then have
    // exactly one RequestDone, whether it failed or succeeded.
    const uint64_t last = zq::sendSetTransferHistoryDays(7);
    ASSERT_TRUE(core.done(last).has_value());
    for (uint64_t id : ids) {
        size_t n = 0;
        for (const auto& e : zqtest::eventFields(core.events))
            n += e.kind == EventKind::RequestDone && e.request == id;
        EXPECT_EQ(n, 1u) << id;
    }
}

TEST(Requests, ExceptionInAnOperationIsCaughtByTheGuard)
{
    Core core;
    ASSERT_TRUE(core.open());
    // The hook throws inside the request: zqSendRequest returns 0 and writes the exception's
    // message to stderr rather than letting it escape.
    zq::apiSetRequestHook([](uint8_t) { throw std::runtime_error("disk on fire"); });
    testing::internal::CaptureStderr();
    const uint64_t id = zq::sendClearTransferHistory();
    const std::string err = testing::internal::GetCapturedStderr();
    zq::apiSetRequestHook(nullptr);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(err, "zqlib: uncaught exception in zqSendRequest: disk on fire\n");

    // A thrown value that is not a std::exception gets its own message, with no text of its own to
    // print.
    zq::apiSetRequestHook([](uint8_t) { throw 42; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(zq::sendClearTransferHistory(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zqlib: uncaught non-standard exception in zqSendRequest\n");
    zq::apiSetRequestHook(nullptr);
    // The core is still open and answers.
    EXPECT_TRUE(core.done(zq::sendClearTransferHistory()).has_value());
}

TEST(EntryPoints, ServerLettersAndPairCodes)
{
    ZqServer server{};
    // Letter lookup ignores case and reports the upper-case letter; an unknown letter or a null
    // output is refused.
    EXPECT_TRUE(zqServerForLetter('p', &server));
    EXPECT_EQ(server.letter, 'P');
    EXPECT_STRNE(server.apiUrl, "");
    EXPECT_FALSE(zqServerForLetter('D', &server));
    EXPECT_FALSE(zqServerForLetter('P', nullptr));

    char rest[7] = "xxxxxx";
    // The lower-case server letter, hyphen and space are dropped or normalised, leaving six
    // upper-case characters plus the terminator in the seven-byte buffer.
    EXPECT_TRUE(zqPairCodeServer("s-abc 234", &server, rest));
    EXPECT_EQ(server.letter, 'S');
    EXPECT_STREQ(server.apiUrl, server.webUrl);
    EXPECT_STREQ(rest, "ABC234");
    char untouched[7] = "xxxxxx";
    EXPECT_FALSE(zqPairCodeServer(nullptr, &server, untouched));
    EXPECT_FALSE(zqPairCodeServer("SABC234", nullptr, untouched));
    EXPECT_FALSE(zqPairCodeServer("SABC234", &server, nullptr));
    // Seven characters after the letter is one too many; like the null arguments, it fails without
    // writing to the buffer.
    EXPECT_FALSE(zqPairCodeServer("SABC1234", &server, untouched));
    EXPECT_STREQ(untouched, "xxxxxx");
}

} // namespace

namespace {

// Closes the core when the process exits, as an application might from a static destructor.
struct CloseAtExit {
    // zqClose runs here during static destruction, after main has returned.
    ~CloseAtExit() { zqClose(); }
};

// closer is built after core, so it is destroyed first and closes the core before the harness's
// own destructor runs. Exit code 2 would mean the open failed; 0 means the process got through
// exit and its destructors.
TEST(EntryPointsDeathTest, CloseFromAStaticDestructorAtExit)
{
    EXPECT_EXIT(
        {
            static zqtest::Core core;
            static CloseAtExit closer;
            if (!core.open())
                std::exit(2);
            // The main thread now has its own database connection.
            core.done(zq::sendClearTransferHistory());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
