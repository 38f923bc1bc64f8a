// The settings file and the window settings' read rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/settings_store.h"
#include "shell/window_settings.h"
#include "support/temp_dir.h"

namespace {

// Builds a byte vector from the string's full length, so embedded NUL bytes are kept.
std::vector<uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A store on a path with no file yet: every getter gives its default, then each row writes a raw
// number and reads it back through its typed getter, checking the clamping.
TEST(Settings, ReadRulesOfEveryValue)
{
    zqtest::TempDir dir;
    quorin::SettingsStore store(dir / "cfg" / "settings");
    quorin::WindowSettings settings(store);

    // Missing: every default.
    EXPECT_EQ(settings.theme(), 0);
    EXPECT_EQ(settings.mode(), 0);
    EXPECT_FALSE(settings.photosGrid());
    EXPECT_EQ(settings.liveCapturesKept(), 100);
    EXPECT_EQ(settings.liveReachHours(), 12);
    EXPECT_EQ(settings.fullSizePatience(), 120);
    EXPECT_TRUE(settings.previewHistogram());
    EXPECT_TRUE(settings.importGrid());
    EXPECT_FALSE(settings.photoAlwaysDisplay());
    EXPECT_TRUE(settings.importScanOnAttach());
    EXPECT_TRUE(settings.warnCameraUnplugged());
    EXPECT_EQ(settings.sessionAtStart(), 2u);
    EXPECT_FALSE(settings.importRestoreDeleted());
    EXPECT_EQ(settings.photoDir(), std::nullopt);
    EXPECT_EQ(settings.library(), std::nullopt);

    struct Row {
        const char* name; // the fault the row would catch
        const char* setting;
        uint32_t stored;
        std::function<int()> read;
        int expected;
    };
    // Theme is capped at 2 and mode at 5. Live reach is clamped to 1 through 168 hours, and
    // patience 0 reads as 10. A count of 4000000000 is above the int range but reads as 500, not
    // as a wrapped negative. Only 1 means grid, while any non-zero flag is on.
    const Row rows[] = {
        {"theme above dark reads as dark", quorin::setting::THEME, 7, [&] { return settings.theme(); }, 2},
        {"mode above Account reads as Account", quorin::setting::MODE, 9, [&] { return settings.mode(); }, 5},
        {"only 1 means grid", quorin::setting::PHOTOS_VIEW, 2, [&] { return int(settings.photosGrid()); }, 0},
        {"1 means grid", quorin::setting::PHOTOS_VIEW, 1, [&] { return int(settings.photosGrid()); }, 1},
        {"0 hours reads as the lower bound", quorin::setting::LIVE_REACH_HOURS, 0,
         [&] { return settings.liveReachHours(); }, 1},
        {"169 hours reads as the upper bound", quorin::setting::LIVE_REACH_HOURS, 169,
         [&] { return settings.liveReachHours(); }, 168},
        {"a huge count is capped, not wrapped negative", quorin::setting::LIVE_CAPTURES_KEPT, 4000000000u,
         [&] { return settings.liveCapturesKept(); }, 500},
        {"patience 0 reads as 10", quorin::setting::FULL_SIZE_PATIENCE, 0, [&] { return settings.fullSizePatience(); },
         10},
        {"patience in range is kept", quorin::setting::FULL_SIZE_PATIENCE, 300,
         [&] { return settings.fullSizePatience(); }, 300},
        {"any non-zero flag is on", quorin::setting::PHOTO_ALWAYS_DISPLAY, 5,
         [&] { return int(settings.photoAlwaysDisplay()); }, 1},
        {"a zero flag is off", quorin::setting::PREVIEW_HISTOGRAM, 0, [&] { return int(settings.previewHistogram()); },
         0},
        {"session choice is used as read", quorin::setting::SESSION_AT_START, 7,
         [&] { return int(settings.sessionAtStart()); }, 7},
    };
    // All rows share one store, so each write replaces that setting's earlier value. PHOTOS_VIEW
    // is written twice in a row.
    for (const Row& row : rows) {
        ASSERT_TRUE(settings.writeNumber(row.setting, row.stored)) << row.name;
        EXPECT_EQ(row.read(), row.expected) << row.name;
    }
}

// A line with the wrong type, a number out of range, trailing junk, a broken escape, no name or a
// bad name reads as missing, and its setting falls back to its default. The one well-formed line
// is still read.
TEST(Settings, WrongTypesAndGarbageReadAsMissingAndSurviveWrites)
{
    zqtest::TempDir dir;
    const std::filesystem::path file = dir / "settings";
    using namespace std::string_literals;
    // The s suffix makes the literal a std::string, so the NUL in the binary line is kept rather
    // than ending the text.
    const std::string garbage = "Theme=sz:2\n"       // a text where a number belongs
                                "PhotoDir=dword:5\n" // a number where a text belongs
                                "Mode=dword:-1\n"    // not a 32-bit unsigned number
                                "LiveReachHours=dword:4294967296\n"
                                "FullSizePatience=dword:12x\n"
                                "ImportView=sz:%ZZ\n" // a broken escape
                                "\x01\x02\xff binary \0 bytes\n"
                                "no equals sign here\n"
                                "=dword:1\n"
                                "Bad Name=dword:1\n"
                                "PreviewHistogram=dword:0\n"s; // the one good line
    zqtest::writeFile(file, bytes(garbage));
    quorin::SettingsStore store(file);
    quorin::WindowSettings settings(store);

    EXPECT_EQ(settings.theme(), 0);
    EXPECT_EQ(settings.photoDir(), std::nullopt);
    EXPECT_EQ(settings.mode(), 0);
    EXPECT_EQ(settings.liveReachHours(), 12);
    EXPECT_EQ(settings.fullSizePatience(), 120);
    EXPECT_TRUE(settings.importGrid());
    EXPECT_FALSE(settings.previewHistogram());

    // Writing one value keeps every other line byte for byte, garbage included.
    ASSERT_TRUE(settings.writeNumber(quorin::setting::LIVE_CAPTURES_KEPT, 50));
    const std::string after = zqtest::readText(file);
    EXPECT_EQ(after, garbage + "LiveCapturesKept=dword:50\n");
    // Writing a value over its own wrongly typed line replaces that line in place.
    ASSERT_TRUE(settings.writeNumber(quorin::setting::THEME, 1));
    EXPECT_EQ(settings.theme(), 1);
    EXPECT_EQ(zqtest::readText(file).find("Theme=sz:2"), std::string::npos);
    // rfind with position 0 only matches at the start of the file, showing that the new Theme line
    // took the first line's place.
    EXPECT_EQ(zqtest::readText(file).rfind("Theme=dword:1\n", 0), 0u) << "in the place of the old line";
}

// The file is SETTINGS_FILE_MAX_BYTES plus the Theme line, so it is over the limit and its Theme
// value is not read. The first write renames it to a settings.unreadable- name and starts a new
// file, and exactly one such copy must hold the old bytes unchanged.
TEST(Settings, AnOversizedFileIsPutAsideNotOverwritten)
{
    zqtest::TempDir dir;
    const std::filesystem::path file = dir / "settings";
    std::string big = "Theme=dword:2\n" + std::string(quorin::SETTINGS_FILE_MAX_BYTES, '#');
    zqtest::writeFile(file, bytes(big));
    quorin::SettingsStore store(file);
    quorin::WindowSettings settings(store);
    EXPECT_EQ(settings.theme(), 0);

    ASSERT_TRUE(settings.writeNumber(quorin::setting::MODE, 3));
    EXPECT_EQ(settings.mode(), 3);
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("settings.unreadable-")) {
            ++kept;
            EXPECT_EQ(zqtest::readText(entry.path()), big);
        }
    }
    EXPECT_EQ(kept, 1);
}

