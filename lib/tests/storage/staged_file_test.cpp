// A file staged piece by piece (as a download arrives) becomes the named file only when committed;
// every other end leaves the folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "storage/photo_file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zqtest::TempDir;
using Blob = std::vector<uint8_t>;

// Each case creates a StagedFile in a camera folder under a fresh TempDir, appends 3 MiB pieces
// while keeping its own copy, optionally syncs, then commits or drops it, and inspects the folder
// only after the staged object is destroyed. namesIn lists a folder's entries sorted so
// comparisons don't depend on directory order; it throws on a missing folder, so the uncommitted
// cases also require the camera folder itself to remain.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StagedFile, PiecesBecomeTheNamedFileOnlyWhenCommitted)
{
    enum class End { Commit, Drop, CommitElsewhere };
    struct Case {
        const char* name;
        // Seven pieces give 21 MiB, crossing the writeback step at 8 and 16 MiB.
        size_t pieces; // of 3 MiB each: across the 8 MiB writeback step
        End end;
        bool stored;
        bool syncedAhead = false;
    };
    const Case cases[] = {
        {"pieces across the writeback steps land whole", 7, End::Commit, true},
        {"an empty file still commits", 0, End::Commit, true},
        {"a download that ended short leaves nothing behind", 3, End::Drop, false},
        {"a name in another folder is refused and leaves nothing", 2, End::CommitElsewhere, false},
        {"synced ahead of the commit, it still lands whole", 3, End::Commit, true, true},
        {"synced ahead but never committed, it leaves nothing", 3, End::Drop, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "camera";
        std::unique_ptr<zq::StagedFile> staged = zq::StagedFile::create(folder, "download");
        ASSERT_TRUE(staged);
        Blob whole;
        for (size_t i = 0; i < c.pieces; ++i) {
            // Each piece has its own fill byte, so a piece written twice, out of order or left out
            // changes the committed contents.
            const Blob piece(3u << 20, static_cast<uint8_t>(i + 1));
            ASSERT_TRUE(staged->append(piece));
            whole.insert(whole.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(staged->size(), whole.size());
        if (c.syncedAhead) {
            EXPECT_TRUE(staged->sync());
            // After a sync the staged data exists only as a hidden temporary file, not yet under
            // the target name.
            EXPECT_EQ(namesIn(folder).size(), 1u) << "only the hidden temporary file";
        }
        const fs::path target = folder / "IMG_0001.CR3";
        if (c.end == End::Commit) {
            EXPECT_TRUE(staged->commit(target, zq::FileDurability::ContentsAndName));
        } else if (c.end == End::CommitElsewhere) {
            // The target lies outside the folder the file was staged in, so the commit is refused.
            EXPECT_FALSE(staged->commit(dir / "IMG_0001.CR3", zq::FileDurability::ContentsAndName));
        }
        // Destroying the staged file is what removes an uncommitted one, so the checks come after
        // it.
        staged.reset();
        if (c.stored) {
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"IMG_0001.CR3"});
            EXPECT_EQ(zqtest::readFile(target), whole);
        } else {
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"camera"});
        }
    }
}

TEST(StagedFile, AFolderThatCannotBeMadeGivesNoFile)
{
    TempDir dir;
    // Creating the folder fails because a regular file has its name; create returns null and fills
    // the error text.
    zqtest::writeFile(dir / "camera", {1, 2, 3}); // a file where the folder belongs
    std::string error;
    EXPECT_FALSE(zq::StagedFile::create(dir / "camera", "download", &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
