// The updater's state as the update card shows it, and the card's content worked out from it:
// titles, details, the one button, progress and change notes. Plain data and pure functions; the
// window's updater owns the one model on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/install_record.h"
#include "shell/update_release.h"

namespace quorin {

enum class UpdateState {
    NotChecked = 0,
    NotInstalled = 1,
    Checking = 2,
    UpToDate = 3,
    Available = 4,
    Downloading = 5,
    Ready = 6,
    Failed = 7,
};

struct UpdateModel {
    UpdateState state = UpdateState::NotChecked;
    std::optional<ReleaseRecord> release;
    std::string text;                          // a failed check's line, or a download or install failure
    int64_t checkedAt = 0;                     // seconds since 1970 of the last good check
    std::shared_ptr<std::atomic<bool>> cancel; // the running download's; null when none

    // A release is known and the state offers it.
    bool updateAvailable() const;
};

inline constexpr const char* UPDATE_NOT_INSTALLED_TEXT =
    "This copy was not installed, so it does not check for updates. To install it for yourself, run "
    "./quorin --install in the folder it was unpacked into.";
inline constexpr const char* UPDATE_SYSTEM_INSTALL_TEXT =
    "Quorin is installed for everyone on this computer. Whoever manages it can install the update.";

// A check may start from every state but NotInstalled, Checking and Downloading; the state it
// left is returned so that a failed check can go back to it.
std::optional<UpdateState> startCheck(UpdateModel& model);
// `downloaded`: the release's package is already here and passed both checks.
void finishCheck(UpdateModel& model, UpdateState previous, const ReleaseCheck& check, bool downloaded, int64_t now);
// Only with a release, and not while downloading; the new cancel flag goes into the model.
bool startDownload(UpdateModel& model);
void finishDownload(UpdateModel& model, bool ok, bool cancelled, const std::string& message);

enum class UpdateAction { None, Check, Download, Cancel, Restart };

struct UpdateCard {
    std::string title;
    std::string detail;
    bool warning = false;
    std::string button;
    UpdateAction action = UpdateAction::None;
    bool accent = false;
    bool enabled = true;
    // The bar: shown in Downloading and Ready; maximum the release size (1 when unknown).
    bool bar = false;
    uint64_t barMaximum = 1;
    uint64_t barValue = 0;
    bool barIndeterminate = false;
    // The change notes: each group's heading (empty when there is one group) and its text.
    std::vector<std::pair<std::string, std::string>> notes;
};

struct UpdateCardFacts {
    std::string productVersion;
    std::string checkedAtText; // the local time of the last check as "HH:MM"
    InstallKind installKind = InstallKind::NotInstalled;
    bool elevated = false;
    int photosDownloading = 0; // photos still coming to this computer
    std::string sizeText;      // the release size in words
};

UpdateCard updateCard(const UpdateModel& model, const UpdateCardFacts& facts);

// "Downloading, 1.2 MB of 3.4 MB" is made by the painter with its own byte-size words.
inline constexpr const char* UPDATE_VERIFYING_TEXT = "Verifying…";

} // namespace quorin
