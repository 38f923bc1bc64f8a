// The core host: library folders, the photo folder, and start and stop of the core (UI thread).
#include "shell/core_host.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <span>

#include "api/library_files.h"
#include "base/platform.h"
#include "event/event_message.h"
#include "shell/shell_paths.h"

namespace quorin {
namespace {

const char* const APP_NAME = "Quorin";

// The core names its files from the app name.
std::string databaseName()
{
    return zq::libraryFileNames(APP_NAME).database;
}

// The files of a library kept loose in the app folder by earlier versions, in the order they move.
std::array<std::string, 4> oldLibraryFiles()
{
    // The database goes last: a move cut short leaves it loose in the app folder with none in
    // "local", so adoptOldLibrary tries the whole move again at the next start.
    zq::LibraryFileNames f = zq::libraryFileNames(APP_NAME);
    return {std::move(f.wal), std::move(f.sharedMemory), std::move(f.log), std::move(f.database)};
}

std::string hostName()
{
    // One byte is held back so that a name cut short by gethostname still ends in NUL; an empty or
    // failed name falls back to a fixed one.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "Linux PC";
    return buffer;
}

// Folds the WAL into the database so that the files can move without committed work riding in
// a separate file. A library that cannot be opened is moved as it is.
void checkpoint(const std::filesystem::path& database)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Waits up to 2000 ms for another connection's lock before the checkpoint gives up.
        sqlite3_busy_timeout(db, 2000);
        if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
            shellLog(ZQ_LOG_WARNING, "library: the older library could not be checkpointed; moving its files together");
    }
    // Closed on every path: a failed open may still hand back a handle, and closing a null one
    // does nothing.
    sqlite3_close(db);
}

} // namespace

std::error_code moveWhole(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    // A plain rename first; success or any error other than a cross-device one is returned as it
    // is.
    std::filesystem::rename(from, to, error);
    if (error != std::errc::cross_device_link)
        return error;
    // Another file system: copy, and remove the source only once the copy is whole.
    error.clear();
    const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                         std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy(from, to, options, error);
    if (error) {
        std::error_code ignored;
        // A partly copied folder is removed so that no half library is left at the destination; a
        // partly copied file is left as it is.
        if (std::filesystem::is_directory(from, ignored))
            std::filesystem::remove_all(to, ignored);
        return error;
    }
    // The copy is whole by now, so success is returned whatever the removal of the source gave.
    std::filesystem::remove_all(from, error);
    return {};
}

CoreHostSeams CoreHostSeams::system()
{
    CoreHostSeams seams;
    // Each outside effect (the core, the server table, moving files, the clock, the host name)
    // goes through a seam so that it can be swapped.
    seams.open = [](const ZqOptions& options) { return zqOpen(&options); };
    seams.close = [] { zqClose(); };
    seams.serverForLetter = [](char letter, ZqServer* out) { return zqServerForLetter(letter, out); };
    seams.move = moveWhole;
    seams.now = [] { return std::chrono::steady_clock::now(); };
    seams.computerName = hostName;
    return seams;
}

CoreHostPlaces CoreHostPlaces::system()
{
    return {quorin::dataHome(), quorin::picturesHome()};
}

// m_devices and m_account read m_seams after it was moved in, so m_seams must be declared before
// both of them.
CoreHost::CoreHost(SettingsStore& settings, CredentialStore& credentials, CoreHostPlaces places, CoreHostSeams seams)
    : m_settings(settings),
      m_places(std::move(places)),
      m_seams(std::move(seams)),
      m_devices(m_seams.now),
      m_account(*this, settings, credentials, m_seams.serverForLetter, m_seams.move)
{
}

CoreHost::~CoreHost()
{
    stop();
}

