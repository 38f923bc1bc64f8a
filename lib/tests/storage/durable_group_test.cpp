// Files written into a durable group, on the caller's thread or on the group's writers, land whole
// under their names when published; a file that could not be written is reported and leaves
// nothing, and a group that goes unpublished leaves nothing either.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/bytes.h"
#include "storage/photo_file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zqtest::TempDir;
using Blob = std::vector<uint8_t>;

// Every file below the folder, hidden temporary ones included.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            out.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

Blob contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Distinct per file, across several of the writer's pieces and writeback steps.
Blob blobFor(size_t index, size_t size)
{
    Blob blob(size);
    for (size_t i = 0; i < size; ++i)
        blob[i] = static_cast<uint8_t>(i * 31 + index * 7 + i / 4096);
    return blob;
}

TEST(DurableFileGroup, FilesWrittenInTheBackgroundLandWholeOrNotAtAll)
{
    enum class Way { Here, Background };
    struct File {
        const char* name; // below the folder; under "blocked/" the parent is a file
        size_t size;
        Way way;
    };
    struct Case {
        const char* name;
        size_t writers;
        std::vector<File> files;
    };
    const Case cases[] = {
        {"many files on several writers, each under its own name",
         3,
         {{"a/1.jpg", 9u << 20, Way::Background},
          {"a/2.jpg", 3u << 20, Way::Background},
          {"b/3.jpg", 1, Way::Background},
          {"a/4.jpg", 0, Way::Background},
          {"b/5.jpg", 5u << 20, Way::Background},
          {"a/6.jpg", 2u << 20, Way::Background}}},
        {"files written here and in the background keep their order",
         2,
         {{"a/1.jpg", 2u << 20, Way::Here},
          {"a/2.jpg", 3u << 20, Way::Background},
          {"a/3.jpg", 1u << 20, Way::Here},
          {"a/4.jpg", 4u << 20, Way::Background}}},
        {"without writers the background files are written here",
         0,
         {{"a/1.jpg", 2u << 20, Way::Background}, {"a/2.jpg", 1u << 20, Way::Background}}},
        {"a file that cannot be written is not durable and leaves nothing, the others land",
         2,
         {{"a/1.jpg", 2u << 20, Way::Background},
          {"blocked/2.jpg", 2u << 20, Way::Background},
          {"a/3.jpg", 2u << 20, Way::Background}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "photos";
        fs::create_directories(root);
        std::ofstream(root / "blocked") << "a file where a folder is wanted";
        std::vector<bool> expected;
        std::vector<Blob> blobs;
        {
            zq::DurableFileGroup group(c.writers);
            for (size_t i = 0; i < c.files.size(); ++i) {
                const File& file = c.files[i];
                blobs.push_back(blobFor(i, file.size));
                const bool writable = !std::string_view(file.name).starts_with("blocked/");
                expected.push_back(writable);
                if (file.way == Way::Here) {
                    const std::optional<size_t> index = group.add(root / file.name, blobs.back());
                    ASSERT_EQ(index, std::optional<size_t>(i));
                } else {
                    // The group's copy of the bytes is what gets written: the caller's goes at once.
                    zq::Bytes bytes(Blob(blobs.back()));
                    EXPECT_EQ(group.addInBackground(root / file.name, std::move(bytes)), i);
                }
            }
            EXPECT_EQ(group.files(), c.files.size());
            EXPECT_EQ(group.publish(), expected);
        }
        std::vector<std::string> landed;
        for (size_t i = 0; i < c.files.size(); ++i) {
            if (!expected[i])
                continue;
            landed.push_back(fs::path(c.files[i].name).string());
            EXPECT_EQ(contentsOf(root / c.files[i].name), blobs[i]) << c.files[i].name;
        }
        landed.push_back("blocked");
        std::sort(landed.begin(), landed.end());
        EXPECT_EQ(filesBelow(root), landed) << "nothing else, no temporary file";
    }
}

TEST(DurableFileGroup, AGroupThatGoesUnpublishedLeavesNothing)
{
    TempDir dir;
    const fs::path root = dir / "photos";
    {
        zq::DurableFileGroup group(2);
        ASSERT_TRUE(group.add(root / "a" / "1.jpg", blobFor(0, 1u << 20)));
        for (size_t i = 1; i < 8; ++i)
            group.addInBackground(root / "a" / (std::to_string(i + 1) + ".jpg"), zq::Bytes(blobFor(i, 3u << 20)));
    } // gone with writes still queued
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{});
}

} // namespace
