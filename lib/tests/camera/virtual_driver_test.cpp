// The virtual camera's driver, slot and faults on their own: injection requests, announcements,
// downloads, refused files, fault counters shared between threads, and delays that end on close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "camera/camera_virtual_driver.h"
#include "request_generated.h"
#include "support/jpeg_builder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::CameraDriverEvent;
using zq::CameraDriverEventKind;
using zq::DriverOutcome;

// Fields left empty are left out of the request entirely.
struct InjectArgs {
    std::string path = {};
    std::vector<uint8_t> bytes = {};
    std::string name = {};
};

// Builds a serialized Request with an InjectPhoto body. Strings and vectors are created before the
// table builder starts, because FlatBuffers cannot build them inside an open table.
zq::Bytes injectRequest(const InjectArgs& args)
{
    flatbuffers::FlatBufferBuilder fbb(256);
    const auto path = args.path.empty() ? 0 : fbb.CreateString(args.path);
    const auto bytes = args.bytes.empty() ? 0 : fbb.CreateVector(args.bytes);
    const auto name = args.name.empty() ? 0 : fbb.CreateString(args.name);
    zq::InjectPhotoBuilder b(fbb);
    if (!args.path.empty())
        b.add_path(path);
    if (!args.bytes.empty())
        b.add_bytes(bytes);
    if (!args.name.empty())
        b.add_name(name);
    const auto body = b.Finish().Union();
    fbb.Finish(zq::CreateRequest(fbb, 1, zq::RequestBody::InjectPhoto, body));
    return zq::Bytes(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
}

// The faults and the cancel token are shared with the slot, so a test can arm a fault after the
// driver is built.
struct Driver {
    std::shared_ptr<zq::VirtualFaults> faults = std::make_shared<zq::VirtualFaults>();
    std::shared_ptr<zq::FaultDelayCancel> cancel = std::make_shared<zq::FaultDelayCancel>();
    // Slot 0, with node text "abc".
    zq::CameraVirtualDriver driver{std::make_unique<zq::VirtualSlot>(faults, cancel), 0, zq::String("abc")};

    // True when the driver takes the request. Its outcome arrives as RequestFinished on a later
    // tick.
    bool inject(uint64_t id, const InjectArgs& args) { return driver.injectPhoto(id, injectRequest(args).span()); }
};

// The smallest picture a camera could hand over: the slot refuses bytes that are not one.
const std::vector<uint8_t>& tinyJpeg()
{
    // Encoded once, on first use, and shared by every test.
    static const std::vector<uint8_t> jpeg = [] {
        const zqtest::Blob blob = zqtest::encodeJpeg(16, 8);
        return std::vector<uint8_t>(blob.begin(), blob.end());
    }();
    return jpeg;
}

std::vector<CameraDriverEvent> ofKind(const std::vector<CameraDriverEvent>& events, CameraDriverEventKind kind)
{
    std::vector<CameraDriverEvent> out;
    for (const auto& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// Writes the text as raw bytes, replacing any file already there.
void writeFile(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VirtualFileFormat, ExtensionsInAnyCase)
{
    struct Row {
        const char* name;
        uint8_t format;
    };
    // Expected codes are 1 for JPEG extensions, 3 for HEIF and 2 for anything else; each row
    // comment names the wrong result the row would catch.
    const Row rows[] = {
        {"IMG_0001.JPG", 1}, // upper-case JPEG taken for raw
        {"a.jpeg", 1},       //
        {"b.Jpg", 1},        // mixed case
        {"b.hif", 3},        //
        {"c.HEIC", 3},       // upper-case HEIF taken for raw
        {"d.heif", 3},       //
        {"IMG_0001.CR3", 2}, // raws stay raw
        {"jpg", 2},          // no dot: not an extension
        {"x.jpg.cr3", 2},    // only the last extension counts
    };
    for (const Row& row : rows)
        EXPECT_EQ(zq::virtualFileFormat(row.name), row.format) << row.name;
}

// The slot number plus one is padded to seven digits, and a non-empty node text adds its last
// twelve characters. Slot 63 with a twenty-character text gives 0000064 and 89abcdef0123, while
// "abc" stays whole.
TEST(VirtualSerialNumber, SlotAndNodeTail)
{
    EXPECT_EQ(zq::virtualSerialNumber(0, "").view(), "VIRTUAL-0000001");
    EXPECT_EQ(zq::virtualSerialNumber(63, "0123456789abcdef0123").view(), "VIRTUAL-0000064-89abcdef0123");
    EXPECT_EQ(zq::virtualSerialNumber(1, "abc").view(), "VIRTUAL-0000002-abc");
}

TEST(VirtualDriver, InjectedFrameIsAnnouncedBeforeItsRequestFinishesAndDownloadsOnce)
{
    Driver d;
    ASSERT_TRUE(d.inject(7, {.bytes = tinyJpeg(), .name = "IMG_0001.JPG"}));
    // One tick turns the request into an announcement followed by the request's finish.
    const auto events = d.driver.tick(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CameraDriverEventKind::ObjectAdded);
    EXPECT_EQ(events[0].fileName.view(), "IMG_0001.JPG");
    EXPECT_EQ(events[0].format, 1);
    EXPECT_TRUE(events[0].fetchNow);
    EXPECT_TRUE(events[0].primary);
    EXPECT_EQ(events[1].kind, CameraDriverEventKind::RequestFinished);
    EXPECT_EQ(events[1].id, 7u);
    EXPECT_EQ(events[1].result, DriverOutcome::Ok);

    const auto object = d.driver.downloadObject(events[0].handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->fileName.view(), "IMG_0001.JPG");
    EXPECT_EQ(object->data.size(), tinyJpeg().size());
    EXPECT_FALSE(d.driver.downloadObject(events[0].handle)) << "a frame is handed out once";
    // Nothing is left to announce once the frame has been handed out.
    EXPECT_TRUE(d.driver.tick(0).empty());
}

TEST(VirtualDriver, BadInjectRequestsFinishFailed)
{
    zqtest::TempDir dir;
    writeFile(dir / "shot.jpg", "jpeg bytes");
    writeFile(dir / "noise.jpg", "random bytes that no camera writes");
    struct Row {
        const char* fault;
        InjectArgs args;
        std::string warning; // empty: no line at all; "-": not checked
    };
    // Every row is accepted as a request and then finishes Failed on the next tick, with no object
    // announced.
    const Row rows[] = {
        {"both path and bytes accepted",
         {(dir / "shot.jpg").string(), {1}, "n.jpg"},
         "virtual camera: InjectPhoto needs exactly one of path or bytes (got both)"},
        {"neither accepted",
         {"", {}, "n.jpg"},
         "virtual camera: InjectPhoto needs exactly one of path or bytes (got neither)"},
        {"bytes without a name accepted", {"", tinyJpeg(), ""}, ""},
        {"missing file accepted",
         {(dir / "gone.jpg").string(), {}, ""},
         "virtual camera: cannot read \"" + (dir / "gone.jpg").string() + "\" to inject"},
        {"path ending in a separator accepted", {dir.str() + "/", {}, ""}, "-"},
        {"random bytes named .jpg accepted as a 0 x 0 photo",
         {"", {0x17, 0x42, 0x99, 0x00, 0x5a}, "IMG_0002.JPG"},
         "virtual camera: \"IMG_0002.JPG\" is not a picture; not injected"},
        {"a file of random bytes named .jpg accepted",
         {(dir / "noise.jpg").string(), {}, ""},
         "virtual camera: \"noise.jpg\" is not a picture; not injected"},
        {"a JPEG start without a frame accepted",
         {"", {0xFF, 0xD8, 0xFF, 0xD9}, "IMG_0003.JPG"},
         "virtual camera: \"IMG_0003.JPG\" is not a picture; not injected"},
    };
    // A fresh log capture and driver per row, so warnings and state do not carry over.
    for (const Row& row : rows) {
        zqtest::LogCapture log;
        Driver d;
        ASSERT_TRUE(d.inject(3, row.args)) << row.fault;
        const auto events = d.driver.tick(0);
        ASSERT_EQ(events.size(), 1u) << row.fault;
        EXPECT_EQ(events[0].kind, CameraDriverEventKind::RequestFinished) << row.fault;
        EXPECT_EQ(events[0].result, DriverOutcome::Failed) << row.fault;
        if (row.warning.empty()) {
            EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 0u) << row.fault;
        } else if (row.warning != "-") {
            EXPECT_EQ(log.count(row.warning), 1u) << row.fault;
        }
    }
}

TEST(VirtualDriver, PathWithoutNameUsesTheFileName)
{
    zqtest::TempDir dir;
    const std::string picture(tinyJpeg().begin(), tinyJpeg().end());
    writeFile(dir / "DSC_0042.NEF", picture);
    Driver d;
    // Without a name, the file's own name is used, and its raw extension gives format 2.
    ASSERT_TRUE(d.inject(1, {.path = (dir / "DSC_0042.NEF").string()}));
    const auto added = ofKind(d.driver.tick(0), CameraDriverEventKind::ObjectAdded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].fileName.view(), "DSC_0042.NEF");
    EXPECT_EQ(added[0].format, 2);
    const auto object = d.driver.downloadObject(added[0].handle);
    ASSERT_TRUE(object);
    // The downloaded bytes match the file exactly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(object->data.data()), object->data.size()), picture);
}

// Injected files are read into buffers that earlier photos gave back: a buffer still held by an
// earlier photo must not be handed out again, and a reused one must show only the new file.
TEST(VirtualDriver, FilesReadIntoReusedBuffersHoldOnlyTheirOwnBytes)
{
    zqtest::TempDir dir;
    const std::string picture(tinyJpeg().begin(), tinyJpeg().end());
    // Three sizes, each starting with a real picture: the largest first, then the middle one while
    // the large one is still held, then the smallest.
    const std::string large = picture + std::string(300'000, 'a');
    const std::string small = picture + std::string(1'000, 'b');
    const std::string middle = picture + std::string(200'000, 'c');
    writeFile(dir / "large.jpg", large);
    writeFile(dir / "small.jpg", small);
    writeFile(dir / "middle.jpg", middle);
    Driver d;
    // Injects one file, takes its announcement and downloads it; returns empty bytes if any step
    // fails.
    const auto injectAndDownload = [&](const char* file) {
        EXPECT_TRUE(d.inject(1, {.path = (dir / file).string()}));
        const auto added = ofKind(d.driver.tick(0), CameraDriverEventKind::ObjectAdded);
        EXPECT_EQ(added.size(), 1u) << file;
        std::optional<zq::CameraDownloadedObject> object;
        if (added.size() == 1)
            object = d.driver.downloadObject(added[0].handle);
        EXPECT_TRUE(object) << file;
        return object ? object->data : zq::Bytes();
    };
    const auto text = [](const zq::Bytes& bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };

    struct Step {
        const char* file;
        const std::string* expected;
        bool keep; // still held while the next file is read
    };
    const Step steps[] = {
        {"large.jpg", &large, true},
        {"middle.jpg", &middle, false}, // read while the large one's bytes are held
        {"small.jpg", &small, false},   // into the buffer that held the middle one
    };
    // Bytes of the kept steps, checked again after every later read.
    std::vector<std::pair<const Step*, zq::Bytes>> held;
    for (const Step& step : steps) {
        const zq::Bytes bytes = injectAndDownload(step.file);
        // A reused, larger buffer must not leak its old length or tail into the new file.
        EXPECT_EQ(bytes.size(), step.expected->size()) << step.file;
        EXPECT_TRUE(text(bytes) == *step.expected) << step.file << " holds other bytes";
        for (const auto& [earlier, earlierBytes] : held)
            EXPECT_TRUE(text(earlierBytes) == *earlier->expected) << earlier->file << " changed under " << step.file;
        if (step.keep)
            held.emplace_back(&step, bytes);
    }
}

TEST(VirtualDriver, OnlyRegularFilesUpToTheCapAreRead)
{
    zqtest::TempDir dir;
    writeFile(dir / "empty.jpg", "");
    std::filesystem::create_directory(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    {
        // Sparse: costs no disk, but claims more than the cap.
        std::ofstream big(dir / "big.jpg", std::ios::binary);
        // Seeking to the cap and writing one byte makes a file of MAX_INJECT_FILE_BYTES + 1 bytes.
        big.seekp(static_cast<std::streamoff>(zq::MAX_INJECT_FILE_BYTES));
        big.put('x');
    }
    struct Row {
        const char* fault;
        std::string path;
    };
    // Every row must fail with one "cannot read" warning: an empty file, a directory, a pipe with
    // no writer, a device that never ends, and a file over the cap.
    const Row rows[] = {
        {"empty file injected", (dir / "empty.jpg").string()},          {"folder read", (dir / "folder.jpg").string()},
        {"fifo blocks or is read", (dir / "pipe.jpg").string()},        {"device read without end", "/dev/zero"},
        {"file over the cap loaded whole", (dir / "big.jpg").string()},
    };
    for (const Row& row : rows) {
        zqtest::LogCapture log;
        Driver d;
        ASSERT_TRUE(d.inject(1, {.path = row.path}));
        const auto finished = ofKind(d.driver.tick(0), CameraDriverEventKind::RequestFinished);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].result, DriverOutcome::Failed) << row.fault;
        EXPECT_EQ(log.count("virtual camera: cannot read \"" + row.path + "\" to inject"), 1u) << row.fault;
    }
}

TEST(VirtualDriver, CameraRequestsAreUnsupportedAndThereIsNoCard)
{
    Driver d;
    // Capture, autofocus and the setting are queued, and all finish Unsupported on the next tick.
    d.driver.capture(1);
    d.driver.autofocus(2);
    d.driver.applySetting(3, 0, {});
    const auto events = d.driver.tick(0);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events)
        EXPECT_EQ(e.result, DriverOutcome::Unsupported) << e.id;
    EXPECT_TRUE(d.driver.describeSettings().empty());
    EXPECT_FALSE(d.driver.beginCardAccess());
    EXPECT_FALSE(d.driver.injectPhoto(4, zq::Bytes().span())) << "not a request: the engine answers it";
}

TEST(VirtualDriver, FailedDownloadKeepsTheFrameAndDropsTheName)
{
    Driver d;
    // Arms one download failure.
    d.faults->failDownload = 1;
    ASSERT_TRUE(d.inject(1, {.bytes = tinyJpeg(), .name = "a.jpg"}));
    const auto added = ofKind(d.driver.tick(0), CameraDriverEventKind::ObjectAdded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(d.driver.downloadObject(added[0].handle));
    // The failure used up the armed count.
    EXPECT_EQ(d.faults->failDownload.load(), 0u);
    const auto again = d.driver.downloadObject(added[0].handle);
    ASSERT_TRUE(again);
    // The retry gets the frame, but without its file name.
    EXPECT_TRUE(again->fileName.empty());
}

TEST(VirtualFaults, CountersCountDownExactlyOnceAcrossThreads)
{
    zq::VirtualFaults faults;
    // 4 threads × 400 = 1600 tries against a count of 1000. Exactly 1000 must succeed, and the
    // counter must stop at 0 instead of wrapping.
    faults.failDownload = 1000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i)
                taken += zq::VirtualFaults::consume(faults.failDownload) ? 1 : 0;
        });
    // Writes to another fault field while the threads consume, as the request handler would.
    for (int i = 0; i < 50; ++i)
        faults.downloadDelayMs.store(static_cast<uint32_t>(i)); // the request handler's plain writes
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 1000);
    EXPECT_EQ(faults.failDownload.load(), 0u);
}

TEST(VirtualFaults, DelaysEndOnCloseAndOnCancel)
{
    for (const bool viaClose : {true, false}) {
        auto faults = std::make_shared<zq::VirtualFaults>();
        zq::FaultDelayCancel token;
        std::atomic<bool> returned{false};
        std::atomic<bool> completed{true};
        // Waits the longest fault delay with the token; the result is false when the wait ends
        // early.
        std::thread sleeper([&] {
            completed = zq::sleepFaultDelay(*faults, zq::MAX_FAULT_DELAY_MS, &token);
            returned = true;
        });
        // The signal may come before the sleeper starts waiting, and the wait must end either way.
        if (viaClose)
            faults->close();
        else
            faults->cancel(token);
        sleeper.join(); // hangs for a minute when the wait ignores the signal
        EXPECT_TRUE(returned);
        EXPECT_FALSE(completed) << (viaClose ? "close" : "cancel");
    }
    zq::VirtualFaults faults;
    // Short delays with no token run to their end and report completion.
    EXPECT_TRUE(zq::sleepFaultDelay(faults, 0));
    EXPECT_TRUE(zq::sleepFaultDelay(faults, 1));
}

} // namespace
