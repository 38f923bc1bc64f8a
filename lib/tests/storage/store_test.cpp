// Storing a photo's arriving file: where it lands, the row it gets, its event, and that a failed
// or interrupted write never leaves a row on a partial file; whole-file reads with their hash.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/hash.h"
#include "camera/camera_context.h"
#include "db/db_photos.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"
#include "storage_fixture.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

// Each test stores a photo's file through storePhotoFile on the storage fixture and then checks
// the file under the camera folder, the single rendition row, the photo row and the RenditionMade
// event, or, for failures and interrupted writes, that none of these appear. tail and filesIn
// build the expected stored names and list folders. A file-write hook throws in the middle of a
// store to stand for a crash, and closing and reopening the camera context exercises the cleanup
// of leftover temporary files. The PhotoFileIo tests use writeFileAtomic, readFileBytes and
// readFileHashed directly on a TempDir, including reads into a shared BufferPool.
class StoreTest : public StorageFixture {
protected:
    // The text after the last '-' of a uuid, as used in stored names and the camera folder: for
    // a-b-c it gives c.
    std::string tail(const zq::String& uuid) const { return uuid.str().substr(uuid.str().rfind('-') + 1); }

    // The error_code form yields an empty list for a missing folder instead of throwing.
    std::vector<std::string> filesIn(const fs::path& dir) const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StoreTest, AnOriginalLandsUnderItsNameWithItsRowAndEvent)
{
    const zq::String photo = seedPhoto();
    const Blob jpeg = encodeJpeg(64, 48);
    zq::StoredPhotoFile file = original(photo, jpeg);
    // The given content hash is expected unchanged in the row.
    file.contentHash = "abc123";
    ASSERT_TRUE(zq::storePhotoFile(file, zq::String(m_root.string()), 3));

    // The stored name is built from QN_, the zero-padded sequence number, the photo's uuid tail
    // and the lowercased extension.
    const std::string name = "QN_000001-" + tail(photo) + ".jpg";
    const fs::path path = folder() / name;
    EXPECT_EQ(folder().filename().string(), "CAM_" + tail(m_camera));
    EXPECT_EQ(readFile(path), jpeg);
    EXPECT_EQ(filesIn(folder()), std::vector<std::string>{name}) << "a temporary file was left behind";

    zq::RenditionRow expected;
    expected.photoUuid = photo;
    expected.kind = "original";
    expected.byteSize = static_cast<int64_t>(jpeg.size());
    expected.width = 64;
    expected.height = 48;
    expected.contentHash = "abc123";
    expected.path = zq::String(path.string());
    expected.format = 1;
    expected.cameraFilename = "IMG_0001.JPG";
    EXPECT_EQ(renditions(photo), std::vector<zq::RenditionRow>{expected});

    const auto row = zq::dbPhotoGet(photo);
    // The seeded photo had size 0 x 0, which storing fills from the probed 64 x 48.
    EXPECT_EQ(row->width, 64u) << "the probed size fills the photo's unknown size";
    EXPECT_EQ(row->height, 48u);

    const auto events = takeEvents();
    ASSERT_EQ(renditionEvents(events), 1u);
    for (const auto& e : events) {
        if (e.kind == zq::EventKind::RenditionMade) {
            EXPECT_EQ(e.camera, 3);
        }
    }
}

