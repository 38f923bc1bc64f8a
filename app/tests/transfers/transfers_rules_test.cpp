// The Transfers page's rules as tables: what the states allow, the Status card's words, the
// progress line and its time left, the rate meter, the kept filters and query arguments, the
// count line, the empty page and a row's texts, pills and button. Test thread only.
#include <gtest/gtest.h>

#include "pages/transfers_rules.h"

namespace {

using namespace quorin;
using namespace std::chrono_literals;

// Each case feeds (state, direction, count) rows to aggregateTransferStates and checks its three
// flags. Going by the table, stop is allowed by a queued, downloading or waiting row. Retry is
// allowed by a waiting row, a failed download or a stopped row. Clear is allowed by a failed
// upload, a stopped row or a row whose state is empty.
TEST(TransfersRules, TheStatesSayWhatTheButtonsMayDo)
{
    struct Case {
        const char* name;
        std::vector<TransferStateRow> rows;
        bool stop, retry, clear;
    };
    // The last case gives a queued row a count of 0 and still expects stop, so a flag depends on
    // the state being listed, not on its count being above zero.
    const std::vector<Case> cases = {
        {"nothing at all", {}, false, false, false},
        {"a queued download can be stopped", {{"queued", "down", 2}}, true, false, false},
        {"a downloading photo can be stopped", {{"downloading", "down", 1}}, true, false, false},
        {"a waiting photo can be stopped and retried", {{"waiting", "down", 1}}, true, true, false},
        {"a failed download is retried, not cleared", {{"failed", "down", 1}}, false, true, false},
        {"a failed upload is cleared, not retried", {{"failed", "up", 1}}, false, false, true},
        {"a stopped download is retried and cleared", {{"stopped", "down", 3}}, false, true, true},
        {"a finished transfer is cleared", {{"", "", 4}}, false, false, true},
        {"an upload in progress allows nothing", {{"uploading", "up", 1}}, false, false, false},
        {"not uploaded allows nothing", {{"not uploaded", "up", 5}}, false, false, false},
        {"a row's presence counts, not its count", {{"queued", "down", 0}}, true, false, false},
    };
    // SCOPED_TRACE attaches the case name to every failed expectation, so a failure in the shared
    // loop names its row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferTotals t = aggregateTransferStates(c.rows);
        EXPECT_EQ(t.canStop, c.stop);
        EXPECT_EQ(t.canRetry, c.retry);
        EXPECT_EQ(t.canClear, c.clear);
    }

    // Worked: failed 2 (down) + failed 3 (up) gives of("failed") == 5, and total is 2 + 3 + 7 ==
    // 12. A state with no row, such as "waiting", reads 0.
    const TransferTotals both = aggregateTransferStates({{"failed", "down", 2}, {"failed", "up", 3}, {"", "", 7}});
    EXPECT_EQ(both.of("failed"), 5u) << "both directions add to one state";
    EXPECT_EQ(both.of(""), 7u);
    EXPECT_EQ(both.of("waiting"), 0u);
    EXPECT_EQ(both.total, 12u);
}

// transferActivityLine picks its words from the sync state first. "off" is reported even when the
// server is unreachable. Only "on" with the server reached yields an empty line, which means no
// activity line at all.
TEST(TransfersRules, TheActivityLineFollowsTheSyncState)
{
    struct Case {
        const char* name;
        std::string state;
        bool reachable;
        QString line;
    };
    const std::vector<Case> cases = {
        {"not paired", "off", true, "Sync is off: this computer is not paired."},
        {"refused", "unauthorized", true, "The server no longer accepts this computer. Pair it again to carry on."},
        {"another account's library", "other_account", true,
         "This library belongs to another account, so nothing is synced."},
        {"running but unreachable", "on", false, "The server cannot be reached. Transfers carry on when it can."},
        {"running and reached", "on", true, ""},
        {"off says so even unreachable", "off", false, "Sync is off: this computer is not paired."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transferActivityLine(c.state, c.reachable), c.line);
    }
}

