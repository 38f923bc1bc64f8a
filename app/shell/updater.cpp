// The updater (UI thread object; its work runs on threads of its own).
#include "shell/updater.h"

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_paths.h"
#include "shell/update_install.h"
#include "ui/dispatcher.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// Compares major, then minor, then patch, and returns at the first part that differs. For example,
// 1.2.9 is below 1.3.0 because the minor part decides before the patch is looked at. Equal
// versions are not below each other.
bool below(VersionParts a, VersionParts b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

} // namespace

UpdatePlaces systemUpdatePlaces(InstallKind kind)
{
    // net is left at its defaults, so its url is empty and the check uses releasesUrl(). keys
    // comes from the member's initializer.
    UpdatePlaces places;
    places.running = versionParts();
    places.developmentBuild = isDevelopmentBuild(productVersion());
    places.folder = updatesFolder(dataHome());
    // Any other install kind leaves record unset, so root stays empty and tidy skips the version
    // folders.
    std::optional<fs::path> record;
    if (kind == InstallKind::ForThisUser)
        record = recordFolder(userInstallRecord());
    else if (kind == InstallKind::ForEveryone)
        record = recordFolder(SYSTEM_INSTALL_RECORD);
    if (record)
        places.root = installRootFromRecord(*record);
    // When executableFolder() gives an empty path, executable stays empty.
    if (fs::path folder = executableFolder(); !folder.empty())
        places.executable = folder / EXECUTABLE_NAME;
    return places;
}

UpdaterSeams updaterSeams(const UpdatePlaces& places)
{
    UpdaterSeams seams;
    // Every lambda captures its own copy of places, so the seams do not depend on the caller's
    // struct after this returns.
    seams.check = [places](const std::shared_ptr<std::atomic<bool>>& abort) {
        // The captured places are const inside a non-mutable lambda, so the abort flag for this
        // check is set on a local copy of net.
        UpdateNet net = places.net;
        net.abort = abort;
        return checkReleases(net, places.running, places.developmentBuild);
    };
    seams.downloaded = [places](const ReleaseRecord& release) {
        const fs::path package = packagePath(places.folder, release);
        std::error_code ec;
        std::string error;
        // verifyPackage's error text is dropped here. A missing path, a non-regular file or a
        // failed verification all give false, which means the package is not yet here.
        return !package.empty() && fs::is_regular_file(package, ec) &&
               verifyPackage(release, package, places.keys, error);
    };
    seams.download = [places](const ReleaseRecord& release, const std::function<void(uint64_t)>& progress,
                              const std::shared_ptr<std::atomic<bool>>& cancel, std::string& error) {
        return downloadRelease(places.net, release, places.folder, progress, cancel, error);
    };
    seams.verify = [places](const ReleaseRecord& release, std::string& error) {
        return verifyPackage(release, packagePath(places.folder, release), places.keys, error);
    };
    seams.launch = [places](const ReleaseRecord& release, std::string& error) {
        const fs::path package = packagePath(places.folder, release);
        // An empty package path leaves nothing to hand to the helper, so this reports the generic
        // not-started text.
        if (package.empty()) {
            error = INSTALLER_NOT_STARTED;
            return false;
        }
        return launchUpdateHelper(places.executable, HelperRequest{places.root, package, release, ::getpid()}, error);
    };
    // Each place is tidied only when it is set; an empty folder or root is skipped.
    seams.tidy = [places] {
        if (!places.folder.empty())
            tidyUpdates(places.folder, places.running);
        if (!places.root.empty())
            tidyVersions(places.root, places.running);
    };
    return seams;
}

void tidyVersions(const fs::path& root, VersionParts running)
{
    std::error_code ec;
    // The version that "current" names is spared even when it is below the running one.
    const fs::path current = root / "current";
    // This uses the error_code overload, so a missing versions folder makes the loop run zero
    // times instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "versions", ec)) {
        // Only canonical names parse. "1.2.3.new" and "01.2.3" give nullopt and are kept.
        std::optional<VersionParts> version = parseExactVersion(entry.path().filename().string());
        std::error_code statError;
        // A link is never followed out of the tree.
        if (!version || !below(*version, running) || !entry.is_directory(statError) || entry.is_symlink(statError) ||
            sameFolder(entry.path(), current))
            continue;
        std::error_code removeError;
        // Removal errors are ignored. A folder that cannot be removed stays until a later tidy.
        fs::remove_all(entry.path(), removeError);
    }
}

Updater::Updater(UpdateModel& model, zq::ui::Dispatcher& dispatcher, UpdaterSeams seams, UpdaterHooks hooks)
    : m_model(model), m_dispatcher(dispatcher), m_seams(std::move(seams)), m_hooks(std::move(hooks)), m_work(dispatcher)
{
    m_owner.check("updater");
}

Updater::~Updater()
{
    m_owner.check("updater");
    // m_alive is cleared first so that items already posted do nothing. m_abort ends a running
    // check's exchange and the model's cancel flag stops a download. After this body, m_work is
    // destroyed first and joins its threads.
    m_alive->store(false);
    m_abort->store(true);
    if (m_model.cancel)
        m_model.cancel->store(true);
}

void Updater::start()
{
    m_owner.check("updater");
    // A copy that is not installed gets no tidy, no check and no timer.
    if (m_model.state == UpdateState::NotInstalled)
        return;
    if (m_seams.tidy)
        m_seams.tidy();
    // The first check is posted rather than run here, so start returns first. The alive flag drops
    // the check if the updater is gone before it runs.
    m_dispatcher.post([this, alive = m_alive] {
        if (alive->load())
            check();
    });
    m_timer = std::make_unique<zq::ui::Timer>();
    m_timer->setInterval(UPDATE_CHECK_INTERVAL);
    m_timer->setRepeating(true);
    m_timer->onTick([this] { check(); });
    m_timer->start();
}

