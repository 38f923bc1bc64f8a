// The updater between the Updates card and its machinery, with the check, the download and the
// helper's start replaced by stand-ins (no network): each action's states, its texts, what it
// starts, the first check and the 24-hour check of an installed copy, and the tidying of old
// versions.
#include <gtest/gtest.h>

#include <QTest>

#include <fstream>
#include <thread>

#include "shell/update_install.h"
#include "shell/updater.h"
#include "support/temp_dir.h"
#include "ui/dispatcher.h"

namespace {

namespace fs = std::filesystem;
using quorin::UpdateAction;
using quorin::UpdateState;

constexpr int64_t NOW = 1'800'000'000;

// Runs the Qt event loop until the condition holds, for at most 30 s. It returns false on timeout,
// so a stuck updater fails the expectation instead of hanging the test.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30'000);
}

// A valid 1.minor release whose versionText the rows expect as "1.minor.0" (minor 5 gives
// "1.5.0"). Its size of 1000 is the total the progress test expects.
quorin::ReleaseRecord release(int32_t minor)
{
    quorin::ReleaseRecord record;
    record.major = 1;
    record.minor = minor;
    record.url = "https://releases.example/quorin_1.tar";
    record.size = 1000;
    record.sha256 = std::string(64, 'a');
    record.valid = true;
    return record;
}

quorin::ReleaseCheck found(int32_t minor)
{
    quorin::ReleaseCheck check;
    check.ok = true;
    check.release = release(minor);
    return check;
}

// The check succeeded, but the release is left at its default. The table expects the updater to
// drop any release it knew, leaving none.
quorin::ReleaseCheck nothingNewer()
{
    quorin::ReleaseCheck check;
    check.ok = true;
    return check;
}

// ok stays at its default and only an error is set. The rows expect the card to show
// UPDATE_CHECK_FAILED_TEXT, not this error text.
quorin::ReleaseCheck failed()
{
    quorin::ReleaseCheck check;
    check.error = "no route to host";
    return check;
}

// What the stand-ins answer and what they were asked.
struct World {
    // By default every check offers 1.5, one minor above the 1.4 some rows start from.
    quorin::ReleaseCheck check = found(5);
    bool packageHere = false;
    bool downloads = true;
    std::string downloadError;
    bool waitForCancel = false; // the download runs until it is cancelled
    bool verifies = true;
    std::string verifyError;
    bool launches = true;
    std::string launchError;

    std::atomic<int> checks{0};
    std::atomic<int> downloadsRun{0};
    std::vector<std::string> launched;
    int quits = 0;
    int tidies = 0;
    int changes = 0;
    int verifyingPaints = 0;
    std::vector<std::pair<uint64_t, uint64_t>> progress;

    // The lambdas capture this, so the World must outlive the Updater built from them; each test
    // declares the World first.
    quorin::UpdaterSeams seams()
    {
        quorin::UpdaterSeams s;
        s.check = [this](const std::shared_ptr<std::atomic<bool>>&) {
            ++checks;
            return check;
        };
        s.downloaded = [this](const quorin::ReleaseRecord&) { return packageHere; };
        s.download = [this](const quorin::ReleaseRecord&, const std::function<void(uint64_t)>&,
                            const std::shared_ptr<std::atomic<bool>>& cancel, std::string& error) {
            ++downloadsRun;
            // Polls the cancel flag every millisecond, with a 30 s deadline so an uncancelled run
            // still ends. It returns false and leaves error empty.
            if (waitForCancel) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!cancel->load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return false;
            }
            error = downloadError;
            return downloads;
        };
        s.verify = [this](const quorin::ReleaseRecord&, std::string& error) {
            error = verifyError;
            return verifies;
        };
        // Records the version it was asked to start even when it fails, so both restart rows
        // expect {"1.5.0"} in launched.
        s.launch = [this](const quorin::ReleaseRecord& r, std::string& error) {
            launched.push_back(r.versionText());
            error = launchError;
            return launches;
        };
        s.quit = [this] { ++quits; };
        s.now = [] { return NOW; };
        s.tidy = [this] { ++tidies; };
        return s;
    }

    // In order: count changes, record each (received, total) progress pair, count verifying
    // paints.
    quorin::UpdaterHooks hooks()
    {
        return {[this] { ++changes; }, [this](uint64_t r, uint64_t t) { progress.emplace_back(r, t); },
                [this] { ++verifyingPaints; }};
    }
};

// One table case. arrange adjusts the World before the updater is built, and actions run in order.
// The remaining fields are what the model, launch and quit must show once the updater is idle and
// gone.
struct Row {
    const char* name;
    std::function<void(World&)> arrange;
    quorin::UpdateModel before;
    std::vector<UpdateAction> actions;
    UpdateState after;
    std::string text;
    std::optional<std::string> releaseAfter; // the release's version, or none for no release
    std::vector<std::string> launched{};
    int quits = 0;
};

