// The Account page's texts and key (pure).
#include "pages/account_rules.h"

#include "ui/text_formats.h"

namespace quorin {
namespace {

// The unit separator closes every field of the key, so neighbouring values cannot run together:
// "ab" then "c" and "a" then "bc" give different keys.
constexpr char FIELD = '\x1f';

// Appends the value and then the separator, so an empty value still adds one field and the fields
// after it stay in their places.
void field(std::string& key, const std::string& value)
{
    key += value;
    key += FIELD;
}

void field(std::string& key, const QString& value)
{
    field(key, value.toStdString());
}

// A short row gives an empty string for a missing column instead of reading past its end, so each
// listed index still adds exactly one field.
std::string column(const zq::QueryRow& row, size_t index)
{
    return index < row.size() ? row[index] : std::string();
}

} // namespace

// Built once, on the first call; an entry's index is its level number, so currentSyncLevel returns
// these indexes and DEFAULT_SYNC_LEVEL, 2, is "thumbnails".
const std::array<SyncLevelText, 5>& syncLevels()
{
    static const std::array<SyncLevelText, 5> levels{{
        {"ingest", "Only what I capture here", "A capture station that feeds the account.", "Its own captures"},
        {"library", "Every photo's details", "The whole library is listed, with no pictures to look at.",
         "Details only"},
        {"thumbnails", "Details and thumbnails", "The whole library is listed, each photo with its thumbnail.",
         "Thumbnails"},
        {"display", "Details, thumbnails and viewing copies",
         "Every photo opens as a good-looking preview, without the original.", "Viewing copies"},
        {"originals", "Everything, with the original files",
         "Every photo is here in full - and it takes the most disk.", "Originals"},
    }};
    return levels;
}

// Only the first row is looked at, matched by key: "display" gives 3, while an unknown word or an
// empty list falls back to 2.
int currentSyncLevel(const std::vector<DeviceSettingsRow>& rows)
{
    if (rows.empty())
        return DEFAULT_SYNC_LEVEL;
    const std::array<SyncLevelText, 5>& levels = syncLevels();
    for (size_t i = 0; i < levels.size(); ++i) {
        if (rows.front().syncLevel == levels[i].key)
            return int(i);
    }
    return DEFAULT_SYNC_LEVEL;
}

QString serverNote(const std::string& letter)
{
    if (letter == "S")
        return QStringLiteral(" on staging");
    if (letter == "D")
        return QStringLiteral(" on the dev server");
    return {};
}

AccountHeader accountHeader(const AccountView& view, const std::vector<AccountDeviceRow>& devices)
{
    // Not signed in is tested first; the unauthorized and other-account cases only hold when
    // signed in, so they come next, before any success text is built.
    if (!view.signedIn)
        return {QStringLiteral("Not paired — photos taken here stay on this computer"), "SystemFillColorCautionBrush"};
    if (view.unauthorized())
        return {QStringLiteral("Not syncing — the server no longer accepts this computer. Pair it again."),
                "SystemFillColorCautionBrush"};
    if (view.otherAccount())
        return {QStringLiteral("Not syncing — this library belongs to another account"), "SystemFillColorCautionBrush"};
    QString text = QStringLiteral("Paired");
    if (!view.email.empty())
        text += " as " + QString::fromStdString(view.email);
    text += serverNote(view.letter);
    // The device list is the one the server gave before it went quiet.
    if (!view.reachable)
        return {text + QStringLiteral(" · the server cannot be reached"), "SystemFillColorCautionBrush"};
    if (devices.empty()) {
        text += QStringLiteral(" · the server has not said which devices are connected");
    } else {
        // Example: three devices, two of them live, give " · 2 of 3 devices connected"; a single
        // device uses "device connected".
        size_t live = 0;
        for (const AccountDeviceRow& row : devices)
            live += row.live ? 1 : 0;
        text +=
            QStringLiteral(" · %1 of %2 %3")
                .arg(live)
                .arg(devices.size())
                .arg(devices.size() == 1 ? QStringLiteral("device connected") : QStringLiteral("devices connected"));
    }
    return {text, "SystemFillColorSuccessBrush"};
}

// Only the first row of the kind counts; index 0 gives its files, and any other index gives its
// bytes.
int64_t fileKindCount(const std::vector<LibraryHoldingRow>& holdings, const std::string& kind, int index)
{
    for (const LibraryHoldingRow& row : holdings) {
        if (row.kind == kind)
            return index == 0 ? row.files : row.bytes;
    }
    return 0;
}

DeviceCells deviceCells(const AccountDeviceRow& row, const std::string& thisDeviceId, int64_t nowMicros)
{
    using zq::ui::byteSize;
    using zq::ui::withThousands;
    DeviceCells cells;
    cells.live = row.live;
    cells.status = zq::ui::connectionWords(row.live, row.lastSeenAt, nowMicros);
    cells.name = QString::fromStdString(row.name);
    // An empty id matches nothing, so a row whose own id is empty is never marked as this
    // computer.
    if (!thisDeviceId.empty() && thisDeviceId == row.deviceId)
        cells.name += QStringLiteral("  (this computer)");
    cells.platform = QString::fromStdString(row.platform);
    // A dash when the device is offline or does not report cameras; "none" only when it is live,
    // reports, and lists none.
    if (!row.live || !row.reportsCameras)
        cells.cameras = QStringLiteral("—");
    else
        cells.cameras = row.cameras.empty() ? QStringLiteral("none") : QString::fromStdString(row.cameras);
    cells.camerasBrush = row.live && row.reportsCameras && !row.cameras.empty() ? "TextFillColorPrimaryBrush"
                                                                                : "TextFillColorSecondaryBrush";
    // Example: 1 original gives "1 original · " followed by the byte size; with more,
    // withThousands(count) and then " originals · ".
    const QString originals = row.originals > 0 ? withThousands(uint64_t(row.originals)) +
                                                      (row.originals == 1 ? QStringLiteral(" original · ")
                                                                          : QStringLiteral(" originals · ")) +
                                                      byteSize(row.originalBytes)
                                                : QString();
    const QString displays =
        row.displays > 0 ? withThousands(uint64_t(row.displays)) +
                               (row.displays == 1 ? QStringLiteral(" display copy") : QStringLiteral(" display copies"))
                         : QString();
    // With both kinds, the cell shows the originals and the tooltip both; with displays alone
    // there is no tooltip; with neither, "nothing yet" in the secondary brush.
    if (!originals.isEmpty()) {
        cells.holds = originals;
        if (!displays.isEmpty())
            cells.holdsTip = originals + ", " + displays;
    } else if (!displays.isEmpty()) {
        cells.holds = displays;
    } else {
        cells.holds = QStringLiteral("nothing yet");
    }
    cells.holdsBrush =
        originals.isEmpty() && displays.isEmpty() ? "TextFillColorSecondaryBrush" : "TextFillColorPrimaryBrush";
    // A pairedAt of 0 or below shows a dash instead of a time.
    cells.paired = row.pairedAt < 1 ? QStringLiteral("—") : zq::ui::relativeTimeCoarse(row.pairedAt, nowMicros);
    // Live wins over any lastSeenAt; otherwise a zero time reads "never".
    if (row.live)
        cells.lastSeen = QStringLiteral("now");
    else if (row.lastSeenAt != 0)
        cells.lastSeen = zq::ui::relativeTimeCoarse(row.lastSeenAt, nowMicros);
    else
        cells.lastSeen = QStringLiteral("never");
    return cells;
}

// The same live count as the header, worded shorter: two of three live gives "2 connected of 3".
QString devicesSummary(const std::vector<AccountDeviceRow>& devices)
{
    if (devices.empty())
        return {};
    size_t live = 0;
    for (const AccountDeviceRow& row : devices)
        live += row.live ? 1 : 0;
    return QStringLiteral("%1 connected of %2").arg(live).arg(devices.size());
}

std::string accountPageKey(const AccountView& view, const std::string& levelKey, const std::string& cameraId,
                           const zq::QueryRows& devices, const zq::QueryRows& totals, const zq::QueryRows& holdings,
                           int64_t nowMicros)
{
    // The first character tells signed in from signed out before any field follows.
    std::string key = view.signedIn ? "p" : "-";
    field(key, view.email);
    field(key, view.letter);
    field(key, view.syncState);
    field(key, levelKey);
    field(key, cameraId);
    // This computer's id marks its row in the table.
    field(key, view.deviceId);
    for (const zq::QueryRow& row : devices) {
        // Only these raw columns enter; the status and both times enter as the words shown at
        // nowMicros, so the key changes when those words change.
        for (size_t i : {0, 1, 2, 3, 4, 5, 8, 9, 10})
            field(key, column(row, i));
        const AccountDeviceRow device = AccountDeviceRow::from(row);
        field(key, zq::ui::connectionWords(device.live, device.lastSeenAt, nowMicros));
        field(key, zq::ui::relativeTimeCoarse(device.pairedAt, nowMicros));
        field(key, zq::ui::relativeTimeCoarse(device.lastSeenAt, nowMicros));
    }
    // Every totals column goes in except index 9.
    for (const zq::QueryRow& row : totals) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i != 9)
                field(key, row[i]);
        }
    }
    // Every holdings value goes in, in row order.
    for (const zq::QueryRow& row : holdings) {
        for (const std::string& value : row)
            field(key, value);
    }
    return key;
}

} // namespace quorin
