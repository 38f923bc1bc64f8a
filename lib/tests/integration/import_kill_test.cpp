// An import killed at random moments: a child process imports a folder of small camera JPEGs and
// is ended with SIGKILL, again and again; after every kill the library opens with every recorded
// photo's original whole, and at the end a rescan and import complete the set without duplicates.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "api/request_builders.h"
#include "base/hash.h"
#include "import/import_store.h"
#include "import_harness.h"
#include "storage/photo_file_io.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200;
constexpr int kKills = 22;

bool allImported(const States& states)
{
    for (const auto& [key, state] : states) {
        if (state != "imported")
            return false;
    }
    return !states.empty();
}

class KilledImport {
public:
    KilledImport()
    {
        fs::create_directories(m_data);
        for (int i = 0; i < kFiles; ++i) {
            ExifSpec exif;
            const std::string date = "2024:05:17 14:" + std::to_string(10 + i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                                     std::to_string(i % 60);
            exif.dateTimeOriginal = date;
            exif.bodySerial = "SN1";
            writeFile(m_source / ("IMG_" + std::to_string(1000 + i) + ".JPG"),
                      buildCameraJpeg(exif, encodeJpeg(48 + i % 16, 32)));
        }
    }

    // A child that opens the library, says so on a pipe, scans, imports and says so again when
    // every file is imported; then it waits to be killed. The parent side reads its signs with a
    // deadline and ends it.
    class Child {
    public:
        Child(const KilledImport& run, const std::string& data, const std::string& photos)
        {
            int fds[2];
            if (pipe(fds) != 0)
                return;
            m_pid = fork();
            if (m_pid == 0) {
                close(fds[0]);
                run.childBody(fds[1], data, photos);
            }
            close(fds[1]);
            m_sign = fds[0];
        }
        ~Child()
        {
            end();
            if (m_sign >= 0)
                close(m_sign);
        }
        // False when the child ended or stayed silent for three minutes instead (a sanitized
        // child on a loaded machine can take over a minute for the whole import).
        bool sign()
        {
            pollfd p{m_sign, POLLIN, 0};
            char byte = 0;
            return m_pid > 0 && poll(&p, 1, 180'000) == 1 && read(m_sign, &byte, 1) == 1;
        }
        // Kills it; how it had ended when it was already gone.
        int end()
        {
            if (m_pid <= 0)
                return 0;
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return status;
        }

    private:
        pid_t m_pid = -1;
        int m_sign = -1;
    };

    [[noreturn]] void childBody(int sign, const std::string& data, const std::string& photos) const
    {
        Core core;
        core.options.dataDir = data.c_str();
        core.options.photoDir = photos.c_str();
        const char byte = 1;
        int code = 0;
        if (!core.open())
            code = 2;
        else if (write(sign, &byte, 1) != 1 || !scanned(core, m_source.str(), false) || write(sign, &byte, 1) != 1)
            code = 3;
        else if (!imported(core, m_source.str(), {}, false, false, allImported) || write(sign, &byte, 1) != 1)
            code = 4;
        else
            waitFor(core, [] { return false; });
        for (const CoreLog::Line& line : core.log.lines()) {
            if (line.level == ZQ_LOG_WARNING || line.level == ZQ_LOG_ERROR)
                std::fprintf(stderr, "child: %s\n", line.text.c_str());
        }
        _exit(code ? code : 5);
    }

    // How long a child takes to import the whole scanned folder, on a library of its own.
    Clock::duration wholeImport() const
    {
        TempDir scratch;
        fs::create_directories(scratch / "library");
        Child child(*this, (scratch / "library").string(), (scratch / "photos").string());
        EXPECT_TRUE(child.sign() && child.sign()) << "the child did not scan: " << child.end();
        const Clock::time_point scanned = Clock::now();
        EXPECT_TRUE(child.sign()) << "the child never finished the import: " << child.end();
        return Clock::now() - scanned;
    }

    // Starts a child and kills it `after` it has scanned and begun to import.
    void killAfter(Clock::duration after) const
    {
        Child child(*this, m_dataText, m_photosText);
        ASSERT_TRUE(child.sign() && child.sign()) << "the child did not scan: " << child.end();
        std::this_thread::sleep_for(after); // the moment of the kill, not a wait for an outcome
        const int status = child.end();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    }

    // Opens the library as the window would, and checks what a kill may not leave behind.
    void expectSound(const std::string& when) const
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r "
                        "WHERE r.photo_uuid = p.uuid AND r.kind = 'original');"),
                  0)
            << "a photo without its original";
        std::set<std::string> recorded;
        for (const std::string& line : dbRows(
                 "SELECT path || '|' || byte_size || '|' || content_hash FROM renditions WHERE kind = 'original';")) {
            const size_t second = line.rfind('|');
            const size_t first = line.rfind('|', second - 1);
            const std::string path = line.substr(0, first);
            const std::optional<zq::Bytes> bytes = zq::readFileBytes(zq::String(path));
            ASSERT_TRUE(bytes) << "missing original " << path;
            EXPECT_EQ(std::to_string(bytes->size()), line.substr(first + 1, second - first - 1)) << path;
            EXPECT_EQ(zq::sha256Hex(bytes->span()).str(), line.substr(second + 1)) << "not whole: " << path;
            recorded.insert(fs::path(path).filename().string());
        }
        EXPECT_EQ(dbInt("SELECT COUNT(DISTINCT content_hash) FROM renditions WHERE kind = 'original';"),
                  dbInt("SELECT COUNT(*) FROM photos;"))
            << "a file imported twice";
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_photos, ec)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file())
                continue;
            // This process's own thumbnailer may be writing one now.
            const bool ours = name.find("." + std::to_string(getpid()) + "-") != std::string::npos;
            EXPECT_FALSE(name.ends_with(".part") && !ours) << "a temporary file stayed: " << name;
            const bool original = name.starts_with("QN_") && name.find("-thumbnail") == std::string::npos &&
                                  name.find("-display") == std::string::npos;
            EXPECT_TRUE(!original || recorded.count(name)) << "an original nothing records: " << name;
        }
        for (const auto& [key, state] : objectStates(m_source.str()))
            EXPECT_NE(state, "importing") << key;
    }

    void open(Core& core) const
    {
        core.options.dataDir = m_dataText.c_str();
        core.options.photoDir = m_photosText.c_str();
        ASSERT_TRUE(core.open());
    }

    TempDir m_dir;
    TempDir m_source;
    fs::path m_data = m_dir / "library";
    fs::path m_photos = m_dir / "photos";
    std::string m_dataText = m_data.string();
    std::string m_photosText = m_photos.string();
};