TEST_F(StoreTest, RowsOfEachKindOfArrivingFile)
{
    const Blob jpeg = encodeJpeg(64, 48);
    const Blob notAnImage(300, 0x5A);
    TempDir elsewhere;
    const fs::path inPlace = elsewhere / "DSC_0007.JPG";
    writeFile(inPlace, jpeg);

    struct Case {
        const char* fault;
        const char* cameraFilename;
        bool isOriginal;
        const Blob* bytes;
        bool leaveInPlace;
        const char* expectedEnding; // of the stored name
        const char* expectedKind;
        uint32_t expectedWidth;
    };
    // Readable JPEG bytes give the probed width 64, while the unreadable CR3 bytes fall back to
    // the 4000 set on the file; a companion gets -preview before its extension and the
    // original-preview kind, and a missing extension becomes .bin.
    const Case cases[] = {
        {"a companion stored without its suffix", "IMG_0001.JPG", false, &jpeg, false, "-preview.jpg",
         "original-preview", 64},
        {"no extension gives no ending", "IMG_0001", true, &jpeg, false, ".bin", "original", 64},
        {"no extension for a companion", "IMG_0001", false, &jpeg, false, "-preview.bin", "original-preview", 64},
        {"an unreadable size taken as zero", "IMG_0001.CR3", true, &notAnImage, false, ".cr3", "original", 4000},
        {"a file left in place copied anyway", "DSC_0007.JPG", true, &jpeg, true, "", "original", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const zq::String photo = seedPhoto();
        zq::StoredPhotoFile file = original(photo, *c.bytes, c.cameraFilename);
        file.isOriginal = c.isOriginal;
        file.width = 4000;
        file.height = 3000;
        if (c.leaveInPlace)
            file.existingPath = zq::String(inPlace.string());
        ASSERT_TRUE(zq::storePhotoFile(file, zq::String(m_root.string()), 0));

        const auto rows = renditions(photo);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind.str(), c.expectedKind);
        EXPECT_EQ(rows[0].width, c.expectedWidth);
        // Only a file left in place is recorded as referenced, with its own path.
        EXPECT_EQ(rows[0].referenced, c.leaveInPlace);
        EXPECT_EQ(rows[0].byteSize, static_cast<int64_t>(c.bytes->size()));
        if (c.leaveInPlace) {
            EXPECT_EQ(rows[0].path.str(), inPlace.string());
            EXPECT_EQ(filesIn(folder()), std::vector<std::string>{}) << "nothing is written under the root";
        } else {
            const std::string path = rows[0].path.str();
            EXPECT_EQ(path.substr(path.size() - strlen(c.expectedEnding)), c.expectedEnding);
            EXPECT_EQ(fs::path(path).parent_path(), folder());
            EXPECT_EQ(readFile(path), *c.bytes);
            // Removing each stored file keeps the camera folder empty for the final in-place case,
            // which checks that nothing was written under the root.
            fs::remove(path);
        }
        // Each case posts exactly one rendition event, referenced or copied.
        EXPECT_EQ(renditionEvents(takeEvents()), 1u);
    }
}

TEST_F(StoreTest, AFailedWriteRecordsNothing)
{
    const zq::String photo = seedPhoto();
    fs::create_directories(m_root);
    // A regular file where the camera folder belongs makes the write fail.
    writeFile(folder(), {1, 2, 3}); // a file where the camera's folder belongs
    EXPECT_FALSE(zq::storePhotoFile(original(photo, encodeJpeg(16, 16)), zq::String(m_root.string()), 2));

    EXPECT_TRUE(renditions(photo).empty());
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);
    const std::string path = (folder() / ("QN_000001-" + tail(photo) + ".jpg")).string();
    // The log names camera 2 and the quoted path the photo would have had.
    EXPECT_EQ(m_log.count("camera 2: could not write photo to \"" + path + "\""), 1u);
    // The root still holds only the blocking file: no temporary file or folder was left.
    EXPECT_EQ(filesIn(m_root), std::vector<std::string>{folder().filename().string()});
}

// A second store of the same photo (the camera sends the file again) is cut off where a crash
// would stop it: the first row must still point at a whole file, and no row at the part written.
struct Crash {};

TEST_F(StoreTest, ACrashWhileWritingLeavesEveryRowOnAWholeFile)
{
    const zq::String photo = seedPhoto();
    // Every byte of the first file follows a pattern, so any byte the second store leaks into it
    // shows as a difference from 0xEE.
    Blob first(3u << 20);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(zq::storePhotoFile(original(photo, first, "IMG_0001.CR3"), zq::String(m_root.string()), 0));
    takeEvents();

    const Blob second(first.size(), 0xEE);
    // Throwing once 1 MiB is written unwinds out of storePhotoFile mid-write, as a crash would
    // stop it.
    zq::setFileWriteHookForTest([](uint64_t written) {
        if (written >= (1u << 20))
            throw Crash{};
    });
    EXPECT_THROW(zq::storePhotoFile(original(photo, second, "IMG_0001.CR3"), zq::String(m_root.string()), 0), Crash);
    // Cleared right away so later stores in the fixture write normally.
    zq::setFileWriteHookForTest(nullptr);

    const auto rows = renditions(photo);
    ASSERT_EQ(rows.size(), 1u);
    // The only row still points at the first file, whole.
    EXPECT_EQ(readFile(rows[0].path.str()), first);
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);
}

