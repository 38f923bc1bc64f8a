// Deleting a photo's files: own files go with their rows, referenced originals stay on disk, and
// nothing outside the photo storage root is ever removed.
#include <gtest/gtest.h>

#include "storage/photo_delete.h"
#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

// Rows are written straight into the rendition table, so each test can point a row at any path,
// inside the storage root or not.
class DeleteTest : public StorageFixture {
protected:
    // Records one rendition row without touching the disk, so a row may name a file that was never
    // written. ASSERT_TRUE here ends only this helper, which is why it returns void.
    void addRow(const zq::String& photo, const char* kind, const fs::path& path, bool referenced = false)
    {
        zq::RenditionRow row;
        row.photoUuid = photo;
        row.kind = kind;
        row.path = zq::String(path.string());
        row.referenced = referenced;
        ASSERT_TRUE(zq::dbRenditionInsert(row));
    }
    // Gives the kinds released for the photo, sorted by kind so the check does not depend on the
    // order in which deletePhotoFiles releases them.
    std::vector<std::string> releases(const zq::String& photo)
    {
        return dbRows("SELECT kind FROM rendition_releases WHERE photo_uuid = '" + photo.str() + "' ORDER BY kind;");
    }
};

// Two own files inside the root, one row whose file is missing and one referenced file outside the
// root: the call succeeds, removes only the two own files, and drops and releases all four rows.
TEST_F(DeleteTest, OwnFilesGoReferencedOnesStayAndEveryRowIsReleased)
{
    const zq::String photo = seedPhoto();
    TempDir card;
    const fs::path folder = m_root / "CAM_x";
    putFile(folder / "QN_000001-a.cr3", {1});
    putFile(folder / "QN_000001-a-display.jpg", {2});
    putFile(card / "IMG_0001.JPG", {3});
    addRow(photo, "original", folder / "QN_000001-a.cr3");
    addRow(photo, "original-display", folder / "QN_000001-a-display.jpg");
    addRow(photo, "original-thumbnail", folder / "QN_000001-a-thumbnail.jpg"); // already gone
    // Because this row is referenced, its place outside the root is not refused. The file stays on
    // the card while its row is still dropped and released.
    addRow(photo, "original-preview", card / "IMG_0001.JPG", true);

    EXPECT_TRUE(zq::deletePhotoFiles(photo));
    EXPECT_FALSE(fs::exists(folder / "QN_000001-a.cr3"));
    EXPECT_FALSE(fs::exists(folder / "QN_000001-a-display.jpg"));
    EXPECT_TRUE(fs::exists(card / "IMG_0001.JPG")) << "a referenced original was deleted";
    EXPECT_TRUE(renditions(photo).empty());
    EXPECT_EQ(releases(photo),
              (std::vector<std::string>{"original", "original-display", "original-preview", "original-thumbnail"}));

    EXPECT_TRUE(zq::deletePhotoFiles(seedPhoto())) << "a photo without renditions";
}

TEST_F(DeleteTest, FreeingWhileRenditionsAreMadeLeavesNoneBehind)
{
    const zq::String photo = seedPhoto();
    const Blob jpeg = encodeJpeg(2000, 1500); // no embedded previews: both renditions are decoded
    ASSERT_TRUE(zq::storePhotoFile(original(photo, jpeg), zq::String(m_root.string()), 0));
    // Holding the thumbnailer keeps the queued jobs from running until after the delete, so they
    // meet a photo whose files are already gone.
    zq::thumbnailerHold(true);
    ASSERT_TRUE(zq::queueRenditions(photoRow(photo), zq::String(m_root.string()), 0,
                                    zq::Bytes(std::span<const uint8_t>(jpeg))));
    // The jobs were queued while the photo had its files; they run after the files are freed.
    EXPECT_TRUE(zq::deletePhotoFiles(photo));
    zq::thumbnailerHold(false);
    waitThumbnailer();

    EXPECT_TRUE(renditions(photo).empty());
    // The jobs must notice the freed photo and write nothing, and the display copy's log line must
    // appear exactly once.
    EXPECT_TRUE(fs::is_empty(folder())) << "a rendition was left behind";
    EXPECT_EQ(m_log.count("thumbnailer: the files of " + photo.str() + " were freed - no original-display kept"), 1u);
}

TEST_F(DeleteTest, APathOutsideTheRootIsRefusedAndItsRowKept)
{
    TempDir outside;
    putFile(outside / "victim.jpg", {9});
    fs::create_directories(m_root);
    // For a root such as /tmp/t/photos this is /tmp/t/photos2, which a plain string-prefix test
    // would wrongly take as inside the root.
    const fs::path sibling = m_root.string() + "2"; // shares the root's name as a prefix
    putFile(sibling / "victim.jpg", {9});
    // This is a link inside the root to a folder outside it, so a purely lexical check would
    // accept m_root/CAM_link/victim.jpg.
    fs::create_symlink(outside.path(), m_root / "CAM_link");

    struct Case {
        const char* fault;
        fs::path path;
        fs::path victim;
    };
    const Case cases[] = {
        {"an absolute path elsewhere removed", outside / "victim.jpg", outside / "victim.jpg"},
        {"dot-dot out of the root followed",
         m_root / "CAM_x" / ".." / ".." / ".." / outside.path().filename() / "victim.jpg", outside / "victim.jpg"},
        {"a name-prefix sibling taken for the root", sibling / "victim.jpg", sibling / "victim.jpg"},
        {"a linked folder leading out followed", m_root / "CAM_link" / "victim.jpg", outside / "victim.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const zq::String photo = seedPhoto();
        addRow(photo, "original", c.path);
        // Each refused path makes the whole call fail. The target file stays, the row is kept
        // unreleased, and the path is logged once exactly as it was given.
        EXPECT_FALSE(zq::deletePhotoFiles(photo));
        EXPECT_TRUE(fs::exists(c.victim));
        EXPECT_EQ(renditions(photo).size(), 1u);
        EXPECT_TRUE(releases(photo).empty());
        EXPECT_EQ(m_log.count("camera: not deleting \"" + c.path.string() + "\" - outside the photo storage folder"),
                  1u);
    }
}

TEST_F(DeleteTest, AFileThatCannotBeRemovedKeepsItsRowAndTheOthersGoOn)
{
    const zq::String photo = seedPhoto();
    const fs::path stuck = m_root / "CAM_x" / "QN_000001-a.cr3";
    putFile(stuck / "inside", {1}); // a non-empty folder cannot be removed as a file
    putFile(m_root / "CAM_x" / "QN_000001-a-display.jpg", {2});
    addRow(photo, "original", stuck);
    addRow(photo, "original-display", m_root / "CAM_x" / "QN_000001-a-display.jpg");

    // One failure makes the result false, yet the display file and its row still go. Only the row
    // that failed stays recorded.
    EXPECT_FALSE(zq::deletePhotoFiles(photo));
    const auto rows = renditions(photo);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind.str(), "original");
    EXPECT_FALSE(fs::exists(m_root / "CAM_x" / "QN_000001-a-display.jpg"));
    // The warning ends with a reason after the dash, so only its level and prefix are matched.
    bool logged = false;
    for (const LogLine& line : m_log.lines())
        logged |= line.level == ZQ_LOG_WARNING &&
                  line.text.rfind("camera: could not delete \"" + stuck.string() + "\" - ", 0) == 0;
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace zqtest