// An empty root gives an empty path, which start takes as no place for the library; a folder that
// could not be created is still returned, and later checks catch it.
std::filesystem::path CoreHost::appFolder(const std::filesystem::path& root, const std::string& name)
{
    if (root.empty())
        return {};
    std::filesystem::path folder = root / name;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// The local library lives in "local"; an account's lives two levels down, e.g. letter "x" and id
// "a1" give appFolder/x/a1.
std::filesystem::path CoreHost::libraryFolder(const std::filesystem::path& appFolder, const AccountKey& key)
{
    if (key.empty())
        return appFolder / "local";
    return appFolder / key.letter / key.accountId;
}

std::filesystem::path CoreHost::dataFolder() const
{
    return appFolder(m_places.dataHome, "quorin");
}

std::filesystem::path CoreHost::defaultPhotoFolder() const
{
    return appFolder(m_places.picturesHome, "Quorin");
}

// True also when there is nothing to do: no loose database, or "local" already holds one, in which
// case the loose files are left untouched.
bool CoreHost::adoptOldLibrary(const std::filesystem::path& appFolder)
{
    m_uiThread.check("core host");
    std::error_code error;
    const std::filesystem::path local = libraryFolder(appFolder, AccountKey{});
    if (!std::filesystem::exists(appFolder / databaseName(), error) ||
        std::filesystem::exists(local / databaseName(), error))
        return true;
    checkpoint(appFolder / databaseName());
    std::filesystem::create_directories(local, error);
    if (!std::filesystem::is_directory(local, error))
        return false;
    std::vector<std::string> moved;
    for (const std::string& name : oldLibraryFiles()) {
        if (!std::filesystem::exists(appFolder / name, error))
            continue;
        // A non-empty error_code means the move failed.
        if (m_seams.move(appFolder / name, local / name)) {
            // Put back what already moved, so that the library stays whole where it was.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                if (m_seams.move(local / *it, appFolder / *it))
                    shellLog(ZQ_LOG_ERROR, "library: could not put " + *it + " back after a failed move");
            }
            shellLog(ZQ_LOG_WARNING,
                     "library: could not move " + name + " of the older library; it stays where it was");
            // False makes start refuse with NO_LIBRARY_PLACE, and the loose library stays where it
            // was.
            return false;
        }
        moved.push_back(name);
    }
    return true;
}

bool CoreHost::start(Sink sink, bool virtualCamera)
{
    m_uiThread.check("core host");
    if (m_running)
        stop();
    m_devices.setSink(std::move(sink));
    m_virtualCamera = virtualCamera;
    m_lastError.clear();

    const std::filesystem::path app = dataFolder();
    std::error_code error;
    m_photoFolder.clear();
    // A stored photo folder is used only while it is still a directory; otherwise the default
    // under the pictures home is taken, and the setting is left unchanged.
    if (std::optional<std::string> stored = m_settings.readText(setting::PHOTO_DIR);
        stored && !stored->empty() && std::filesystem::is_directory(zq::pathFromUtf8(*stored), error))
        m_photoFolder = zq::pathFromUtf8(*stored);
    else
        m_photoFolder = defaultPhotoFolder();
    if (app.empty() || m_photoFolder.empty() || !adoptOldLibrary(app)) {
        m_lastError = NO_LIBRARY_PLACE;
        return false;
    }

    // load also sets the account key that the library folder is chosen by, so it must run before
    // libraryFolder.
    const PairingResult credential = m_account.load(app);
    const AccountKey& key = m_account.accountKey();
    const std::filesystem::path library = libraryFolder(app, key);
    // A failure here is not checked; the open of the core is what reports it.
    std::filesystem::create_directories(library, error);
    m_databasePath = library / databaseName();

    // Points the core at a "ptp" folder beside the executable only when the environment names none
    // and that folder exists.
    if (zq::getEnv("ZQ_PTP_DATA").empty()) {
        std::filesystem::path exe = executableFolder();
        if (!exe.empty() && std::filesystem::is_directory(exe / "ptp", error))
            ::setenv("ZQ_PTP_DATA", (exe / "ptp").c_str(), 1);
    }

    m_nodeName = m_seams.computerName();
    // options holds only pointers, so these strings, m_nodeName, the credential and the key must
    // all outlive the open call.
    const std::string dataDir = zq::pathToUtf8(library).str();
    const std::string photoDir = zq::pathToUtf8(m_photoFolder).str();
    ZqOptions options{};
    options.appName = APP_NAME;
    options.dataDir = dataDir.c_str();
    options.eventFn = &DeviceState::onEvent;
    options.eventUser = &m_devices;
    options.nodeName = m_nodeName.c_str();
    options.photoDir = photoDir.c_str();
    options.transportFlags = virtualCamera ? ZQ_TRANSPORT_VIRTUAL_CAMERA : ZQ_TRANSPORT_USB;
    options.syncLevel = 2;
    // Only a signed-in account hands the core its token, server and account id; otherwise the core
    // opens the library without them.
    if (m_account.signedIn()) {
        options.token = credential.token.c_str();
        options.server = key.letter.c_str();
        options.accountId = key.accountId.c_str();
    }
    if (!m_seams.open(options)) {
        m_lastError = CORE_WOULD_NOT_START;
        return false;
    }
    m_running = true;
    // Counts successful starts, so that a later core can be told apart from an earlier one.
    ++m_generation;
    return true;
}