TEST_F(StoreTest, TemporaryFilesACrashLeftAreRemovedAtTheNextOpen)
{
    const std::string dead = std::to_string((1L << 22) + 7); // above any pid Linux hands out
    const std::string own = std::to_string(static_cast<long>(::getpid()));
    struct Case {
        const char* what;
        fs::path path;
        bool stays;
    };
    // Temporary files are named .<name>.<pid>-<n>.part; only those whose pid is not running and
    // that lie directly in the root or a camera folder go.
    const Case cases[] = {
        {"a dead writer's file in a camera folder", folder() / (".QN_000001-a.cr3." + dead + "-0.part"), false},
        {"a dead writer's file in the root", m_root / (".x.jpg." + dead + "-12.part"), false},
        {"this process's own file (it may be writing it)", folder() / (".QN_000002-a.cr3." + own + "-0.part"), true},
        {"a running process's file", folder() / ".QN_000003-a.cr3.1-0.part", true},
        {"a photo", folder() / "QN_000004-a.cr3", true},
        {"a hidden file of another shape", folder() / ".notes.part", true},
        {"deeper than the camera folders", folder() / "sub" / (".y.jpg." + dead + "-1.part"), true},
    };
    for (const Case& c : cases)
        putFile(c.path, {1, 2, 3});

    // Reopening the camera context is what runs the cleanup.
    zq::cameraClose();
    ASSERT_TRUE(zq::cameraOpen(zq::String(m_root.string()), "01890a5d-ac96-774b-bcce-000000000001"));
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(c.path), c.stays) << c.what;
}

