// The import worker's pure helpers: capture times and their basis, maker names, paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "import/import_worker.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMay17 = 1715954602000000; // 2024-05-17 14:03:22 UTC

TEST(ImportHelpers, ExifCaptureTime)
{
    EXPECT_EQ(zq::exifCaptureTime("2024:05:17 14:03:22", ""), kMay17);
    // The subsecond field is a decimal fraction: "25" is 0.25 s, 250000 microseconds.
    EXPECT_EQ(zq::exifCaptureTime("2024:05:17 14:03:22", "25"), kMay17 + 250000);
    EXPECT_EQ(zq::exifCaptureTime("2024:05:17 14:03:22", "2a"), kMay17) << "non-digit fraction is ignored";
    // A time without its seconds is not parsed.
    EXPECT_FALSE(zq::exifCaptureTime("2024:05:17 14:03", ""));
    // An all-zero date and an all-blank one both mean no time was recorded.
    EXPECT_FALSE(zq::exifCaptureTime("0000:00:00 00:00:00", ""));
    EXPECT_FALSE(zq::exifCaptureTime("    :  :     :  :  ", ""));
}

// A camera set to its owner's local time writes local wall-clock times; stored times are UTC.
TEST(ImportHelpers, WallClockMovesToUtcByOffsetElseTheLocalZone)
{
    // +02:00 is 2 h ahead of UTC, so 7200 s in microseconds are taken off; -05:30 adds 5.5 h,
    // 19800 s.
    EXPECT_EQ(zq::wallClockToUtc(kMay17, "+02:00"), kMay17 - 7200000000);
    EXPECT_EQ(zq::wallClockToUtc(kMay17, "-05:30"), kMay17 + 19800000000);
    // TZ is process-wide, so it is saved here and restored with tzset at the end for later tests.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // In May Berlin is on summer time, UTC+2, so the local zone moves the time back 2 h, the same
    // as an explicit +02:00.
    EXPECT_EQ(zq::wallClockToUtc(kMay17 + 5, ""), kMay17 + 5 - 7200000000) << "summer time in Berlin";
    // An offset that cannot be parsed falls back to the local zone.
    EXPECT_EQ(zq::wallClockToUtc(kMay17, "bogus"), kMay17 - 7200000000);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(zq::wallClockToUtc(kMay17, ""), kMay17);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ImportHelpers, MakerNames)
{
    struct Case {
        const char* make;
        const char* model;
        const char* wantMake;
        const char* wantModel;
    };
    const Case cases[] = {
        {"NIKON CORPORATION", "NIKON Z 6", "Nikon Corporation", "Z 6"},
        {"Nikon", "nikon D5", "Nikon Corporation", "D5"},   // prefix without regard to case
        {"Nikon", "NIKON ", "Nikon Corporation", "NIKON "}, // too short to strip
        {"Canon", "Canon EOS R7", "Canon.Inc", "Canon EOS R7"},
        {"SONY", "ILCE-7M4", "Sony Corporation", "ILCE-7M4"},
        {"FUJIFILM", "X-T5", "FUJIFILM", "X-T5"},
    };
    for (const Case& c : cases) {
        const auto [make, model] = zq::normalizeMaker(c.make, c.model);
        EXPECT_EQ(make.str(), c.wantMake) << c.make;
        EXPECT_EQ(model.str(), c.wantModel) << c.model;
    }
    // Spaces and tabs are trimmed from both ends only, not from inside.
    EXPECT_EQ(zq::trimBlanks(" \tX Y\t ").str(), "X Y");
}

TEST(ImportHelpers, PathsInsideAndRelative)
{
    TempDir dir;
    fs::create_directories(dir / "root/sub");
    fs::create_directories(dir / "rootx");
    fs::create_directory_symlink(dir / "root/sub", dir / "link");
    const fs::path root = fs::canonical(dir / "root");
    // The root itself counts as inside, as does a path under it that does not exist yet.
    EXPECT_TRUE(zq::isPathInside(root, dir / "root"));
    EXPECT_TRUE(zq::isPathInside(root, dir / "root/sub/new"));
    EXPECT_TRUE(zq::isPathInside(root, dir / "link")) << "a link into the root is inside";
    EXPECT_FALSE(zq::isPathInside(root, dir / "rootx")) << "a name prefix is not a folder prefix";
    // ".." is resolved before comparing, so this path ends in rootx and is outside.
    EXPECT_FALSE(zq::isPathInside(root, dir / "root/../rootx"));
    // An empty root contains nothing.
    EXPECT_FALSE(zq::isPathInside(fs::path(), dir / "root"));
    EXPECT_EQ(zq::relativePathUtf8("/card/DCIM/100/IMG.JPG", "/card").str(), "DCIM/100/IMG.JPG");
    EXPECT_EQ(zq::relativePathUtf8("/card/DCIM/100/IMG.JPG", "/card/").str(), "DCIM/100/IMG.JPG")
        << "source sent with a trailing slash";

    writeFile(dir / "f.bin", {1, 2, 3, 4});
    EXPECT_EQ(zq::readFilePrefix(dir / "f.bin", 2)->size(), 2u);
    EXPECT_EQ(zq::readFilePrefix(dir / "f.bin", 100)->size(), 4u);
    // A limit of 0 means no limit: the whole file is read.
    EXPECT_EQ(zq::readFilePrefix(dir / "f.bin", 0)->size(), 4u);
    // A missing file gives no value rather than an empty buffer.
    EXPECT_FALSE(zq::readFilePrefix(dir / "missing", 10));
}

} // namespace
} // namespace zqtest
