// The Account page's words and key, worked out from rows: the header's status, the device table's
// cells, the sync level, the holdings and when the page must be built again.
#include <gtest/gtest.h>

#include "pages/account_rules.h"
#include "ui/text_formats.h"

namespace {

using quorin::AccountDeviceRow;
using quorin::AccountView;

// Times are in microseconds: MINUTE is 60,000,000, so NOW - 90 * MINUTE is an hour and a half
// earlier.
constexpr int64_t NOW = 1'700'000'000'000'000;
constexpr int64_t MINUTE = 60'000'000;

// A device paired 90 minutes before NOW and last seen 5 minutes before it, with the given name,
// live state and id.
AccountDeviceRow device(std::string name, bool live, std::string id = "dev-x")
{
    AccountDeviceRow row;
    row.name = std::move(name);
    row.platform = "linux";
    row.live = live;
    row.deviceId = std::move(id);
    row.pairedAt = NOW - 90 * MINUTE;
    row.lastSeenAt = NOW - 5 * MINUTE;
    return row;
}

TEST(AccountRules, HeaderStatusByState)
{
    const AccountView out;
    // Every view below differs from this one in one or two fields; the letter picks the server
    // named in the text: P none, S "on staging", D "on the dev server".
    const AccountView paired{true, "anna@example.test", "P", "dev-1", "on"};
    AccountView staging = paired;
    staging.letter = "S";
    AccountView devServer = paired;
    devServer.letter = "D";
    AccountView noEmail = staging;
    noEmail.email.clear();
    AccountView unauthorized = paired;
    unauthorized.syncState = "unauthorized";
    AccountView other = paired;
    other.syncState = "other_account";
    // Signed out with an unauthorized sync state: signing out wins and the plain not-paired text
    // shows.
    AccountView outButUnauthorized = out;
    outButUnauthorized.syncState = "unauthorized";
    AccountView unreachable = staging;
    unreachable.reachable = false;
    AccountView unauthorizedUnreachable = unauthorized;
    unauthorizedUnreachable.reachable = false;

    const std::vector<AccountDeviceRow> none;
    const std::vector<AccountDeviceRow> oneLive{device("a", true)};
    const std::vector<AccountDeviceRow> oneOfTwo{device("a", true), device("b", false)};
    const char* caution = "SystemFillColorCautionBrush";
    const char* success = "SystemFillColorSuccessBrush";
    struct Row {
        const char* name;
        AccountView view;
        std::vector<AccountDeviceRow> devices;
        QString text;
        std::string dot;
    };
    // Not syncing and not paired use the caution dot; paired counts "1 of 1 device" singular and
    // "1 of 2 devices" plural; an unreachable server replaces the count and turns the dot to
    // caution, and an unauthorized state wins over it.
    const Row rows[] = {
        {"signed out", out, none, "Not paired — photos taken here stay on this computer", caution},
        {"signed out, a stale word of the library", outButUnauthorized, none,
         "Not paired — photos taken here stay on this computer", caution},
        {"unauthorized", unauthorized, oneLive,
         "Not syncing — the server no longer accepts this computer. Pair it again.", caution},
        {"another account's library", other, oneLive, "Not syncing — this library belongs to another account", caution},
        {"production, no devices said", paired, none,
         "Paired as anna@example.test · the server has not said which devices are connected", success},
        {"staging, one device live", staging, oneLive,
         "Paired as anna@example.test on staging · 1 of 1 device connected", success},
        {"dev server, one of two", devServer, oneOfTwo,
         "Paired as anna@example.test on the dev server · 1 of 2 devices connected", success},
        {"no e-mail: the note follows Paired", noEmail, oneLive, "Paired on staging · 1 of 1 device connected",
         success},
        {"the server does not answer: no device count from a stale list", unreachable, oneLive,
         "Paired as anna@example.test on staging · the server cannot be reached", caution},
        {"a refused token says more than an outage", unauthorizedUnreachable, oneLive,
         "Not syncing — the server no longer accepts this computer. Pair it again.", caution},
    };
    for (const Row& row : rows) {
        const quorin::AccountHeader header = quorin::accountHeader(row.view, row.devices);
        EXPECT_EQ(header.text, row.text) << row.name;
        EXPECT_EQ(header.dotBrush, row.dot) << row.name;
    }
    // The short summary puts the connected count first and is empty when there are no devices.
    EXPECT_EQ(quorin::devicesSummary(oneOfTwo), "1 connected of 2");
    EXPECT_EQ(quorin::devicesSummary(none), "");
}

TEST(AccountRules, DeviceTableCells)
{
    // A device that reports cameras but lists none shows "none"; one that does not report, or
    // reports while offline, shows "—".
    AccountDeviceRow reportsNone = device("Studio", true);
    reportsNone.reportsCameras = true;
    AccountDeviceRow reportsOne = reportsNone;
    reportsOne.cameras = "Canon EOS R5";
    AccountDeviceRow offlineReporting = reportsOne;
    offlineReporting.live = false;
    // Laptop holds 1 original of 2,000,000 bytes and 3 display copies: the cell names the original
    // only and the tooltip adds the copies.
    AccountDeviceRow both = device("Laptop", false);
    both.originals = 1;
    both.originalBytes = 2'000'000;
    both.displays = 3;
    AccountDeviceRow displays = device("Tablet", false);
    displays.displays = 1;
    // Both times zero: paired shows "—", last seen "never" and the status "never started".
    AccountDeviceRow neverSeen = device("Phone", false);
    neverSeen.lastSeenAt = 0;
    neverSeen.pairedAt = 0;
    // Markup in a name must come back unchanged as plain text.
    AccountDeviceRow markup = device("<b>Anna</b> & co", true);

    const QString originalPart = "1 original · " + zq::ui::byteSize(2'000'000);
    struct Row {
        const char* name;
        AccountDeviceRow row;
        std::string thisDevice;
        QString nameCell, cameras, holds, holdsTip, paired, lastSeen;
    };
    const QString fiveAgo = zq::ui::relativeTimeCoarse(NOW - 5 * MINUTE, NOW);
    const QString pairedAgo = zq::ui::relativeTimeCoarse(NOW - 90 * MINUTE, NOW);
    // Last seen 5 minutes ago reads "now" for a live device and as the coarse age for an offline
    // one; the "(this computer)" mark, after two spaces, needs a non-empty id equal to the
    // device's.
    const Row rows[] = {
        {"this computer gets its mark", reportsNone, "dev-x", "Studio  (this computer)", "none", "nothing yet", "",
         pairedAgo, "now"},
        {"no id of this computer: no mark", reportsNone, "", "Studio", "none", "nothing yet", "", pairedAgo, "now"},
        {"another id: no mark", reportsOne, "dev-y", "Studio", "Canon EOS R5", "nothing yet", "", pairedAgo, "now"},
        {"offline: cameras not told", offlineReporting, "", "Studio", "—", "nothing yet", "", pairedAgo, fiveAgo},
        {"live, not reporting", device("Mac", true), "", "Mac", "—", "nothing yet", "", pairedAgo, "now"},
        {"originals and viewing copies", both, "", "Laptop", "—", originalPart, originalPart + ", 3 display copies",
         pairedAgo, fiveAgo},
        {"one viewing copy", displays, "", "Tablet", "—", "1 display copy", "", pairedAgo, fiveAgo},
        {"never seen, pairing time unknown", neverSeen, "", "Phone", "—", "nothing yet", "", "—", "never"},
        {"markup in a name stays text", markup, "", "<b>Anna</b> & co", "—", "nothing yet", "", pairedAgo, "now"},
    };
    for (const Row& row : rows) {
        const quorin::DeviceCells cells = quorin::deviceCells(row.row, row.thisDevice, NOW);
        EXPECT_EQ(cells.name, row.nameCell) << row.name;
        EXPECT_EQ(cells.cameras, row.cameras) << row.name;
        EXPECT_EQ(cells.holds, row.holds) << row.name;
        EXPECT_EQ(cells.holdsTip, row.holdsTip) << row.name;
        EXPECT_EQ(cells.paired, row.paired) << row.name;
        EXPECT_EQ(cells.lastSeen, row.lastSeen) << row.name;
    }
    // The cameras cell is primary only when a camera is named, and the holdings cell only when
    // something is held.
    EXPECT_EQ(quorin::deviceCells(neverSeen, "", NOW).status, "never started");
    EXPECT_EQ(std::string(quorin::deviceCells(reportsOne, "", NOW).camerasBrush), "TextFillColorPrimaryBrush");
    EXPECT_EQ(std::string(quorin::deviceCells(reportsNone, "", NOW).camerasBrush), "TextFillColorSecondaryBrush");
    EXPECT_EQ(std::string(quorin::deviceCells(both, "", NOW).holdsBrush), "TextFillColorPrimaryBrush");
    EXPECT_EQ(std::string(quorin::deviceCells(neverSeen, "", NOW).holdsBrush), "TextFillColorSecondaryBrush");
}

TEST(AccountRules, SyncLevelAndHoldings)
{
    struct Row {
        const char* name;
        std::vector<quorin::DeviceSettingsRow> settings;
        int level;
    };
    // An absent row, an unknown key or an empty key falls back to level 2, which is Thumbnails;
    // "originals" is 4 and "ingest" 0.
    const Row rows[] = {
        {"no settings row", {}, 2},         {"a key not in the table", {{"everything", 7, ""}}, 2},
        {"empty key", {{"", 7, ""}}, 2},    {"originals", {{"originals", 7, ""}}, 4},
        {"ingest", {{"ingest", 7, ""}}, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::currentSyncLevel(row.settings), row.level) << row.name;
    EXPECT_EQ(quorin::syncLevels()[2].shortLabel, "Thumbnails");

    // Column 0 asks for the count of a kind and column 1 for its bytes; a kind not listed gives 0.
    const std::vector<quorin::LibraryHoldingRow> holdings{{"original", 3, 3000}, {"original-display", 5, 700}};
    EXPECT_EQ(quorin::fileKindCount(holdings, "original", 0), 3);
    EXPECT_EQ(quorin::fileKindCount(holdings, "original", 1), 3000);
    EXPECT_EQ(quorin::fileKindCount(holdings, "original-display", 1), 700);
    EXPECT_EQ(quorin::fileKindCount(holdings, "original-thumbnail", 0), 0);
}

TEST(AccountRules, KeyChangesWhenAShownWordDoes)
{
    const AccountView view{true, "anna@example.test", "S", "dev-1", "on"};
    // Device rows carry the name at column 0; totals carry a count still to arrive at column 8 and
    // the newest transfer time at column 9.
    const zq::QueryRows devices{{"Studio", "linux", "0", "0", "", "dev-1", std::to_string(NOW - 90 * MINUTE),
                                 std::to_string(NOW - 5 * MINUTE), "0", "0", "0"}};
    const zq::QueryRows totals{{"12", "0", "0", "0", "0", "0", "0", "0", "2", std::to_string(NOW)}};
    const zq::QueryRows holdings{{"original", "3", "3000"}};
    // The key every row below is compared with: a different key means the page is built again.
    const std::string base = quorin::accountPageKey(view, "thumbnails", "", devices, totals, holdings, NOW);

    zq::QueryRows renamed = devices;
    renamed[0][0] = "Studio 2";
    zq::QueryRows lastTransfer = totals;
    lastTransfer[0][9] = std::to_string(NOW + MINUTE);
    zq::QueryRows arriving = totals;
    arriving[0][8] = "1";
    zq::QueryRows held = holdings;
    held[0][2] = "3001";
    AccountView unauthorized = view;
    unauthorized.syncState = "unauthorized";
    AccountView signedOut = view;
    signedOut.signedIn = false;
    struct Row {
        const char* name;
        std::string key;
        bool rebuilds;
    };
    // One second later, or a moved newest transfer, leaves the key alone; 300 minutes later the
    // last seen of 5 minutes ago is 305 minutes old, its coarse text changes and so does the key.
    const Row rows[] = {
        {"same rows a second later",
         quorin::accountPageKey(view, "thumbnails", "", devices, totals, holdings, NOW + 1'000'000), false},
        {"only the newest transfer time moved",
         quorin::accountPageKey(view, "thumbnails", "", devices, lastTransfer, holdings, NOW), false},
        {"hours later the ages read differently",
         quorin::accountPageKey(view, "thumbnails", "", devices, totals, holdings, NOW + 300 * MINUTE), true},
        {"a device renamed", quorin::accountPageKey(view, "thumbnails", "", renamed, totals, holdings, NOW), true},
        {"a photo still to arrive", quorin::accountPageKey(view, "thumbnails", "", devices, arriving, holdings, NOW),
         true},
        {"bytes held", quorin::accountPageKey(view, "thumbnails", "", devices, totals, held, NOW), true},
        {"another level", quorin::accountPageKey(view, "originals", "", devices, totals, holdings, NOW), true},
        {"a camera plugged in", quorin::accountPageKey(view, "thumbnails", "cam-1", devices, totals, holdings, NOW),
         true},
        {"the server stopped accepting",
         quorin::accountPageKey(unauthorized, "thumbnails", "", devices, totals, holdings, NOW), true},
        {"signed out", quorin::accountPageKey(signedOut, "thumbnails", "", devices, totals, holdings, NOW), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.key != base, row.rebuilds) << row.name;
}

} // namespace