TEST(PhotoFileIo, WritesReplaceWholeFilesAndReadsRefuseWhatIsNotAFile)
{
    TempDir dir;
    const fs::path path = dir / "a" / "b" / "x.bin";
    const Blob one(10, 1), two(5, 2);
    // Creates the missing folders a and b on the way.
    ASSERT_TRUE(zq::writeFileAtomic(path, one, zq::FileDurability::ContentsAndName));
    ASSERT_TRUE(zq::writeFileAtomic(path, two, zq::FileDurability::Contents));
    EXPECT_EQ(readFile(path), two);
    // One entry after two writes: the second replaced the file and left no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    std::string error;
    // A path under a regular file cannot be written, and the error text is filled.
    EXPECT_FALSE(zq::writeFileAtomic(path / "under-a-file", one, zq::FileDurability::Contents, &error));
    EXPECT_FALSE(error.empty());
    // Writing onto a folder's path fails and leaves the folder in place.
    EXPECT_FALSE(zq::writeFileAtomic(dir / "a", one, zq::FileDurability::Contents)) << "a folder was replaced";
    EXPECT_TRUE(fs::is_directory(dir / "a"));

    const auto read = zq::readFileBytes(zq::String(path.string()));
    ASSERT_TRUE(read);
    EXPECT_EQ(Blob(read->data(), read->data() + read->size()), two);
    EXPECT_FALSE(zq::readFileBytes(zq::String((dir / "a").string()))) << "a folder read as a file";
    EXPECT_FALSE(zq::readFileBytes(zq::String((dir / "missing").string())));
    // An empty file is a successful read of zero bytes, unlike a missing file or a folder.
    writeFile(dir / "empty", {});
    const auto empty = zq::readFileBytes(zq::String((dir / "empty").string()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Reads come in 4 MiB pieces and writes hand data to the disk every 8 MiB: sizes on both sides
// of those steps catch a piece hashed twice or left out, and a write that loses its tail.
TEST(PhotoFileIo, HashedReadsMatchTheWholeFileAtEverySize)
{
    TempDir dir;
    const struct {
        const char* fault;
        size_t size;
    } cases[] = {
        {"an empty file has no hash of its own", 0},        {"one byte", 1},
        {"one byte short of a read piece", (4u << 20) - 1}, {"exactly one read piece", 4u << 20},
        {"one byte into the second piece", (4u << 20) + 1}, {"past a writeback step, ending mid-piece", (9u << 20) + 3},
        {"several writeback steps", (17u << 20) + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Blob blob(c.size);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        const fs::path path = dir / ("f" + std::to_string(c.size) + ".bin");
        ASSERT_TRUE(zq::writeFileAtomic(path, blob, zq::FileDurability::ContentsAndName));
        const auto read = zq::readFileHashed(zq::String(path.string()));
        ASSERT_TRUE(read);
        EXPECT_TRUE(Blob(read->bytes.data(), read->bytes.data() + read->bytes.size()) == blob);
        EXPECT_EQ(read->sha256, zq::sha256Hex(blob));
    }
    // The empty file's digest is also pinned to a literal, so it does not rest on sha256Hex alone.
    EXPECT_EQ(zq::readFileHashed(zq::String((dir / "f0.bin").string()))->sha256.str(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const fs::path small = dir / "f1.bin";
    // A limit of 0 refuses even a one-byte file.
    EXPECT_FALSE(zq::readFileHashed(zq::String(small.string()), 0)) << "over the limit";
    EXPECT_FALSE(zq::readFileHashed(zq::String(dir.str()))) << "a folder read as a file";
    EXPECT_FALSE(zq::readFileHashed(zq::String((dir / "missing").string())));
}

// A pooled buffer still holds the last file read into it: a shorter file after a longer one must
// come back as itself alone, with its own hash, and a failed read must not leave the buffer lost.
TEST(PhotoFileIo, APooledReadHoldsOnlyItsOwnFile)
{
    TempDir dir;
    zq::BufferPool pool(64 << 20, 3'600'000'000);
    const auto write = [&](const char* name, size_t size, uint8_t salt) {
        Blob blob(size);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>((i * 2654435761u) >> 13) ^ salt;
        const fs::path path = dir / name;
        EXPECT_TRUE(zq::writeFileAtomic(path, blob, zq::FileDurability::ContentsAndName));
        return std::make_pair(zq::String(path.string()), blob);
    };
    const auto [longPath, longBlob] = write("long.bin", (5u << 20) + 7, 0x00);
    const auto [shortPath, shortBlob] = write("short.bin", 300000, 0xA5);

    const uint8_t* first = nullptr;
    {
        const auto read = zq::readFileHashed(longPath, zq::MAX_WHOLE_FILE_BYTES, &pool);
        ASSERT_TRUE(read);
        first = read->bytes.data();
        EXPECT_EQ(read->sha256, zq::sha256Hex(longBlob));
    }
    ASSERT_EQ(pool.keptBuffers(), 1u) << "the bytes went back when their last copy went";
    const auto read = zq::readFileHashed(shortPath, zq::MAX_WHOLE_FILE_BYTES, &pool);
    ASSERT_TRUE(read);
    // The same data pointer shows the shorter file was read into the kept buffer.
    EXPECT_EQ(read->bytes.data(), first) << "read into the same buffer";
    // Only the short file's 300000 bytes are returned, none of the longer file's tail left in the
    // buffer.
    EXPECT_TRUE(Blob(read->bytes.data(), read->bytes.data() + read->bytes.size()) == shortBlob);
    EXPECT_EQ(read->sha256, zq::sha256Hex(shortBlob));

    // Reading a folder and reading over the limit both fail with the pool supplied.
    EXPECT_FALSE(zq::readFileHashed(zq::String(dir.str()), zq::MAX_WHOLE_FILE_BYTES, &pool));
    EXPECT_FALSE(zq::readFileHashed(longPath, 1000, &pool)) << "over the limit";
}

} // namespace
} // namespace zqtest