// Text values must survive a write and read whatever they hold: blanks, equals and percent signs,
// line breaks, NUL, bytes that are not UTF-8, or nothing at all.
TEST(Settings, TextsRoundTripAnyBytes)
{
    zqtest::TempDir dir;
    quorin::SettingsStore store(dir / "settings");
    const std::string texts[] = {
        "/home/anna/Pictures",
        "/mnt/card with blanks/=100%",
        std::string("/odd\nline\rfeed\0nul", 18),
        "/not utf-8 \xff\xfe",
        "",
    };
    for (const std::string& text : texts) {
        ASSERT_TRUE(store.writeText("PhotoDir", text));
        EXPECT_EQ(store.readText("PhotoDir"), text);
        // Values carry their type, so a text never reads back as a number.
        EXPECT_EQ(store.readNumber("PhotoDir"), std::nullopt) << "a text never reads as a number";
    }
    // A new store on the same file (the next run) reads what this one wrote.
    ASSERT_TRUE(store.writeNumber("Mode", 4));
    EXPECT_EQ(quorin::SettingsStore(dir / "settings").readNumber("Mode"), 4u);

    // Longer than the settings' buffer: refused on write, missing on read.
    const std::string tooLong(quorin::SETTINGS_TEXT_MAX_BYTES + 1, 'a');
    EXPECT_FALSE(store.writeText("Library", tooLong));
    zqtest::writeFile(dir / "long", bytes("Library=sz:" + tooLong + "\n"));
    EXPECT_EQ(quorin::SettingsStore(dir / "long").readText("Library"), std::nullopt);
    // remove drops only the named key; Mode is still read after it.
    ASSERT_TRUE(store.remove("PhotoDir"));
    EXPECT_EQ(store.readText("PhotoDir"), std::nullopt);
    EXPECT_EQ(store.readNumber("Mode"), 4u);
}

TEST(Settings, AWriteThatCannotLandSaysSo)
{
    zqtest::TempDir dir;
    zqtest::writeFile(dir / "blocker", {'x'});
    // A file stands where the settings folder belongs, so the write fails and reports false, and
    // nothing is read back.
    quorin::SettingsStore store(dir / "blocker" / "settings");
    EXPECT_FALSE(store.writeNumber("Theme", 1));
    EXPECT_EQ(store.readNumber("Theme"), std::nullopt);
}

// startMode keeps the stored mode when signed in and forces 5 when signed out. accountForced is
// set only when the stored mode was not already 5, and a stored mode above 5 is capped even when
// signed in.
TEST(Settings, StartMode)
{
    struct Row {
        const char* name;
        int stored;
        bool signedIn;
        quorin::StartMode expected;
    };
    const Row rows[] = {
        {"paired: the stored mode", 2, true, {2, false}},
        {"not paired: Account, forced", 2, false, {5, true}},
        {"not paired, stored Live: still Account", 0, false, {5, true}},
        {"a stored Account is not a forced one", 5, false, {5, false}},
        {"above Account: capped", 9, true, {5, false}},
    };
    for (const Row& row : rows) {
        quorin::StartMode got = quorin::startMode(row.stored, row.signedIn);
        EXPECT_EQ(got.mode, row.expected.mode) << row.name;
        EXPECT_EQ(got.accountForced, row.expected.accountForced) << row.name;
    }
}

} // namespace
