// Tethered shooting without hardware through the entry points: the core opened with the virtual
// camera flag, cameras attached and detached by request, photos injected by path and by bytes,
// and the open and download faults.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <map>

#include "api/request_builders.h"
#include "camera/camera_virtual_driver.h"
#include "event/event_message.h"
#include "request_generated.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "transport/transport_context.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
using Action = zq::VirtualCameraAction;

// Fields of one ControlVirtualCameras request. count is optional so a test can leave it out of the
// request entirely, which differs from an explicit 0. The fault and delay fields are always passed
// to the builder, so SetFaults with only failOpen set also sends zero for the delays.
struct Control {
    zq::VirtualCameraAction action = zq::VirtualCameraAction::Attach;
    std::optional<uint32_t> count = std::nullopt;
    uint32_t failOpen = 0;
    uint32_t openDelayMs = 0;
    uint32_t failDownload = 0;
    uint32_t downloadDelayMs = 0;
    bool flag = false;
};

// Wraps an already finished body table in a Request addressed to camera, tagged with type. The
// body offset must come from the same fbb, and Finish must be its last step. The result is the
// finished buffer, in the form zqSendRequest takes.
zq::Bytes finish(flatbuffers::FlatBufferBuilder& fbb, int32_t camera, zq::RequestBody type,
                 flatbuffers::Offset<void> body)
{
    fbb.Finish(zq::CreateRequest(fbb, camera, type, body));
    return zq::Bytes(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
}

// Builds a ControlVirtualCameras request. A camera of 0 is what attach, fault and detach-all
// requests use in these tests.
zq::Bytes controlRequest(int32_t camera, const Control& c)
{
    flatbuffers::FlatBufferBuilder fbb(128);
    zq::ControlVirtualCamerasBuilder b(fbb);
    b.add_action(c.action);
    if (c.count)
        b.add_count(*c.count);
    b.add_failOpen(c.failOpen);
    b.add_openDelayMs(c.openDelayMs);
    b.add_failDownload(c.failDownload);
    b.add_downloadDelayMs(c.downloadDelayMs);
    b.add_flag(c.flag);
    const auto body = b.Finish().Union();
    return finish(fbb, camera, zq::RequestBody::ControlVirtualCameras, body);
}

zq::Bytes injectRequest(int32_t camera, const std::string& path, const Blob& bytes, const std::string& name)
{
    // The initial capacity leaves room for the image bytes plus some overhead for the table and
    // strings. The builder grows if that is too little.
    flatbuffers::FlatBufferBuilder fbb(bytes.size() + 256);
    // Strings and vectors must be created before InjectPhotoBuilder starts its table. An empty
    // input gives offset 0, and its field is then skipped, so injectRequest(1, path, {}, "")
    // carries only the path.
    const auto pathField = path.empty() ? 0 : fbb.CreateString(path);
    const auto bytesField = bytes.empty() ? 0 : fbb.CreateVector(bytes.data(), bytes.size());
    const auto nameField = name.empty() ? 0 : fbb.CreateString(name);
    zq::InjectPhotoBuilder b(fbb);
    if (!path.empty())
        b.add_path(pathField);
    if (!bytes.empty())
        b.add_bytes(bytesField);
    if (!name.empty())
        b.add_name(nameField);
    const auto body = b.Finish().Union();
    return finish(fbb, camera, zq::RequestBody::InjectPhoto, body);
}

class VirtualCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::TransportTimings timings;
        // Sets the transport poll to 10'000'000 ns (10 ms) before the core opens, so the transport
        // uses this interval from its start.
        timings.pollIntervalNs = 10'000'000;
        zq::transportSetTimings(timings);
        core.options.transportFlags = ZQ_TRANSPORT_VIRTUAL_CAMERA;
        // The last group of this fixed UUID reappears in the virtual serials checked later, for
        // example VIRTUAL-0000001-2f6a7b8c9d0e.
        core.options.nodeUuid = "0b5f3c1e-8d2a-4e8b-9c1d-2f6a7b8c9d0e";
        ASSERT_TRUE(core.open());
        // Every test may assume camera 1 is open. It is the one virtual camera the core brings up
        // with the flag.
        ASSERT_TRUE(waitEvents(EventKind::CameraOpened, 1, 1));
    }

    // Sends the request and waits for its completion. Returns nullopt when core.done yields
    // nothing, and nullopt compares unequal to every RequestStatus in the EXPECTs.
    std::optional<RequestStatus> send(const zq::Bytes& request)
    {
        const auto done = core.done(zqSendRequest(request.data(), request.size()));
        if (!done)
            return std::nullopt;
        return done->status;
    }

    // A negative camera matches events from any camera. Each match adds the bool as 1.
    size_t count(EventKind kind, int32_t camera) const
    {
        size_t n = 0;
        for (const auto& e : eventFields(core.events))
            n += e.kind == kind && (camera < 0 || e.camera == camera);
        return n;
    }

    // Takes the event count before checking, then waits for one more than that. An event arriving
    // between the check and the wait still wakes the loop. On timeout or a failed wait, the count
    // is checked one last time.
    bool waitEvents(EventKind kind, int32_t camera, size_t wanted, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t seen = core.events.size();
            if (count(kind, camera) >= wanted)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
                return count(kind, camera) >= wanted;
        }
    }

    // serial -> (camera file name, format) of every photo, read through a connection of our own.
    std::multimap<std::string, std::pair<std::string, int>> photosBySerial()
    {
        // Opens a separate read-only connection to the core's database. It uses EXPECT rather than
        // ASSERT because gtest's ASSERT needs a void function. The st check skips the loop when
        // the prepare failed.
        std::multimap<std::string, std::pair<std::string, int>> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(core.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT c.serial, p.camera_filename, p.format FROM photos p "
                                     "JOIN cameras c ON c.id = p.camera_id ORDER BY p.id;",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        std::pair{std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))),
                                  sqlite3_column_int(st, 2)});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    Core core;
};

