// Read-only file mappings: contents, empty files, failures, and ownership moving.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/mapped_file.h"
#include "support/temp_dir.h"

namespace {

// An empty file opens with an empty span rather than failing. A missing path and a folder fail
// with a non-empty error and an empty span.
TEST(MappedFile, MapsContentsAndFailsCleanly)
{
    zqtest::TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 250, 0, 7};
    zqtest::writeFile(dir.path() / "a.bin", bytes);
    zqtest::writeFile(dir.path() / "empty.bin", {});

    const zq::MappedFile a = zq::MappedFile::open((dir.path() / "a.bin").string());
    ASSERT_TRUE(a.isOpen()) << a.error();
    // The whole file, including the zero byte, must come back exactly as written.
    EXPECT_EQ(std::vector<uint8_t>(a.bytes().begin(), a.bytes().end()), bytes);

    const zq::MappedFile empty = zq::MappedFile::open((dir.path() / "empty.bin").string());
    EXPECT_TRUE(empty.isOpen()) << "an empty file is a file with no bytes, not a failure";
    EXPECT_TRUE(empty.bytes().empty());

    struct Case {
        const char* fault;
        std::filesystem::path path;
    };
    for (const Case& c : {Case{"a missing file mapped", dir.path() / "missing"}, Case{"a folder mapped", dir.path()}}) {
        const zq::MappedFile f = zq::MappedFile::open(c.path.string());
        EXPECT_FALSE(f.isOpen()) << c.fault;
        EXPECT_FALSE(f.error().empty()) << c.fault;
        EXPECT_TRUE(f.bytes().empty()) << c.fault;
    }
}

// Moving hands over the mapping without remapping: the pointer stays the same, and the source is
// left closed and empty.
TEST(MappedFile, MovingKeepsOneOwner)
{
    zqtest::TempDir dir;
    zqtest::writeFile(dir.path() / "a.bin", {9, 8, 7});
    zq::MappedFile a = zq::MappedFile::open((dir.path() / "a.bin").string());
    const uint8_t* data = a.bytes().data();
    zq::MappedFile b = std::move(a);
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(a.bytes().empty());
    ASSERT_TRUE(b.isOpen());
    EXPECT_EQ(b.bytes().data(), data);
    zq::MappedFile c = zq::MappedFile::open((dir.path() / "a.bin").string());
    c = std::move(b); // c's own mapping is released, b's kept
    // The byte read comes from the mapping moved in from b.
    EXPECT_EQ(c.bytes()[2], 7);
}

} // namespace