// The card claims nothing while its activity line says it cannot know: a photo may be waiting on
// a server it cannot reach or that no longer answers it.
TEST(TransfersRules, TheIdleLineIsLeftOutWhileTheActivityLineShows)
{
    using Count = int64_t ActivityStatusRow::*;
    struct Case {
        const char* fault;
        std::string state;
        bool reachable;
        Count outstanding; // set to 1; none when null
        std::string line;
    };
    // Each name gives the wrong outcome its row guards against. A null member pointer means no
    // count is raised.
    const std::vector<Case> cases = {
        {"up to date while the server cannot be reached", "on", false, nullptr, ""},
        {"nothing moving while the server cannot be reached", "on", false, &ActivityStatusRow::waiting, ""},
        {"up to date while the server refuses this computer", "unauthorized", true, nullptr, ""},
        {"up to date in another account's library", "other_account", true, nullptr, ""},
        {"up to date while not paired", "off", true, nullptr, ""},
        {"a reached library with nothing outstanding not up to date", "on", true, nullptr, "Up to date"},
        {"a waiting photo said to be up to date", "on", true, &ActivityStatusRow::waiting, "Nothing is moving"},
        {"a failed download said to be up to date", "on", true, &ActivityStatusRow::failedDown, "Nothing is moving"},
        {"a failed upload said to be up to date", "on", true, &ActivityStatusRow::failedUp, "Nothing is moving"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ActivityStatusRow status;
        status.syncState = c.state;
        status.reachable = c.reachable;
        // The pointer to member picks which count (waiting, failedDown or failedUp) is set to 1 on
        // this fresh row.
        if (c.outstanding)
            status.*c.outstanding = 1;
        // Only a reached "on" library gets an idle line. It reads "Up to date" when nothing is
        // outstanding and "Nothing is moving" when any one of the three counts is set. Every other
        // state or an unreachable server leaves it empty.
        EXPECT_EQ(transferIdleLine(status).toStdString(), c.line);
    }
}

// The boundaries trace as follows. Under 60 s reads "under a minute". From 60 s it rounds to the
// nearest minute: 89 s is 1.48 and gives 1, 90 s is 1.5 and gives 2, 5399 s gives 90. From 5400 s
// it switches to hours, with 1.5 h giving 2 and 9000 s (2.5 h) giving 3. Halves round up.
TEST(TransfersRules, TimeLeftRoundsToMinutesThenHoursFromAnHourAndAHalf)
{
    struct Case {
        int64_t seconds;
        QString text;
    };
    const std::vector<Case> cases = {
        {59, "under a minute left"}, {60, "about 1 min left"}, {89, "about 1 min left"}, {90, "about 2 min left"},
        {5399, "about 90 min left"}, {5400, "about 2 h left"}, {9000, "about 3 h left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeLeftText(c.seconds), c.text);
        // The same through a progress block: one file of that many bytes at a byte a second.
        EXPECT_EQ(transferTimeLeft({0, 1, 0, 0, c.seconds, 0, 1.0}), c.text);
    }
}

// transferBarValue in these cases equals the first field plus the in-progress bytes over their
// size, capped at one. For example, 2 + 512 KB / 1 MB = 2.5, and 1 + 300/200 caps at 2.0. A size
// of 0 adds nothing, leaving 4.0. The detail line shows the rate only when it is above zero. It
// shows the bytes only when there is a size, and the time only when there is both a rate and
// something left.
TEST(TransfersRules, TheDetailLineTellsOnlyWhatIsKnown)
{
    struct Case {
        const char* name;
        TransferProgress p;
        QString detail;
        double bar;
    };
    const std::vector<Case> cases = {
        {"no rate yet: bytes only", {2, 3, 2, 512 * 1024, 1024 * 1024, 4 * 1024 * 1024, 0}, "0.5 MB of 1.0 MB", 2.5},
        {"rate, bytes and time from the finished files' average",
         {2, 4, 3, 0, 1024 * 1024, 4 * 1024 * 1024, 100.0 * 1024},
         "100 KB/s · 0 KB of 1.0 MB · about 1 min left",
         2.0},
        {"queued with none finished and nothing in progress: no time", {0, 3, 3, 0, 0, 0, 2048.0}, "2 KB/s", 0.0},
        {"files in progress of size 0: no byte part, a whole-file bar", {4, 1, 0, 10, 0, 100, 0}, "", 4.0},
        {"a file past its size fills its share only", {1, 1, 0, 300, 200, 100, 0}, "300 bytes of 200 bytes", 2.0},
        {"a rate with nothing left: no time",
         {3, 0, 0, 100, 100, 300, 51200.0},
         "50 KB/s · 100 bytes of 100 bytes",
         4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transferDetailLine(c.p).replace(QChar(0xA0), u' '), c.detail); // byte values keep a no-break space
        EXPECT_DOUBLE_EQ(transferBarValue(c.p), c.bar);
    }
    // The second number is the sum of the first two fields, 1200 + 3400 = 4600, and both are
    // written with thousands separators.
    EXPECT_EQ(transferCountOf({1200, 3400, 0, 0, 0, 0, 0}), "1,200 of 4,600");
}

// The meter's rate is the growth in total since the last kept sample, divided by the seconds
// between them. Worked: 0 then 4000 a second later gives 4000. A sample less than a quarter second
// after the kept one is dropped. So 200 ms after it, a total of 9000 leaves the rate at 1000. In
// the next case, the 300 ms step is measured from the kept sample 500 ms back: 1000 / 0.5 = 2000.
// A total that shrinks or stays the same gives 0.
TEST(TransfersRules, TheRateMeterDropsCloseSamplesAndCountsShrinkingAsZero)
{
    // A fixed point on the steady clock makes every step's timing exact and independent of the
    // real time.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    struct Step {
        std::chrono::milliseconds after;
        int64_t total;
        double rate;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the first sample gives no rate", {{0ms, 5000, 0}}},
        {"a second later the growth is the rate", {{0ms, 0, 0}, {1000ms, 4000, 4000}}},
        {"a sample under a quarter second is dropped", {{0ms, 0, 0}, {1000ms, 1000, 1000}, {200ms, 9000, 1000}}},
        {"the dropped sample does not move the kept one", {{0ms, 0, 0}, {200ms, 9000, 0}, {300ms, 1000, 2000}}},
        {"a total that shrinks gives 0", {{0ms, 0, 0}, {1000ms, 1000, 1000}, {500ms, 400, 0}}},
        {"a total that does not grow gives 0", {{0ms, 10, 0}, {1000ms, 500, 490}, {1000ms, 500, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateMeter meter;
        auto at = t0;
        for (const Step& s : c.steps) {
            at += s.after;
            meter.sample(s.total, at);
            EXPECT_DOUBLE_EQ(meter.rate, s.rate);
        }
    }

    // After restart the next sample is a fresh first sample, so the 600 s gap is never divided
    // into. Only the following second gives a rate: (602000 − 600000) / 1 s = 2000.
    RateMeter back;
    back.sample(0, t0);
    back.sample(1000, t0 + 1s);
    back.restart();
    back.sample(600'000, t0 + 601s);
    EXPECT_EQ(back.rate, 0) << "a restarted meter has no rate until its second sample";
    back.sample(602'000, t0 + 602s);
    EXPECT_DOUBLE_EQ(back.rate, 2000) << "the absence is not averaged in";
}

// In these tables kind 6 carries a state word and kind 0 a text. At most one state is kept:
// choosing another replaces it in place, and choosing the kept one removes it. A text already kept
// is not added twice, and a new text is appended at the end.
TEST(TransfersRules, AChoiceTogglesTheKeptFiltersAndTheArgumentsFollow)
{
    struct Case {
        const char* name;
        TransferFilters before;
        TransferFilter chosen;
        TransferFilters after;
    };
    const std::vector<Case> cases = {
        {"a state is kept", {}, {6, "waiting"}, {{6, "waiting"}}},
        {"another state replaces it", {{0, "x"}, {6, "waiting"}}, {6, "failed"}, {{0, "x"}, {6, "failed"}}},
        {"the kept state chosen again goes", {{6, "failed"}}, {6, "failed"}, {}},
        {"a text kept twice stays one", {{0, "abc"}}, {0, "abc"}, {{0, "abc"}}},
        {"a new text goes at the end", {{6, "stopped"}}, {0, "abc"}, {{6, "stopped"}, {0, "abc"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferFilters filters = c.before;
        toggleTransferFilter(filters, c.chosen.kind, c.chosen.value);
        EXPECT_EQ(filters, c.after);
    }

    struct Args {
        const char* name;
        TransferFilters filters;
        std::string typed;
        int sort;
        std::vector<std::string> arguments;
    };
    // The arguments are the sort word, then the kept states, then the texts, each list written as
    // a quoted JSON-style array. Sorts 0 to 3 map to latest, oldest, largest and state, and any
    // other number reads as latest. Lower-casing touches only ASCII, so "IMG_Ä" becomes "img_Ä".
    // The typed "CR3" follows the kept texts as "cr3".
    const std::vector<Args> args = {
        {"nothing kept, latest first", {}, "", 0, {"latest", "[]", "[]"}},
        {"oldest", {}, "", 1, {"oldest", "[]", "[]"}},
        {"largest", {}, "", 2, {"largest", "[]", "[]"}},
        {"by state", {}, "", 3, {"state", "[]", "[]"}},
        {"an unknown sort reads as latest", {}, "", 9, {"latest", "[]", "[]"}},
        {"texts lower-cased, ASCII only, the typed one last",
         {{0, "IMG_Ä"}, {6, "failed"}},
         "CR3",
         0,
         {"latest", "[\"failed\"]", "[\"img_Ä\",\"cr3\"]"}},
    };
    for (const Args& a : args) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(transferPageArguments(a.filters, a.typed, a.sort), a.arguments);
    }
    // Each filter becomes "kind:value" ended by a 0x1f separator. The literal is split in two
    // because "\x1f6" would be read as a single hex escape that swallows the 6.
    EXPECT_EQ(transferFilterKey({{0, "a"}, {6, "waiting"}}), "0:a\x1f"
                                                             "6:waiting\x1f");
}

// Unfiltered, the line counts the total, with "photo" singular at 1. Filtered, it reads "matches
// of total", and the singular follows the total, as in "0 of 1 photo". When fewer rows came back
// than match, it reads "the first rows of matches".
TEST(TransfersRules, TheCountLineAndThePagesWithoutRows)
{
    struct Case {
        const char* name;
        size_t rows;
        int64_t matches;
        uint64_t total;
        bool filtered;
        QString line;
    };
    const std::vector<Case> cases = {
        {"one photo", 1, 1, 1, false, "1 photo"},
        {"many photos", 1200, 1200, 1200, false, "1,200 photos"},
        {"filtered", 2, 2, 1500, true, "2 of 1,500 photos"},
        {"filtered out of one", 0, 0, 1, true, "0 of 1 photo"},
        {"fewer rows came back than match", 500, 10000, 12000, true, "the first 500 of 10,000 photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transferCountText(c.rows, c.matches, c.total, c.filtered), c.line);
    }

    // With no kept filters the message quotes the typed text. With any kept filter it asks for one
    // to be taken off instead.
    EXPECT_EQ(transferNoMatchText({}, "abc"), QString::fromUtf8("No photos match “abc”."));
    EXPECT_EQ(transferNoMatchText({{6, "failed"}}, "abc"),
              QString::fromUtf8("No photos match all of these — take a filter off above."));

    // The retention days choose the second sentence: 0 means kept until the history is cleared, 1
    // takes "day", and larger numbers take "days".
    const QString lead = "A photo appears here when one of its files arrives on this computer or is sent from it. ";
    EXPECT_EQ(transferEmptyText(0), lead + "It stays until the history is cleared.");
    EXPECT_EQ(transferEmptyText(1), lead + "It stays for 1 day afterwards; Settings changes that.");
    EXPECT_EQ(transferEmptyText(30), lead + "It stays for 30 days afterwards; Settings changes that.");
}

// The table ties column 1 to sorts 0 and 1, marked ▼ and ▲. A tap flips between them, but from any
// other sort it goes to 0. Column 4 taps to sort 2 and column 6 to sort 3. Column 2 gives tapSort
// −1, meaning it does not sort. A mark shows only on the column of the current sort.
TEST(TransfersRules, TheColumnHeadersSortAndMarkTheSortedOne)
{
    struct Case {
        const char* name;
        int column, sort;
        QString title;
        int tap;
    };
    const std::vector<Case> cases = {
        {"latest marks last activity down", 1, 0, QString::fromUtf8("Last activity ▼"), 1},
        {"oldest marks it up and taps back to latest", 1, 1, QString::fromUtf8("Last activity ▲"), 0},
        {"from largest, last activity goes to latest, not oldest", 1, 2, "Last activity", 0},
        {"size sorts largest first", 4, 2, QString::fromUtf8("Size ▼"), 2},
        {"state sorts by state", 6, 3, QString::fromUtf8("State ▲"), 3},
        {"state unmarked under another sort", 6, 0, "State", 3},
        {"the file does not sort", 2, 0, "File", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferColumnHeader h = transferColumnHeader(c.column, c.sort);
        EXPECT_EQ(h.title, c.title);
        EXPECT_EQ(h.tapSort, c.tap);
    }
}

// A retry is offered only for failed and stopped downloads. Stop is offered for queued, waiting
// and downloading rows. Uploads and finished rows get no button.
TEST(TransfersRules, ARowsTextsAndButton)
{
    struct Case {
        const char* name;
        std::string state, direction;
        TransferRowAction action;
        QString tip;
    };
    const std::vector<Case> cases = {
        {"a failed download is retried, with its reason", "failed", "down", TransferRowAction::Retry, "Disk full"},
        {"a failed upload has no button", "failed", "up", TransferRowAction::None, "Disk full"},
        {"a stopped download is retried", "stopped", "down", TransferRowAction::Retry,
         "Stopped on this computer. Retry asks for it again."},
        {"a queued one is stopped", "queued", "down", TransferRowAction::Stop,
         "Wanted here, behind the downloads ahead of it"},
        {"a waiting one is stopped", "waiting", "down", TransferRowAction::Stop,
         "No device holding this photo has answered yet"},
        {"a download is stopped", "downloading", "down", TransferRowAction::Stop, ""},
        {"an upload has no button", "uploading", "up", TransferRowAction::None, ""},
        {"not uploaded explains itself", "not uploaded", "up", TransferRowAction::None,
         "Its details have still to reach the server"},
        {"finished has no button", "", "down", TransferRowAction::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transferRowAction(c.state, c.direction), c.action);
        // Tips are checked only for states that transferMoving rejects. A failed row passes its
        // reason, "Disk full", which comes back unchanged as the tip.
        if (!transferMoving(c.state)) {
            EXPECT_EQ(transferStateTip(c.state, c.state == "failed" ? "Disk full" : ""), c.tip);
        }
    }

    // When either side is 0 the dimensions show a dash; otherwise they show width×height.
    TransferPageRow row;
    row.width = 6000;
    row.height = 0;
    EXPECT_EQ(transferDimensions(row), QString::fromUtf8("—")) << "an unknown side shows a dash";
    row.height = 4000;
    EXPECT_EQ(transferDimensions(row), QString::fromUtf8("6000×4000"));
    // The shown name is the camera name when there is one, otherwise the file name from the path.
    // The tip adds a "Stored as" line only when the stored file name differs from the camera name.
    // With no path at all, the camera name is used for both.
    const struct {
        const char* fault;
        std::string path, cameraName;
        QString shown, tip;
    } names[] = {
        {"the stored name shown instead of the camera's", "/photos/CAM_1/QN_000012-9f3c.cr3", "IMG_0001.CR3",
         "IMG_0001.CR3", "IMG_0001.CR3\nStored as QN_000012-9f3c.cr3"},
        {"a file left in place named twice", "/home/me/shoot/IMG_2.JPG", "IMG_2.JPG", "IMG_2.JPG", "IMG_2.JPG"},
        {"no camera name leaves the row blank", "/photos/QN_000013-1a2b.jpg", "", "QN_000013-1a2b.jpg",
         "QN_000013-1a2b.jpg"},
        {"a photo not on this computer loses its name", "", "camera.cr3", "camera.cr3", "camera.cr3"},
    };
    for (const auto& n : names) {
        row.path = n.path;
        row.originalName = n.cameraName;
        EXPECT_EQ(transferFileName(row), n.shown) << n.fault;
        EXPECT_EQ(transferFileTip(row), n.tip) << n.fault;
    }
    // One of three is 33.3%, shown as "33%". A total of 0 gives an empty string instead of a
    // division.
    EXPECT_EQ(transferPercent(1, 3), "33%");
    EXPECT_EQ(transferPercent(5, 0), "") << "no size, no percentage";
}

// Going by the table, indices 0 and 3 name the thumbnail, 1 and 4 the display, and 2 and 5 the
// original. The arrow follows the direction. Failed uses the critical brush. Stopped, queued and
// waiting use the tertiary brush. Done, active and any unknown word use the primary brush. Only
// "active" is strong.
TEST(TransfersRules, APillSaysWhichFileMovesWhereAndHowFar)
{
    struct Case {
        const char* name;
        bool up;
        size_t index;
        std::string state;
        QString text, brush, tip;
        bool strong;
    };
    const std::vector<Case> cases = {
        {"a thumbnail brought down", false, 0, "done", QString::fromUtf8("↓ thumbnail"), "TextFillColorPrimaryBrush",
         "The thumbnail was brought to this computer", false},
        {"a viewing copy coming down, bold", false, 1, "active", QString::fromUtf8("↓ display"),
         "TextFillColorPrimaryBrush", "The display is being brought to this computer", true},
        {"an original that failed", false, 2, "failed", QString::fromUtf8("↓ original"), "SystemFillColorCriticalBrush",
         "The original could not be brought to this computer", false},
        {"an original stopped", false, 5, "stopped", QString::fromUtf8("↓ original"), "TextFillColorTertiaryBrush",
         "The original was stopped", false},
        {"a thumbnail queued to go up", true, 3, "queued", QString::fromUtf8("↑ thumbnail"),
         "TextFillColorTertiaryBrush", "The thumbnail is still to be sent from this computer", false},
        {"a waiting original", false, 2, "waiting", QString::fromUtf8("↓ original"), "TextFillColorTertiaryBrush",
         "The original is still to be brought to this computer", false},
        {"any other word is still to come", true, 4, "later", QString::fromUtf8("↑ display"),
         "TextFillColorPrimaryBrush", "The display is still to be sent from this computer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferPillLook look = transferPill(c.up, transferKindWord(c.index), c.state);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.brushKey, c.brush);
        EXPECT_EQ(look.tip, c.tip);
        EXPECT_EQ(look.strong, c.strong);
    }
}

// The list copy leaves out bytesDone, triedAt and attempts, so a progress tick compares equal and
// the list row is kept. A change of state makes the copies differ.
TEST(TransfersRules, AProgressTickLeavesTheListCopyAlone)
{
    TransferPageRow a;
    a.id = "p";
    a.state = "downloading";
    a.bytesDone = 10;
    a.bytesTotal = 100;
    a.triedAt = "5";
    TransferPageRow b = a;
    b.bytesDone = 90;
    b.triedAt = "6";
    b.attempts = "2";
    EXPECT_EQ(transferListCopy(a), transferListCopy(b));
    b.state = "failed";
    EXPECT_NE(transferListCopy(a), transferListCopy(b)) << "a new state is a new row";
}

} // namespace