void CoreHost::stop()
{
    m_uiThread.check("core host");
    // zqClose returns once the event thread has ended, so no intake runs after it.
    if (m_running) {
        m_seams.close();
        m_running = false;
    }
    // A stopped core answers nothing more: what was awaited from it would wait for ever.
    m_devices.clear();
}

bool CoreHost::restart()
{
    return reopen([] {});
}

bool CoreHost::reopen(const std::function<void()>& work)
{
    m_uiThread.check("core host");
    // The sink and the camera mode are read before stop, so that the new start gets the same ones;
    // work runs while the core is stopped.
    Sink sink = m_devices.sink();
    const bool virtualCamera = m_virtualCamera;
    stop();
    work();
    return start(std::move(sink), virtualCamera);
}

std::optional<PhotoFolderRefusal> photoFolderProblem(const std::filesystem::path& folder,
                                                     const std::filesystem::path& dataFolder)
{
    std::error_code error;
    // A relative path is refused as Missing, the same as one that does not exist.
    if (folder.empty() || !folder.is_absolute() || !std::filesystem::exists(folder, error))
        return PhotoFolderRefusal::Missing;
    if (!std::filesystem::is_directory(folder, error))
        return PhotoFolderRefusal::NotAFolder;
    if (!dataFolder.empty()) {
        const std::filesystem::path chosen = std::filesystem::weakly_canonical(folder, error);
        const std::filesystem::path data = std::filesystem::weakly_canonical(dataFolder, error);
        // Component by component: "/data/quorin2" is not inside "/data/quorin".
        auto d = data.begin();
        auto c = chosen.begin();
        // With data /d/quorin, a chosen /d/quorin/x runs d to its end and is refused, /d/quorin2
        // stops at the last component and passes, and /d, a parent, runs out of chosen first and
        // also passes.
        while (d != data.end() && c != chosen.end() && *d == *c && !d->empty()) {
            ++d;
            ++c;
        }
        // weakly_canonical may leave a trailing empty element from a closing slash; that still
        // counts as the end of the data path.
        const bool dataEndsHere = d == data.end() || (d->empty() && std::next(d) == data.end());
        if (!data.empty() && dataEndsHere)
            return PhotoFolderRefusal::InLibrary;
    }
    // Permissions do not tell (root, read-only mounts, /proc): a new file does.
    const std::filesystem::path probe = folder / (".quorin-write-test-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return PhotoFolderRefusal::NotWritable;
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::optional<PhotoFolderRefusal> CoreHost::changePhotoFolder(const std::string& folder)
{
    m_uiThread.check("core host");
    if (std::optional<PhotoFolderRefusal> problem = photoFolderProblem(zq::pathFromUtf8(folder), dataFolder()))
        return problem;
    // Kept so that a folder the core will not start on can be undone.
    const std::optional<std::string> previous = m_settings.readText(setting::PHOTO_DIR);
    if (!m_settings.writeText(setting::PHOTO_DIR, folder))
        return PhotoFolderRefusal::NotStored;
    if (restart())
        return std::nullopt;
    // The core would not start on the new folder: the old setting goes back and the core restarts
    // on it, and NotStarted is returned whatever that second start gives.
    if (previous)
        m_settings.writeText(setting::PHOTO_DIR, *previous);
    else
        m_settings.remove(setting::PHOTO_DIR);
    restart();
    return PhotoFolderRefusal::NotStarted;
}

} // namespace quorin