TEST(ImportKill, KilledAtRandomMomentsTheLibraryStaysSoundAndTheImportCompletes)
{
    KilledImport run;
    // Each kill falls at a random moment of what is left to import (and never earlier than the
    // first group could be recorded), so that kills land while files are written, synced and
    // recorded, and the import creeps forward instead of ending in the first few.
    using std::chrono::microseconds;
    const int64_t whole = std::chrono::duration_cast<microseconds>(run.wholeImport()).count();
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int64_t recorded = 0;
    for (int k = 0; k < kKills; ++k) {
        const int64_t left = std::max<int64_t>(whole * (kFiles - recorded) / kFiles / 3, 350'000);
        run.killAfter(microseconds(std::uniform_int_distribution<int64_t>(0, left)(random)));
        if (::testing::Test::HasFatalFailure())
            return;
        Core core;
        run.open(core);
        run.expectSound("after kill " + std::to_string(k + 1));
        recorded = dbInt("SELECT COUNT(*) FROM photos;").value_or(0);
    }

    Core core;
    run.open(core);
    ASSERT_TRUE(scanned(core, run.m_source.str(), false));
    ASSERT_TRUE(imported(core, run.m_source.str(), {}, false, false, allImported));
    run.expectSound("completed");
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), kFiles);
    std::set<std::string> photos;
    for (const zq::ImportObjectRow& row : zq::dbImportObjects(run.m_source.str()))
        photos.insert(row.photoUuid.str());
    EXPECT_EQ(photos.size(), size_t(kFiles)) << "two objects share a photo, or one has none";
}

} // namespace
} // namespace zqtest
