// The Sigma driver's file listing, naming, grouping and chunked download over the simulated body:
// one shot is one group with its DNG as primary, names are display text, busy chunks are retried,
// failures are counted until the file is given up, and a frame whose files are all in is cleared.
#include <gtest/gtest.h>

#include "camera/sigma_rig.h"
#include "import/import_store.h"
#include "support/log_capture.h"
#include "support/piece_recorder.h"

namespace {

using namespace zqtest;
namespace sc = sigmacode;

// The content is `bytes` copies of 0x5A; an empty name makes the driver name the file from its
// address.
SimSigmaFile file(std::string name, std::string extension, uint32_t address = 0, size_t bytes = 64)
{
    SimSigmaFile f;
    f.name = std::move(name);
    f.extension = std::move(extension);
    f.address = address;
    f.content.assign(bytes, 0x5A);
    return f;
}

// One expected announcement: file name, whether it is its group's primary, its index in the group
// and the group's size.
struct Announced {
    std::string name;
    bool primary;
    uint8_t index;
    uint8_t size;
};

TEST(SigmaFiles, ListedFilesAreNamedAndGroupedByShot)
{
    struct Case {
        const char* name;
        std::vector<SimSigmaFile> files;
        std::vector<Announced> announced;
        std::string hint;
        const char* leftOut = nullptr; // the log line of a file that is no photo
    };
    // An unnamed file becomes SIGMA_, the address as eight uppercase hex digits, a dot and the
    // extension, so 0x1A2B gives SIGMA_00001A2B.JPG. Slashes and backslashes in a body's name
    // become underscores. A file without an extension gets format 0x3800, is not a photo and is
    // listed but never announced.
    const Case cases[] = {
        {"a DNG and a JPEG: one shot, the DNG primary",
         {file("A001.DNG", "DNG"), file("A001.JPG", "JPG")},
         {{"A001.DNG", true, 0, 2}, {"A001.JPG", false, 1, 2}},
         "A001.DNG"},
        {"unnamed files are named by their address",
         {file("", "JPG", 0x1A2B), file("", "DNG", 0x1A2B)},
         {{"SIGMA_00001A2B.JPG", false, 0, 2}, {"SIGMA_00001A2B.DNG", true, 1, 2}},
         "SIGMA_00001A2B.DNG"},
        {"without a DNG the first file is primary",
         {file("B002.JPG", "JPG"), file("B002.X3F", "X3F")},
         {{"B002.JPG", true, 0, 2}, {"B002.X3F", false, 1, 2}},
         "B002.JPG"},
        {"an unnamed file without an extension gets no trailing dot",
         {file("", "", 0x1A2B)},
         {},
         "",
         "ptp: SIGMA_00001A2B (format 0x3800) is not a photo - not recorded"},
        {"a name from the body is display text",
         {file("../x\\y.JPG", "JPG")},
         {{".._x_y.JPG", true, 0, 1}},
         ".._x_y.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigmaRig r;
        ASSERT_TRUE(r.connect());
        LogCapture log;
        r.body->addFrame(SimSigmaFrame{5, 2, {}, c.files});
        // listFiles returns one key for each listed file, whether it is announced or not.
        const auto keys = r.driver().listFiles(2);
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(keys->size(), c.files.size());
        r.collect();
        const auto events = r.announced();
        ASSERT_EQ(events.size(), c.announced.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].fileName.str(), c.announced[i].name);
            EXPECT_EQ(events[i].primary, c.announced[i].primary);
            EXPECT_EQ(events[i].groupIndex, c.announced[i].index);
            EXPECT_EQ(events[i].groupSize, c.announced[i].size);
            // All files of a shot share the first one's group ID, and each carries the primary's
            // name as its name hint.
            EXPECT_EQ(events[i].groupId, events[0].groupId);
            EXPECT_EQ(events[i].nameHint.str(), c.hint);
            EXPECT_TRUE(events[i].fetchNow);
        }
        if (c.leftOut) {
            EXPECT_EQ(log.count(c.leftOut), 1u);
        }
        EXPECT_TRUE(r.driver().listFiles(2).has_value());
        r.collect();
        EXPECT_EQ(r.announced().size(), events.size()) << "a second listing announces nothing";
    }
}

TEST(SigmaFiles, RecordRelativeNamesAndSeparateShots)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    // The body now encodes each name offset from its record instead of from the data start.
    r.body->setRelativeNames(true);
    r.body->addFrame(SimSigmaFrame{5, 3, {}, {file("D2.JPG", "JPG"), file("D1.JPG", "JPG")}});
    ASSERT_TRUE(r.driver().listFiles(3).has_value());
    r.collect();
    const auto events = r.announced();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].fileName, zq::String("D1.JPG")) << "groups in order of their base names";
    EXPECT_EQ(events[1].fileName, zq::String("D2.JPG"));
    // Different base names make separate shots, whose group IDs count up by one.
    EXPECT_EQ(events[1].groupId, events[0].groupId + 1);
    EXPECT_FALSE(events[0].inBuffer) << "destination 3: also on the card";
    EXPECT_EQ(events[0].format, static_cast<uint8_t>(zq::FileFormat::Jpeg));
}