TEST_F(VirtualCamera, TwoCamerasReceivePhotosByPathAndByBytes)
{
    // Camera 1 is already open, so the single attached camera becomes camera 2.
    ASSERT_EQ(send(controlRequest(0, {.action = Action::Attach})), RequestStatus::Ok) << "no count attaches one";
    ASSERT_TRUE(waitEvents(EventKind::CameraOpened, 2, 1));

    const Blob jpeg = encodeJpeg(640, 480);
    const std::string path = (core.dir / "from_disk.jpg").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

    // Given by path with no name, the photo takes the file name from_disk.jpg, as checked below.
    EXPECT_EQ(send(injectRequest(1, path, {}, "")), RequestStatus::Ok);
    // An upper-case extension must still be taken for a JPEG, or no rendition is made from it.
    EXPECT_EQ(send(injectRequest(2, "", jpeg, "IMG_0001.JPG")), RequestStatus::Ok);
    ASSERT_TRUE(waitEvents(EventKind::PhotoAdded, 1, 1));
    ASSERT_TRUE(waitEvents(EventKind::PhotoAdded, 2, 1));
    ASSERT_TRUE(waitEvents(EventKind::RenditionMade, 1, 1));
    ASSERT_TRUE(waitEvents(EventKind::RenditionMade, 2, 1));

    const auto photos = photosBySerial();
    ASSERT_EQ(photos.size(), 2u);
    for (const auto& [serial, photo] : photos)
        EXPECT_EQ(photo.second, 1) << photo.first << " recorded as JPEG";
    ASSERT_EQ(photos.count("VIRTUAL-0000001-2f6a7b8c9d0e"), 1u);
    ASSERT_EQ(photos.count("VIRTUAL-0000002-2f6a7b8c9d0e"), 1u);
    EXPECT_EQ(photos.find("VIRTUAL-0000001-2f6a7b8c9d0e")->second.first, "from_disk.jpg");
    EXPECT_EQ(photos.find("VIRTUAL-0000002-2f6a7b8c9d0e")->second.first, "IMG_0001.JPG");

    // Camera 0 with Detach closes every attached camera, here both 1 and 2.
    EXPECT_EQ(send(controlRequest(0, {.action = Action::Detach})), RequestStatus::Ok);
    EXPECT_TRUE(waitEvents(EventKind::CameraClosed, 1, 1));
    EXPECT_TRUE(waitEvents(EventKind::CameraClosed, 2, 1));
}