quorin::UpdateModel model(UpdateState state, std::optional<int32_t> minor = std::nullopt, std::string text = {})
{
    quorin::UpdateModel m;
    m.state = state;
    if (minor)
        m.release = release(*minor);
    m.text = std::move(text);
    return m;
}

TEST(Updater, ActionsMoveTheCardThroughItsStates)
{
    using S = UpdateState;
    using A = UpdateAction;
    const std::string checkFailed = quorin::UPDATE_CHECK_FAILED_TEXT;
    // An offered release whose download ends in the failure state, keeping the release.
    auto failedDownload = [](const char* name, std::function<void(World&)> fault, std::string text) {
        // Each download-failure row starts from 1.5 on offer and ends Failed. The given text is
        // shown and the release is kept, so Download can be tried again.
        return Row{name, std::move(fault), model(S::Available, 5), {A::Download}, S::Failed, std::move(text), "1.5.0"};
    };
    const Row rows[] = {
        {"a check finds a newer release", {}, model(S::NotChecked), {A::Check}, S::Available, "", "1.5.0"},
        {"a check finds its package already downloaded",
         [](World& w) { w.packageHere = true; },
         model(S::UpToDate),
         {A::Check},
         S::Ready,
         "",
         "1.5.0"},
        {"a check finds nothing newer",
         [](World& w) { w.check = nothingNewer(); },
         model(S::Available, 4),
         {A::Check},
         S::UpToDate,
         "",
         std::nullopt},
        {"a first check that fails",
         [](World& w) { w.check = failed(); },
         model(S::NotChecked),
         {A::Check},
         S::NotChecked,
         checkFailed,
         std::nullopt},
        {"a failed check keeps the release it knew",
         [](World& w) { w.check = failed(); },
         model(S::Available, 4),
         {A::Check},
         S::Available,
         checkFailed,
         "1.4.0"},
        {"a good check clears the last failure",
         {},
         model(S::NotChecked, std::nullopt, checkFailed),
         {A::Check},
         S::Available,
         "",
         "1.5.0"},
        {"a copy that was not installed never checks",
         {},
         model(S::NotInstalled),
         {A::Check},
         S::NotInstalled,
         "",
         std::nullopt},
        {"download and verify", {}, model(S::Available, 5), {A::Download}, S::Ready, "", "1.5.0"},
        {"try again after a failure",
         {},
         model(S::Failed, 5, "The download was not complete."),
         {A::Download},
         S::Ready,
         "The download was not complete.",
         "1.5.0"},
        failedDownload(
            "the download fails with its reason",
            [](World& w) {
                w.downloads = false;
                w.downloadError = quorin::DOWNLOAD_NOT_COMPLETE;
            },
            quorin::DOWNLOAD_NOT_COMPLETE),
        failedDownload(
            "the download fails without a reason", [](World& w) { w.downloads = false; },
            quorin::DOWNLOAD_DID_NOT_FINISH),
        failedDownload(
            "the package fails its checks",
            [](World& w) {
                // The download succeeds but verification fails, so the verifier's error becomes
                // the text.
                w.verifies = false;
                w.verifyError = quorin::DOWNLOAD_NOT_SIGNED;
            },
            quorin::DOWNLOAD_NOT_SIGNED),
        {"no download without a release", {}, model(S::UpToDate), {A::Download}, S::UpToDate, "", std::nullopt},
        {"restart starts the helper and quits",
         {},
         model(S::Ready, 5),
         {A::Restart},
         S::Ready,
         "",
         "1.5.0",
         {"1.5.0"},
         1},
        {"restart when the helper cannot start",
         [](World& w) {
             // The helper refuses to start: the card goes to Failed with its error, and quit is
             // never called (quits 0).
             w.launches = false;
             w.launchError = quorin::INSTALLER_NOT_STARTED;
         },
         model(S::Ready, 5),
         {A::Restart},
         S::Failed,
         quorin::INSTALLER_NOT_STARTED,
         "1.5.0",
         {"1.5.0"},
         0},
        {"restart is only for a ready package", {}, model(S::Available, 5), {A::Restart}, S::Available, "", "1.5.0"},
    };
    // A fresh World, model and Dispatcher for each row, so counts and state never carry from one
    // row into the next.
    for (const Row& row : rows) {
        World world;
        if (row.arrange)
            row.arrange(world);
        // The updater changes m in place; the checks below read it after the updater's scope has
        // closed.
        quorin::UpdateModel m = row.before;
        zq::ui::Dispatcher dispatcher;
        {
            // The inner scope destroys the updater before the checks, so they also cover what its
            // destruction leaves in the model.
            quorin::Updater updater(m, dispatcher, world.seams(), world.hooks());
            for (UpdateAction action : row.actions)
                updater.act(action);
            // Checks and downloads finish on the event loop after act() returns, so wait until the
            // updater reports idle.
            EXPECT_TRUE(waitFor([&] { return !updater.busy(); })) << row.name;
        }
        EXPECT_EQ(m.state, row.after) << row.name;
        EXPECT_EQ(m.text, row.text) << row.name;
        // Compared as optionals so that a model with no release matches a row's std::nullopt.
        EXPECT_EQ(m.release ? std::optional(m.release->versionText()) : std::nullopt, row.releaseAfter) << row.name;
        EXPECT_EQ(world.launched, row.launched) << row.name;
        EXPECT_EQ(world.quits, row.quits) << row.name;
        // m.cancel is the running download's cancel flag. It must be reset once the download ends,
        // whether it succeeded, failed or was not started.
        EXPECT_FALSE(m.cancel) << row.name << ": the download's flag outlived it";
        // Only a move into UpToDate proves a check ran. "no download without a release" starts in
        // UpToDate and checks nothing, so it is skipped.
        if (row.after == S::UpToDate && row.before.state != S::UpToDate) {
            EXPECT_EQ(m.checkedAt, NOW) << row.name;
        }
    }
}

