// The Live page's wordings as tables: the header's tethered line, the status line, the stage
// caption, the viewing-copy line and the count of new captures.
#include <gtest/gtest.h>

#include "pages/live_rules.h"

namespace {

using namespace std::chrono_literals;
using quorin::LiveHeader;

TEST(LiveRules, HeaderNamesWhereTheCamerasAre)
{
    // Each device row reads as name, a flag, and the camera list, as the cases fill them. A flag
    // of "0" marks a device that does not report cameras, so the device is named itself.
    struct Case {
        const char* fault;
        zq::QueryRows devices;
        bool signedIn;
        const char* text;
        const char* tooltip;
        bool tethered;
    };
    // The cases cover the unsigned, the paired-but-alone, the no-camera and the tethered cases. A
    // one-column row like {"Tablet"} is handled like a device that does not report cameras.
    const Case cases[] = {
        {"unpaired and alone must not claim a device",
         {},
         false,
         "This computer is not paired — only photos taken or imported here appear",
         "",
         false},
        {"paired with no live device points at the computer with the camera",
         {},
         true,
         "No device connected — start the app on the computer your camera is plugged into",
         "",
         false},
        {"devices without cameras are named as places to plug one in",
         {{"Studio PC", "1", ""}, {"Laptop", "1", ""}},
         true,
         "No camera connected — plug one into Studio PC, Laptop",
         "",
         false},
        {"a camera tethered elsewhere is named with its device in the tooltip",
         {{"Studio PC", "1", "Body A"}, {"Laptop", "1", ""}},
         true,
         "Tethered to Body A",
         "Body A — on Studio PC",
         true},
        {"a device that does not report cameras comes after the cameras, by its own name",
         {{"Phone", "0", ""}, {"Studio PC", "1", "Body A, Body B"}},
         true,
         "Tethered to Body A, Body B, Phone",
         "Body A, Body B — on Studio PC",
         true},
        {"a short row reads its missing columns as empty, not past the end",
         {{"Tablet"}},
         true,
         "Tethered to Tablet",
         "",
         true},
    };
    for (const Case& c : cases) {
        // rowsOf turns raw query rows into LiveDeviceRow values before the header is worked out
        // from them.
        const LiveHeader header = quorin::liveHeader(quorin::rowsOf<quorin::LiveDeviceRow>(c.devices), c.signedIn);
        EXPECT_EQ(header.text.toStdString(), c.text) << c.fault;
        EXPECT_EQ(header.tooltip.toStdString(), c.tooltip) << c.fault;
        EXPECT_EQ(header.tethered, c.tethered) << c.fault;
    }
}

TEST(LiveRules, StatusLineSaysWhatTheStageWaitsFor)
{
    // Times are in microseconds: now - 120'000'000 is two minutes ago and is read back as "2m
    // ago".
    constexpr int64_t now = 1'700'000'000'000'000;
    struct Case {
        const char* fault;
        int newCaptures;
        std::optional<std::chrono::steady_clock::duration> askAge;
        int64_t lastCapture;
        const char* text;
    };
    // New captures win over everything else. Otherwise the age of the viewing-copy ask decides: at
    // 14 s it reads loading, at 15 s slow, and at 21 s the line shows the last capture's age, as
    // it also does when there is no ask.
    const Case cases[] = {
        {"nothing captured yet", 0, std::nullopt, 0, "waiting for a capture"},
        {"one new photo is singular", 1, 3s, now, "1 new photo"},
        {"new photos (an import's too) win over the viewing-copy wait", 4, 3s, now, "4 new photos"},
        {"a fresh ask is loading", 0, 14s, now - 5'000'000, "loading full size…"},
        {"after 15 s the ask is slow", 0, 15s, now, "full size is slow — still trying"},
        {"after 21 s the line falls back to the capture age", 0, 21s, now - 120'000'000, "last capture 2m ago"},
        {"no ask (not paired, or the copy shows): the capture age", 0, std::nullopt, now - 30'000'000,
         "last capture 30s ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::liveStatusLine(c.newCaptures, c.askAge, c.lastCapture, now).toStdString(), c.text) << c.fault;
}

TEST(LiveRules, StageCaptionAndViewingCopyLine)
{
    // A 15-column row with only the fields the caption reads: column 10 the camera, columns 3 and
    // 4 the width and height.
    zq::QueryRow row(15);
    row[10] = "Body A";
    row[3] = "6000";
    row[4] = "4000";
    EXPECT_EQ(quorin::stageCaptionOf(quorin::LiveFrameRow::from(row)), "Body A · 6000 × 4000");
    row[3] = "0";
    EXPECT_EQ(quorin::stageCaptionOf(quorin::LiveFrameRow::from(row)), "Body A")
        << "an unknown width leaves the camera alone";

    EXPECT_EQ(quorin::liveDisplayLine(119s, 120).toStdString(), "Getting the viewing copy…");
    EXPECT_EQ(quorin::liveDisplayLine(120s, 120).toStdString(),
              "Showing the thumbnail - no device has served the viewing copy yet.");

    // frameTimeText yields no text for a zero or negative time, and eight characters for a real
    // one.
    EXPECT_EQ(quorin::frameTimeText(0), "") << "no capture time, no text";
    EXPECT_EQ(quorin::frameTimeText(-5), "");
    EXPECT_EQ(quorin::frameTimeText(1'700'000'000'000'000).size(), 8);
}

TEST(LiveRules, NewCapturesCountTheRowsInFrontOfTheOldNewest)
{
    // Rows run newest first. The count is the number of rows before the old newest: "c" sits at
    // index 2, so 2 rows are new, and an id that is gone counts all 4.
    const auto rows = quorin::rowsOf<quorin::LiveFrameRow>({{"e"}, {"d"}, {"c"}, {"b"}});
    EXPECT_EQ(quorin::newCapturesSince(rows, "c"), 2);
    EXPECT_EQ(quorin::newCapturesSince(rows, "e"), 0);
    EXPECT_EQ(quorin::newCapturesSince(rows, "gone"), 4) << "an old newest no longer listed counts every row";
    EXPECT_EQ(quorin::newCapturesSince(quorin::rowsOf<quorin::LiveFrameRow>({{}, {"a"}}), "a"), 1)
        << "an empty row is skipped, not read";
}

} // namespace
