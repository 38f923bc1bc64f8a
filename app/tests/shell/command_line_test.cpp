// The console answers and the command-line reading of start-up.
#include <gtest/gtest.h>

#include "shell/command_line.h"
#include "shell/version.h"

namespace {

using Args = std::vector<std::string>;

// Each row hands consoleAnswer an argument list and expects either the exact text to print or
// nullopt, which means nothing is printed and start-up goes on. Matching is exact and
// case-sensitive, and --version beats --help in either order and among photo names.
TEST(CommandLine, ConsoleAnswers)
{
    const std::string version = quorin::productVersion() + "\n";
    struct Row {
        const char* name;
        Args args;
        std::optional<std::string> expected;
    };
    // The expected help text takes its first line from the same productVersion call, so only the
    // layout and the option wording are fixed by this test.
    const std::string help = "Quorin " + quorin::productVersion() +
                             "\n\nUsage: Quorin [options] [photo ...]\n\n"
                             "  --virtual-camera  Run with a virtual camera, and not the ones\n"
                             "                    plugged in. Each photo named is handed to it\n"
                             "                    as though it had just been taken.\n"
                             "  --version         Print the version and exit.\n"
                             "  --help            Print this and exit.\n";
    const Row rows[] = {
        {"version alone", {"--version"}, version},
        {"help alone", {"--help"}, help},
        {"version wins over help in either order", {"--help", "--version"}, version},
        {"version among photos", {"a.jpg", "--version"}, version},
        {"upper case is not the option", {"--VERSION"}, std::nullopt},
        {"a prefix is not the option", {"--versions", "-help"}, std::nullopt},
        {"nothing asked", {}, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::consoleAnswer(row.args), row.expected) << row.name;
}

TEST(CommandLine, PhotosAndVirtualCamera)
{
    // A mixed list: "-", the empty string and "-x.jpg" must stay photos, while both
    // "--virtual-camera" forms and "--VERSION" drop out of the photo list.
    const Args args = {"--virtual-camera", "a.jpg", "--VERSION", "-", "", "-x.jpg", "--virtual-camera=1"};
    EXPECT_TRUE(quorin::wantsVirtualCamera(args));
    // Options (two characters or more, starting "--") are never taken for photos.
    EXPECT_EQ(quorin::photoArguments(args), (Args{"a.jpg", "-", "", "-x.jpg"}));
    // Only the exact spelling turns the virtual camera on: neither the "=1" form nor a different
    // letter case counts, even though both are still kept out of the photos.
    EXPECT_FALSE(quorin::wantsVirtualCamera(Args{"--virtual-camera=1", "--Virtual-camera"}));
}

// First the build's own version string must parse to the same parts the build reports. Then a
// release text parses only with exactly three dotted numeric parts, and anything after "-" is
// ignored. A missing, extra, empty, non-numeric or too-large part yields the empty VersionParts.
TEST(Version, PartsOfTheBuildAndOfReleaseTexts)
{
    EXPECT_EQ(quorin::parseVersionParts(quorin::productVersion()), quorin::versionParts());
    struct Row {
        const char* text;
        quorin::VersionParts expected;
    };
    const Row rows[] = {
        {"1.2.3", {1, 2, 3}}, {"10.0.7-beta.2", {10, 0, 7}}, {"1.2", {}}, {"1.2.3.4", {}}, {"1..3", {}}, {"a.b.c", {}},
        {"1.2.70000", {}},    {"99999999999.1.1", {}},       {"", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::parseVersionParts(row.text), row.expected) << row.text;
}

} // namespace