void Updater::check()
{
    m_owner.check("updater");
    // startCheck returns nullopt when no check may begin. Otherwise it gives the prior state,
    // which is handed to finishCheck.
    std::optional<UpdateState> previous = startCheck(m_model);
    if (!previous)
        return;
    if (m_hooks.changed)
        m_hooks.changed();
    // The worker copies the seams and the abort flag, so it reads no member of the Updater on its
    // own thread. Only the closure it returns uses this, and that closure runs back on the UI
    // thread.
    m_work.run([this, previous = *previous, check = m_seams.check, downloaded = m_seams.downloaded,
                abort = m_abort](const HttpClientMaker&) -> BackgroundWork::Result {
        ReleaseCheck result;
        if (check)
            result = check(abort);
        else
            result.error = "No release channel.";
        // downloaded is asked only when a valid newer release was found, so finishCheck learns
        // whether its package is already on disk.
        const bool here = result.ok && result.release.valid && downloaded && downloaded(result.release);
        return [this, previous, result = std::move(result), here] {
            if (!result.ok)
                shellLog(ZQ_LOG_WARNING, "quorin: the update check failed: " + result.error);
            // A now seam overrides the clock. Otherwise, microseconds are cut to whole seconds:
            // for example, 5'000'999'999 µs becomes 5'000 s.
            const int64_t now = m_seams.now ? m_seams.now() : zq::ui::clock().systemMicros() / 1'000'000;
            finishCheck(m_model, previous, result, here, now);
            if (m_hooks.changed)
                m_hooks.changed();
        };
    });
}

void Updater::download()
{
    m_owner.check("updater");
    // A download cannot start during a check, or when startDownload refuses the model's state.
    if (m_model.state == UpdateState::Checking || !startDownload(m_model))
        return;
    if (m_hooks.changed)
        m_hooks.changed();
    // The release is copied from the model when the download starts, so this worker keeps that
    // copy.
    m_work.run([this, release = *m_model.release, cancel = m_model.cancel, download = m_seams.download,
                verify = m_seams.verify, dispatcher = &m_dispatcher,
                alive = m_alive](const HttpClientMaker&) -> BackgroundWork::Result {
        // Progress and "Verifying" are posted before the result, so they never paint over it.
        auto paint = [this, dispatcher, alive](std::function<void(Updater&)> step) {
            dispatcher->post([this, alive, step = std::move(step)] {
                if (alive->load())
                    step(*this);
            });
        };
        // Only callbacks for which throttle.due is true post a repaint. received is captured by
        // value because the posted item runs later.
        ProgressThrottle throttle(ProgressThrottle::Clock::now());
        // total is release.size, which is 0 when the file does not state a size; the progress hook
        // then gets 0 as its total.
        const uint64_t total = release.size;
        std::string error;
        bool ok = download &&
                  download(
                      release,
                      [&](uint64_t received) {
                          if (throttle.due(ProgressThrottle::Clock::now()))
                              paint([received, total](Updater& updater) {
                                  // Progress posted before a cancel or an end is dropped once the
                                  // state has left Downloading.
                                  if (updater.m_model.state == UpdateState::Downloading && updater.m_hooks.progress)
                                      updater.m_hooks.progress(received, total);
                              });
                      },
                      cancel, error);
        if (ok) {
            paint([](Updater& updater) {
                if (updater.m_model.state == UpdateState::Downloading && updater.m_hooks.verifying)
                    updater.m_hooks.verifying();
            });
            // Verification runs only after a successful download. Either step's message ends up in
            // error.
            ok = verify && verify(release, error);
        }
        // The flag is read after both steps, so a cancel during verification also counts as
        // cancelled.
        const bool cancelled = cancel->load();
        return [this, ok, cancelled, error] {
            finishDownload(m_model, ok, cancelled, error);
            if (m_hooks.changed)
                m_hooks.changed();
        };
    });
}

void Updater::cancel()
{
    m_owner.check("updater");
    if (m_model.cancel)
        m_model.cancel->exchange(true);
}

void Updater::restart()
{
    m_owner.check("updater");
    // Restart acts only from Ready with a valid release; any other state is ignored.
    if (!m_model.release || !m_model.release->valid || m_model.state != UpdateState::Ready)
        return;
    std::string error;
    // On success it quits and returns, leaving the state Ready. A missing launch seam falls
    // through to Failed.
    if (m_seams.launch && m_seams.launch(*m_model.release, error)) {
        shellLog(ZQ_LOG_INFO, "quorin: the update helper started; closing for it");
        if (m_seams.quit)
            m_seams.quit();
        return;
    }
    m_model.state = UpdateState::Failed;
    // An empty error from launch still shows the generic not-started text.
    m_model.text = error.empty() ? INSTALLER_NOT_STARTED : error;
    if (m_hooks.changed)
        m_hooks.changed();
}

void Updater::act(UpdateAction action)
{
    // Routes each card action to its method; None does nothing.
    switch (action) {
    case UpdateAction::Check:
        check();
        break;
    case UpdateAction::Download:
        download();
        break;
    case UpdateAction::Cancel:
        cancel();
        break;
    case UpdateAction::Restart:
        restart();
        break;
    case UpdateAction::None:
        break;
    }
}

} // namespace quorin
