// The updater: joins the Updates card to the check, the download and the install helper. The
// check runs at the start of an installed copy and every 24 hours after; the check and the
// download block, so each runs on a thread of its own and hands its result back through the
// dispatcher. The object and the model it drives belong to the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/thread_owner.h"
#include "shell/background_work.h"
#include "shell/install_record.h"
#include "shell/update_model.h"
#include "shell/update_package.h"

namespace zq::ui {
class Dispatcher;
class Timer;
} // namespace zq::ui

namespace quorin {

inline constexpr std::chrono::milliseconds UPDATE_CHECK_INTERVAL = std::chrono::hours(24);

// What the updater does to the world. The first four block and run off the UI thread; launch and
// quit run on it.
struct UpdaterSeams {
    // `abort` is set when the program closes.
    std::function<ReleaseCheck(const std::shared_ptr<std::atomic<bool>>& abort)> check;
    // The release's package is already here and passes both checks; one that fails is deleted.
    std::function<bool(const ReleaseRecord&)> downloaded;
    std::function<bool(const ReleaseRecord&, const std::function<void(uint64_t)>& progress,
                       const std::shared_ptr<std::atomic<bool>>& cancel, std::string& error)>
        download;
    // The downloaded package's digest and signature; a package that fails is deleted.
    std::function<bool(const ReleaseRecord&, std::string& error)> verify;
    // Starts the install helper for the downloaded package.
    std::function<bool(const ReleaseRecord&, std::string& error)> launch;
    // Ends the program so that the helper can replace it.
    std::function<void()> quit;
    // Seconds since 1970.
    std::function<int64_t()> now;
    // Clears what earlier versions left: run once at start.
    std::function<void()> tidy;
};

// Where an installed copy's updates come from and go to.
struct UpdatePlaces {
    UpdateNet net;
    VersionParts running;
    bool developmentBuild = false;
    std::filesystem::path folder;     // the updates folder; empty: no download
    std::filesystem::path root;       // holds versions/ and "current"; empty: no install
    std::filesystem::path executable; // started as the helper
    std::span<const Ed25519PublicKey> keys = releaseSigningKeys();
};

// The places of this program: the release address, the data folder, the install record's root.
UpdatePlaces systemUpdatePlaces(InstallKind kind);
// The seams over real places; quit is left to the caller.
UpdaterSeams updaterSeams(const UpdatePlaces& places);

// Removes the version folders below the running version that "current" does not name; folders of
// newer versions, unfinished ones (".new") and anything not named as a version stay.
void tidyVersions(const std::filesystem::path& root, VersionParts running);

// What the updater tells the window; all on the UI thread.
struct UpdaterHooks {
    // The model changed: repaint the card and the Settings button's badge.
    std::function<void()> changed;
    // The running download's byte counts, at most five times a second.
    std::function<void(uint64_t received, uint64_t total)> progress;
    // The download is complete and its checks begin.
    std::function<void()> verifying;
};

class Updater {
public:
    Updater(UpdateModel& model, zq::ui::Dispatcher& dispatcher, UpdaterSeams seams, UpdaterHooks hooks);
    // Cancels a running download and waits for the threads; their results are dropped.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // An installed copy's start: tidy, post the first check, and check every 24 hours after.
    void start();
    void check();
    void download();
    void cancel();
    void restart();
    void act(UpdateAction action);

    bool busy() const { return m_work.busy(); }

private:
    zq::ThreadOwner m_owner;
    UpdateModel& m_model;
    zq::ui::Dispatcher& m_dispatcher;
    UpdaterSeams m_seams;
    UpdaterHooks m_hooks;
    std::unique_ptr<zq::ui::Timer> m_timer;
    std::shared_ptr<std::atomic<bool>> m_abort = std::make_shared<std::atomic<bool>>(false);
    // Cleared by the destructor; posted items check it on the UI thread.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    // Last: destroyed first, so that its threads end before the rest goes.
    BackgroundWork m_work;
};

} // namespace quorin
