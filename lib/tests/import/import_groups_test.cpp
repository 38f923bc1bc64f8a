// An import run whose files span several groups, each made durable while the next is written:
// every photo is recorded in the order of its files, with its own bytes under its own name, and
// nothing temporary is left behind. The worker's task runs here on the test thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "camera/camera_context.h"
#include "import/import_store.h"
#include "import/import_worker.h"
#include "import_fixture.h"
#include "storage/thumbnailer.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

class ImportGroups : public ImportFixture {};

// Files below the folder whose names mark them temporary.
std::vector<std::string> temporaryFilesBelow(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".part"))
            out.push_back(name);
    }
    return out;
}

TEST_F(ImportGroups, PhotosAreRecordedInTheOrderOfTheirFilesWithTheirOwnBytes)
{
    struct Case {
        const char* name;
        std::vector<size_t> sizes; // padded to, in the order of the files' names
        bool card;                 // else a folder whose files stay where they are
    };
    const Case cases[] = {
        {"many files across several groups", std::vector<size_t>(14, 11u << 20), true},
        {"small files between large ones", {5000, 40u << 20, 7000, 30u << 20, 9000, 70u << 20, 3000}, true},
        {"files left in place make groups without writes", std::vector<size_t>(6, 2u << 20), false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const fs::path source = m_dir / ("source" + std::to_string(run));
        const fs::path files = c.card ? source / "DCIM" / "100CANON" : source;
        fs::create_directories(files);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            char name[32];
            // Names of their own too: a file named and dated as a photo in the library is that photo.
            std::snprintf(name, sizeof name, "R%d_%04zu.JPG", run, i + 1);
            names.push_back(name);
            // Each file its own bytes: a copy of another run's file would be matched, not imported.
            std::vector<uint8_t> bytes = encodeJpeg(64, 48);
            const size_t picture = bytes.size();
            bytes.resize(std::max(c.sizes[i], picture + 8));
            for (size_t at = picture; at < bytes.size(); ++at)
                bytes[at] = static_cast<uint8_t>(at * 13 + i * 29 + size_t(run) * 101);
            writeFile(files / name, bytes);
        }
        const zq::String key(source.string());
        zq::importScanSource(key, c.card);
        zq::importRunSource(key, {}, false, zq::String(), !c.card);

        for (const zq::ImportObjectRow& object : zq::dbImportObjects(key))
            EXPECT_EQ(object.state.str(), "imported") << object.key.str();
        const std::vector<std::string> rows =
            dbRows("SELECT r.camera_filename || '|' || r.content_hash || '|' || r.path FROM renditions r "
                   "JOIN import_objects o ON o.photo_uuid = r.photo_uuid WHERE o.source = '" +
                   source.string() + "' AND r.kind = 'original' ORDER BY r.id;");
        std::vector<std::string> recorded;
        for (const std::string& line : rows) {
            const size_t bar1 = line.find('|');
            const size_t bar2 = line.find('|', bar1 + 1);
            const std::string name = line.substr(0, bar1);
            SCOPED_TRACE(name);
            recorded.push_back(name);
            const std::vector<uint8_t> original = readFile(files / name);
            EXPECT_EQ(line.substr(bar1 + 1, bar2 - bar1 - 1), zq::sha256Hex(original).str());
            EXPECT_TRUE(readFile(fs::path(line.substr(bar2 + 1))) == original) << "another file's bytes";
        }
        EXPECT_EQ(recorded, names) << "recorded out of order, or some missing";
    }
    // The thumbnailer stages the copies it is still making: only what is left once it is done counts.
    ASSERT_TRUE(zq::thumbnailerWaitIdle(std::chrono::seconds(60)));
    EXPECT_EQ(temporaryFilesBelow(m_dir / "photos"), std::vector<std::string>{});
}

} // namespace
} // namespace zqtest
