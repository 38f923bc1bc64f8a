// The core's file names as the window is told them, against the files an opened core makes.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/library_files.h"
#include "support/core_harness.h"

namespace {

TEST(LibraryFiles, AreTheFilesAnOpenedCoreKeeps)
{
    zqtest::Core core;
    core.options.logFn = nullptr; // the core then writes its own log file
    ASSERT_TRUE(core.open());
    const std::filesystem::path folder = core.options.dataDir;
    const zq::LibraryFileNames names = zq::libraryFileNames(core.options.appName);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / names.database)) << names.database;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / names.wal)) << names.wal;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / names.sharedMemory)) << names.sharedMemory;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / names.log)) << names.log;
    core.close();

    EXPECT_EQ(names.database, "quorin_db.sqlite");
    EXPECT_EQ(zq::libraryFileNames("QuOrIn").log, "quorin_log.txt") << "the app name is lower-cased";
}

} // namespace
