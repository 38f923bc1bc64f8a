// What the Account page shows, worked out from its rows without building anything: the sync
// levels, the header's status text and dot, the device table's cells, the holdings' counts and the
// page's rebuild key. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "db/library_queries.h"
#include "rows/query_rows.h"

namespace quorin {

struct SyncLevelText {
    const char* key;
    QString title, text, shortLabel;
};
const std::array<SyncLevelText, 5>& syncLevels();
inline constexpr int DEFAULT_SYNC_LEVEL = 2;
// The level whose key the first device_settings row names; the default without one.
int currentSyncLevel(const std::vector<DeviceSettingsRow>& rows);

// What the host says of the account, and the library's sync state word.
struct AccountView {
    bool signedIn = false;
    std::string email;
    std::string letter;
    std::string deviceId;
    std::string syncState;
    // The sync engine's last exchange with the server had an answer.
    bool reachable = true;

    bool unauthorized() const { return signedIn && syncState == "unauthorized"; }
    bool otherAccount() const { return signedIn && syncState == "other_account"; }
};

// " on staging" for S, " on the dev server" for D, nothing for any other letter.
QString serverNote(const std::string& letter);

struct AccountHeader {
    QString text;
    const char* dotBrush = "";
};
AccountHeader accountHeader(const AccountView& view, const std::vector<AccountDeviceRow>& devices);

// The count (index 0) or bytes (index 1) of the first holdings row of that kind; 0 without one.
int64_t fileKindCount(const std::vector<LibraryHoldingRow>& holdings, const std::string& kind, int index);

struct DeviceCells {
    bool live = false;
    QString status, name, platform, cameras, holds, holdsTip, paired, lastSeen;
    const char* camerasBrush = "";
    const char* holdsBrush = "";
};
DeviceCells deviceCells(const AccountDeviceRow& row, const std::string& thisDeviceId, int64_t nowMicros);
// live + " connected of " + devices; empty without devices.
QString devicesSummary(const std::vector<AccountDeviceRow>& devices);

// Everything the page shows, times as their words at `nowMicros`: equal keys, equal pages.
std::string accountPageKey(const AccountView& view, const std::string& levelKey, const std::string& cameraId,
                           const zq::QueryRows& devices, const zq::QueryRows& totals, const zq::QueryRows& holdings,
                           int64_t nowMicros);

} // namespace quorin