TEST(Updater, CancelEndsTheDownloadAndOffersItAgain)
{
    World world;
    world.waitForCancel = true;
    quorin::UpdateModel m = model(UpdateState::Available, 5);
    zq::ui::Dispatcher dispatcher;
    quorin::Updater updater(m, dispatcher, world.seams(), world.hooks());
    // The download is still running on another thread when act() returns: the card is Downloading
    // and holds the cancel flag.
    updater.act(UpdateAction::Download);
    EXPECT_EQ(m.state, UpdateState::Downloading);
    ASSERT_TRUE(m.cancel);
    // Neither a check nor a second download starts while one runs.
    updater.act(UpdateAction::Check);
    updater.act(UpdateAction::Download);
    EXPECT_EQ(m.state, UpdateState::Downloading);
    updater.act(UpdateAction::Cancel);
    ASSERT_TRUE(waitFor([&] { return !updater.busy(); }));
    // A cancelled download goes back to offering the release, with no failure text, rather than to
    // Failed.
    EXPECT_EQ(m.state, UpdateState::Available);
    EXPECT_EQ(m.text, "");
    EXPECT_FALSE(m.cancel);
    EXPECT_EQ(world.checks.load(), 0);
    EXPECT_EQ(world.downloadsRun.load(), 1);
    // A cancelled download is never verified, so the verifying hook is never painted.
    EXPECT_EQ(world.verifyingPaints, 0);
}