TEST_F(VirtualCamera, ACameraWithoutACardAnswersCardRequestsUnsupported)
{
    // Reading starts with the card access, which a camera without a card refuses; every card
    // request then ends Unsupported, and the import page sees the source as unsupported.
    const uint64_t read = zq::sendReadCard(1);
    // Both card requests are queued before either completion is awaited.
    const uint64_t thumbnails = zq::sendRequestCardThumbnails(1, std::vector<uint32_t>{1});
    const auto readDone = core.done(read);
    const auto thumbnailsDone = core.done(thumbnails);
    ASSERT_TRUE(readDone && thumbnailsDone);
    EXPECT_EQ(readDone->status, RequestStatus::Unsupported);
    EXPECT_EQ(thumbnailsDone->status, RequestStatus::Unsupported);
    EXPECT_TRUE(core.log.contains("camera 1: its card cannot be read from here"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(core.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The camera's card source row must record the unsupported state, not only the request
    // answers.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT kind || '|' || state FROM import_sources WHERE source LIKE 'camera:%';",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "camera|unsupported");
    sqlite3_finalize(st);
    sqlite3_close(db);

    const auto stopped = core.done(zq::sendStopCard(1));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, RequestStatus::Ok) << "stopping with nothing to stop is no failure";
}

TEST_F(VirtualCamera, ControlRequestsAnswerAsTheyShould)
{
    struct Row {
        const char* fault;
        int32_t camera;
        Control control;
        RequestStatus expected;
    };
    // Each row's string names the fault it guards against, not the outcome it expects. For
    // example, "detach of an unknown camera succeeds" expects Failed. The room is 63 beyond camera
    // 1: count 0 attaches none, 64 is refused, and 63 fills it, giving 1 + 63 = 64 openings.
    const Row rows[] = {
        {"count 0 attaches or fails", 0, {.action = Action::Attach, .count = 0}, RequestStatus::Ok},
        {"more than the room attached", 0, {.action = Action::Attach, .count = 64}, RequestStatus::Failed},
        {"detach of an unknown camera succeeds", 99, {.action = Action::Detach}, RequestStatus::Failed},
        {"unknown action accepted", 0, {.action = static_cast<Action>(7)}, RequestStatus::Failed},
        {"exactly the room refused", 0, {.action = Action::Attach, .count = 63}, RequestStatus::Ok},
    };
    // 63 cameras then identify at once, each writing its record first thing: under load, however
    // long they queue for the write lock, none of those writes may fail.
    for (const Row& row : rows)
        EXPECT_EQ(send(controlRequest(row.camera, row.control)), row.expected) << row.fault;
    EXPECT_TRUE(core.log.contains("virtual camera: asked for 64 more, room for 63"));
    // A camera of -1 counts openings from all cameras.
    EXPECT_TRUE(waitEvents(EventKind::CameraOpened, -1, 64));
    EXPECT_EQ(send(controlRequest(0, {.action = Action::Detach})), RequestStatus::Ok);
    EXPECT_TRUE(waitEvents(EventKind::CameraClosed, -1, 64));
}

TEST_F(VirtualCamera, OpenAndDownloadFaultsFailAsAsked)
{
    // One failed open and one failed download are set before the attach so that both apply to what
    // follows.
    ASSERT_EQ(send(controlRequest(0, {.action = Action::SetFaults, .failOpen = 1, .failDownload = 1})),
              RequestStatus::Ok);
    ASSERT_EQ(send(controlRequest(0, {.action = Action::Attach})), RequestStatus::Ok);
    ASSERT_TRUE(waitEvents(EventKind::CameraOpened, 2, 1));
    // The refused open is logged for slot 1, yet camera 2 still opens afterward.
    EXPECT_TRUE(core.log.contains("virtual camera: slot 1 refused to open"));

    const Blob jpeg = encodeJpeg(64, 48);
    EXPECT_EQ(send(injectRequest(2, "", jpeg, "first.jpg")), RequestStatus::Ok);
    EXPECT_EQ(send(injectRequest(2, "", jpeg, "second.jpg")), RequestStatus::Ok);
    // Only one rendition is awaited because the first.jpg download is the one set to fail.
    ASSERT_TRUE(waitEvents(EventKind::RenditionMade, 2, 1));
    EXPECT_TRUE(core.log.contains("camera 2: download of \"first.jpg\" failed"));
    // Both are announced and recorded; only the second one's file arrives.
    EXPECT_EQ(photosBySerial().size(), 2u);
}

TEST_F(VirtualCamera, ClosingIsNotHeldUpByFaultDelays)
{
    // Hour-long delays, far above MAX_FAULT_DELAY_MS, so that only a delay which ignores closing
    // would make the bound below fail.
    ASSERT_EQ(
        send(controlRequest(0, {.action = Action::SetFaults, .openDelayMs = 3'600'000, .downloadDelayMs = 3'600'000})),
        RequestStatus::Ok);
    const auto attach = controlRequest(0, {.action = Action::Attach});
    // Sent without waiting for completion, because its answer would only come after the delayed
    // open.
    zqSendRequest(attach.data(), attach.size()); // its open sleeps on the backend thread
    const Blob jpeg = encodeJpeg(16, 16);
    const auto inject = injectRequest(1, "", jpeg, "slow.jpg");
    // Camera 1 is already open, so this download is the one that sleeps.
    zqSendRequest(inject.data(), inject.size());
    // The photo is recorded just before its download, so from here the device thread sleeps.
    ASSERT_TRUE(waitEvents(EventKind::PhotoAdded, 1, 1));
    const auto started = std::chrono::steady_clock::now();
    core.close();
    // A hang detector, not a performance figure: a delay that ignores closing runs to its cap.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(zq::MAX_FAULT_DELAY_MS / 2));
}

TEST_F(VirtualCamera, DetachEndsADownloadDelay)
{
    // Only the download delays. Camera 1 opens normally and its photo download sleeps.
    ASSERT_EQ(send(controlRequest(0, {.action = Action::SetFaults, .downloadDelayMs = 3'600'000})), RequestStatus::Ok);
    const Blob jpeg = encodeJpeg(16, 16);
    const auto inject = injectRequest(1, "", jpeg, "slow.jpg");
    zqSendRequest(inject.data(), inject.size());
    ASSERT_TRUE(waitEvents(EventKind::PhotoAdded, 1, 1));
    // The detach joins the device thread; a delay deaf to it would hold the backend for its cap.
    EXPECT_EQ(send(controlRequest(1, {.action = Action::Detach})), RequestStatus::Ok);
    // The wait is bounded at half the cap. A detach that had to sit out the delay would miss it.
    EXPECT_TRUE(waitEvents(EventKind::CameraClosed, 1, 1, std::chrono::milliseconds(zq::MAX_FAULT_DELAY_MS / 2)));
}

} // namespace
} // namespace zqtest
