// The downloads a body cut off: which offered file completes which waiting photo.
#include <gtest/gtest.h>

#include "camera/unfinished_downloads.h"

namespace zqtest {
namespace {

using zq::String;
using zq::UnfinishedDownload;

// The same four downloads are remembered before each row. A match needs the same camera, the same
// size and the same file stem in any case.
TEST(UnfinishedDownloads, AnOfferedFileFindsTheDownloadItRepeats)
{
    struct Row {
        const char* name;
        const char* camera;
        const char* fileName;
        uint64_t size;
        int64_t captureTime;
        const char* photo; // nullptr: nothing matches
    } rows[] = {
        {"same_name_and_size", "cam-a", "IMG_0007.CR3", 600000, 0, "photo-raw"},
        {"stem_matches_whatever_the_case", "cam-a", "img_0007.cr3", 600000, 0, "photo-raw"},
        {"the_size_tells_the_shot_s_files_apart", "cam-a", "IMG_0007.JPG", 4000, 0, "photo-jpeg"},
        {"another_size", "cam-a", "IMG_0007.CR3", 600001, 0, nullptr},
        {"another_stem", "cam-a", "IMG_0008.CR3", 600000, 0, nullptr},
        {"another_camera", "cam-b", "IMG_0007.CR3", 600000, 0, nullptr},
        {"a_capture_time_only_one_side_knows", "cam-a", "IMG_0009.CR3", 700000, 55, "photo-timed"},
        {"capture_times_that_differ", "cam-a", "IMG_0010.CR3", 800000, 99, nullptr},
        {"capture_times_that_agree", "cam-a", "IMG_0010.CR3", 800000, 77, "photo-dated"},
    };
    for (const Row& row : rows) {
        // The store is shared across the whole process, so each row clears it before remembering
        // the four again.
        zq::unfinishedDownloadsForget();
        zq::unfinishedDownloadRemember({String("cam-a"), String("photo-raw"), String("IMG_0007.CR3"), 600000, 0, true});
        zq::unfinishedDownloadRemember({String("cam-a"), String("photo-jpeg"), String("IMG_0007.JPG"), 4000, 0, false});
        zq::unfinishedDownloadRemember(
            {String("cam-a"), String("photo-timed"), String("IMG_0009.CR3"), 700000, 0, true});
        zq::unfinishedDownloadRemember(
            {String("cam-a"), String("photo-dated"), String("IMG_0010.CR3"), 800000, 77, true});
        // A remembered capture time of 0 matches any offered time, while two nonzero times must
        // agree: 99 against 77 finds nothing.
        const auto found =
            zq::unfinishedDownloadTake(String(row.camera), String(row.fileName), row.size, row.captureTime);
        EXPECT_EQ(found ? found->photoUuid.str() : std::string("-"), row.photo ? row.photo : "-") << row.name;
    }
}

// There is no clear first; these entries use a camera name the other test never remembers.
TEST(UnfinishedDownloads, EachIsTakenOnceAndTheLatestFirst)
{
    zq::unfinishedDownloadRemember({String("cam"), String("earlier"), String("IMG_0001.JPG"), 10, 0, true});
    zq::unfinishedDownloadRemember({String("cam"), String("later"), String("IMG_0001.JPG"), 10, 0, true});
    // Of two equal downloads, the later one remembered is taken first, and each is taken only
    // once.
    EXPECT_EQ(zq::unfinishedDownloadTake(String("cam"), String("IMG_0001.JPG"), 10, 0)->photoUuid, String("later"));
    EXPECT_EQ(zq::unfinishedDownloadTake(String("cam"), String("IMG_0001.JPG"), 10, 0)->photoUuid, String("earlier"));
    EXPECT_FALSE(zq::unfinishedDownloadTake(String("cam"), String("IMG_0001.JPG"), 10, 0));

    // A nameless file matches nothing, not even another nameless one.
    zq::unfinishedDownloadRemember({String("cam"), String("unnamed"), String(), 10, 0, true});
    EXPECT_FALSE(zq::unfinishedDownloadTake(String("cam"), String(), 10, 0));
}

} // namespace
} // namespace zqtest