TEST(Updater, ProgressReachesTheCardWhileTheDownloadRuns)
{
    World world;
    quorin::UpdateModel m = model(UpdateState::Available, 5);
    quorin::UpdaterSeams seams = world.seams();
    // Written by the progress hook on the UI thread and read by the download loop on its worker,
    // hence atomic.
    std::atomic<bool> painted{false};
    // Reports until the card has painted one: the first is let through 0.2 s after the start.
    seams.download = [&](const quorin::ReleaseRecord&, const std::function<void(uint64_t)>& progress,
                         const std::shared_ptr<std::atomic<bool>>&, std::string&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // received counts up from 1 and is capped at 999, below the release size of 1000. The loop
        // stops once a report has been painted, or after 30 s.
        for (uint64_t received = 1; !painted.load() && std::chrono::steady_clock::now() < deadline; ++received) {
            progress(std::min<uint64_t>(received, 999));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Succeeding lets the updater go on to verify, so the card reaches Ready.
        return true;
    };
    quorin::UpdaterHooks hooks = world.hooks();
    std::vector<UpdateState> statesAtVerifying;
    hooks.progress = [&](uint64_t received, uint64_t total) {
        world.progress.emplace_back(received, total);
        painted.store(true);
    };
    // Records the model's state at each verifying paint. Exactly one entry, Downloading, means
    // verifying was painted once, before Ready was written.
    hooks.verifying = [&] { statesAtVerifying.push_back(m.state); };
    zq::ui::Dispatcher dispatcher;
    quorin::Updater updater(m, dispatcher, std::move(seams), std::move(hooks));
    updater.act(UpdateAction::Download);
    ASSERT_TRUE(waitFor([&] { return !updater.busy(); }));
    ASSERT_FALSE(world.progress.empty());
    EXPECT_EQ(world.progress.front().second, 1000u) << "the release's size is the total";
    EXPECT_GE(world.progress.front().first, 1u);
    EXPECT_EQ(statesAtVerifying, std::vector<UpdateState>{UpdateState::Downloading})
        << "verifying is painted once, before the result";
    EXPECT_EQ(m.state, UpdateState::Ready);
}

TEST(Updater, AnInstalledCopyChecksAtStartAndEveryDay)
{
    // Timers follow this clock instead of real time, and advance() runs the ones that come due, so
    // a day's wait takes no time.
    zq::ui::ManualClock clock;
    // The same start once for an installed copy and once for a copy in NotInstalled.
    for (bool installed : {true, false}) {
        World world;
        world.check = nothingNewer();
        quorin::UpdateModel m = model(installed ? UpdateState::NotChecked : UpdateState::NotInstalled);
        zq::ui::Dispatcher dispatcher;
        quorin::Updater updater(m, dispatcher, world.seams(), world.hooks());
        updater.start();
        // start() tidies old versions only for an installed copy.
        EXPECT_EQ(world.tidies, installed ? 1 : 0) << installed;
        EXPECT_EQ(m.state, installed ? UpdateState::NotChecked : UpdateState::NotInstalled)
            << "the first check is posted, not run inside the start";
        // A copy that was not installed checks neither at start nor after a full interval.
        if (!installed) {
            clock.advance(quorin::UPDATE_CHECK_INTERVAL);
            QCoreApplication::processEvents();
            EXPECT_EQ(world.checks.load(), 0);
            EXPECT_EQ(m.state, UpdateState::NotInstalled);
            continue;
        }
        // The posted first check runs once the loop spins and moves the card to UpToDate.
        ASSERT_TRUE(waitFor([&] { return m.state == UpdateState::UpToDate; }));
        EXPECT_EQ(world.checks.load(), 1);
        // One minute short of the interval nothing is due. The last minute starts the next check
        // inside advance(), so the card reads Checking before its result arrives.
        clock.advance(quorin::UPDATE_CHECK_INTERVAL - std::chrono::minutes(1));
        EXPECT_EQ(m.state, UpdateState::UpToDate);
        clock.advance(std::chrono::minutes(1));
        EXPECT_EQ(m.state, UpdateState::Checking);
        ASSERT_TRUE(waitFor([&] { return m.state == UpdateState::UpToDate; }));
        EXPECT_EQ(world.checks.load(), 2);
    }
}

TEST(Updater, ClosingDuringADownloadEndsItAndDropsItsResult)
{
    World world;
    world.waitForCancel = true;
    quorin::UpdateModel m = model(UpdateState::Available, 5);
    zq::ui::Dispatcher dispatcher;
    {
        quorin::Updater updater(m, dispatcher, world.seams(), world.hooks());
        updater.act(UpdateAction::Download);
        ASSERT_TRUE(waitFor([&] { return world.downloadsRun.load() == 1; }));
    }
    const int changes = world.changes;
    QCoreApplication::processEvents();
    // No change is painted after the updater is gone, and the model stays Downloading because
    // nothing writes a result back.
    EXPECT_EQ(world.changes, changes) << "no result painted after the updater went";
    EXPECT_EQ(m.state, UpdateState::Downloading);
}

TEST(UpdateTidy, OldVersionsGoTheCurrentAndNewerStay)
{
    zqtest::TempDir dir;
    const fs::path root = dir / "app";
    struct Folder {
        const char* name;
        bool stays;
    };
    // With 1.3.0 running and current linking to 1.1.0: versions below the running one go unless
    // current names them, newer ones stay, and names that are not a plain version stay.
    const Folder folders[] = {
        {"1.2.0", false},
        {"0.9.9", false},
        {"1.3.0", true} /* running */,
        {"1.4.0", true} /* newer */,
        {"1.1.0", true} /* current */,
        {"1.2.0.new", true},
        {"notes", true},
        {"01.2.0", true},
    };
    for (const Folder& folder : folders) {
        // Each folder gets a file, so a folder that goes must be removed with its contents.
        fs::create_directories(root / "versions" / folder.name);
        std::ofstream(root / "versions" / folder.name / "quorin") << "x";
    }
    // A link named as an old version is not followed into what it names.
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "outside" / "keep") << "x";
    fs::create_directory_symlink(dir / "outside", root / "versions" / "1.0.0");
    // current is a relative link inside root, pointing at versions/1.1.0.
    fs::create_directory_symlink("versions/1.1.0", root / "current");

    // The running version is given as {major, minor, patch}.
    quorin::tidyVersions(root, {1, 3, 0});
    for (const Folder& folder : folders)
        EXPECT_EQ(fs::exists(root / "versions" / folder.name), folder.stays) << folder.name;
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
    // The old-version link stays as a link, and the folder it names keeps its file.
    EXPECT_TRUE(fs::is_symlink(root / "versions" / "1.0.0"));
}

} // namespace
