// Opening through the real process launcher: a handler that finds no program, and a computer
// without one, are said to the caller rather than lost with a detached process.
#include <filesystem>
#include <fstream>

#include <QTest>
#include <gtest/gtest.h>

#include "kit/shell_open.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A folder holding an xdg-open that ends with this status; none with no status.
void writeOpener(const fs::path& folder, std::optional<int> status)
{
    fs::create_directories(folder);
    if (!status)
        return;
    const fs::path script = folder / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nexit " << *status << "\n";
    fs::permissions(script, fs::perms::owner_all);
}

TEST(ShellOpenProcess, AnOpenerThatFailsOrIsMissingIsSaid)
{
    const struct {
        const char* name;
        std::optional<int> status;
        std::string target;
    } cases[] = {
        {"xdg-open finds no program for the address", 3, "https://example.org/devices"},
        {"xdg-open fails to open the folder", 4, "/home/me/Pictures"},
        {"no xdg-open on the computer", std::nullopt, "/home/me/Pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::TempDir dir;
        writeOpener(dir.path() / "bin", c.status);
        zqtest::ScopedEnv path("PATH", (dir.path() / "bin").string());
        bool said = false;
        zq::kit::shellOpen(c.target, [&] { said = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return said; }, 10000));
    }
}

} // namespace