TEST(SigmaFiles, ChunkedDownloadsWithBusyRetries)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    // With the JPEG at 8 MiB + 100 bytes, the first GetPicture carries 8 MiB and a second carries
    // the last 100 bytes.
    auto files = SimSigmaBody::dngAndJpeg(1, (8u << 20) + 100); // the JPEG takes two chunks
    files[1].busyReads = 100;
    r.body->addFrame(SimSigmaFrame{5, 2, {}, files});
    r.tick(0); // the frame reports ready and its files are listed
    const auto events = r.announced();
    ASSERT_EQ(events.size(), 2u);

    const auto jpeg = r.driver().fetchObject(events[0].handle, {});
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->fileName, zq::String("SDIM0001.JPG"));
    EXPECT_EQ(jpeg->format, 0x3801);
    EXPECT_EQ(jpeg->width, 6000u);
    EXPECT_TRUE(std::equal(jpeg->data.span().begin(), jpeg->data.span().end(), files[0].content.begin(),
                           files[0].content.end()));
    EXPECT_EQ(r.count(sc::GetPicture), 2u) << "8 MiB chunks";

    // The recorder is built with the DNG's content, so each piece handed to its sink can be set
    // against the file.
    PieceRecorder pieces(files[1].content);
    const auto dng = r.driver().fetchObject(events[1].handle, pieces.sink());
    ASSERT_TRUE(dng.has_value()) << "100 busy answers are waited out";
    EXPECT_EQ(pieces.received(), dng->data.size()) << "handed on as the chunks arrive";
    EXPECT_TRUE(pieces.endedWithLetGo());
    EXPECT_EQ(dng->format, 0x3802);
    // Each busy answer costs a wait of 10 SIGMA_MS, so 100 busy answers add up to 1000 SIGMA_MS.
    EXPECT_EQ(r.slept, 100 * 10 * SIGMA_MS);
    EXPECT_EQ(r.body->cleared(), std::vector<uint8_t>{0}) << "all its files in: the frame is cleared on the body";

    LogCapture log;
    EXPECT_FALSE(r.driver().fetchObject(events[1].handle, {}).has_value()) << "a handle downloads once";
    EXPECT_FALSE(r.driver().fetchObject(12345, {}).has_value());
    EXPECT_EQ(log.lines().size(), 0u) << "without a message";
}

TEST(SigmaFiles, AFileThatKeepsFailingIsGivenUpAndStaysInItsShot)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    auto files = SimSigmaBody::dngAndJpeg(1, 100);
    // The DNG stalls on every read; the JPEG answers busy 101 times, one more than a fetch waits
    // out, so its first fetch fails and its second succeeds.
    files[1].stalls = true;
    files[0].busyReads = 101;
    r.body->addFrame(SimSigmaFrame{5, 2, {}, files});
    ASSERT_TRUE(r.driver().listFiles(2).has_value());
    r.collect();
    const auto first = r.announced();
    ASSERT_EQ(first.size(), 2u);

    LogCapture log;
    EXPECT_FALSE(r.driver().fetchObject(first[0].handle, {}).has_value());
    EXPECT_EQ(log.count("ptp/sigma: SDIM0001.JPG download failed at byte 0 (rc 0x2019)"), 1u)
        << "the 101st busy answer ends it";
    EXPECT_FALSE(r.driver().fetchObject(first[1].handle, {}).has_value());
    // Each relisting re-announces files whose download failed: at attempt 2 both files, at attempt
    // 3 only the DNG, since the JPEG came in at attempt 2. The DNG's third stall reaches the
    // limit, and it is given up.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        r.events.clear();
        ASSERT_TRUE(r.driver().listFiles(2).has_value());
        r.collect();
        const auto again = r.announced();
        ASSERT_EQ(again.size(), attempt == 2 ? 2u : 1u) << "failed files are announced again";
        const zq::CameraDriverEvent& dng = again.back();
        EXPECT_EQ(dng.fileName, zq::String("SDIM0001.DNG"));
        EXPECT_EQ(dng.groupId, first[0].groupId) << "in its shot's group";
        EXPECT_TRUE(dng.primary);
        EXPECT_EQ(dng.groupSize, 2);
        EXPECT_NE(dng.handle, first[1].handle) << "under a new handle";
        EXPECT_FALSE(r.driver().fetchObject(dng.handle, {}).has_value());
        if (attempt == 2) {
            EXPECT_EQ(again.front().groupId, first[0].groupId);
            EXPECT_FALSE(again.front().primary);
            ASSERT_TRUE(r.driver().fetchObject(again.front().handle, {}).has_value()) << "the JPEG, now readable";
        }
    }
    EXPECT_EQ(log.count("ptp/sigma: SDIM0001.DNG download stalled at byte 0"), 3u);
    EXPECT_EQ(log.count("ptp/sigma: giving up on SDIM0001.DNG after 3 attempts"), 1u);
    r.events.clear();
    ASSERT_TRUE(r.driver().listFiles(2).has_value());
    r.collect();
    EXPECT_TRUE(r.announced().empty()) << "a file given up is not offered again";
}

TEST(SigmaFiles, HandlesWrapPastZero)
{
    SigmaRig r;
    ASSERT_TRUE(r.connect());
    r.driver().setNextHandle(0xFFFFFFFF);
    r.body->addFrame(SimSigmaFrame{5, 2, {}, SimSigmaBody::dngAndJpeg(1, 10)});
    ASSERT_TRUE(r.driver().listFiles(2).has_value());
    r.collect();
    const auto events = r.announced();
    ASSERT_EQ(events.size(), 2u);
    // After 0xFFFFFFFF the next handle is 1, so handle 0 is skipped when the counter wraps.
    EXPECT_EQ(events[0].handle, 0xFFFFFFFFu);
    EXPECT_EQ(events[1].handle, 1u);
}

} // namespace
