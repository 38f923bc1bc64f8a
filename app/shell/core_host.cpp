// The core host: library folders, start and stop of the core, pairing, and the event intake.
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

constexpr auto COMMAND_LINGER = std::chrono::milliseconds(1500);
constexpr size_t DONE_EARLY_KEPT = 256;
const char* const APP_NAME = "Quorin";

// The core names its files from the app name.
std::string databaseName()
{
    return zq::libraryFileNames(APP_NAME).database;
}

// The files of a library kept loose in the app folder by earlier versions, in the order they move.
std::array<std::string, 4> oldLibraryFiles()
{
    zq::LibraryFileNames f = zq::libraryFileNames(APP_NAME);
    return {std::move(f.wal), std::move(f.sharedMemory), std::move(f.log), std::move(f.database)};
}

bool allowedKeyCharacter(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string hostName()
{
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
        sqlite3_busy_timeout(db, 2000);
        if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
            shellLog(ZQ_LOG_WARNING, "library: the older library could not be checkpointed; moving its files together");
    }
    sqlite3_close(db);
}

} // namespace

std::error_code moveWhole(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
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
        if (std::filesystem::is_directory(from, ignored))
            std::filesystem::remove_all(to, ignored);
        return error;
    }
    std::filesystem::remove_all(from, error);
    return {};
}

CoreHostSeams CoreHostSeams::system()
{
    CoreHostSeams seams;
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

std::string credentialTarget(const AccountKey& key)
{
    return "Quorin/" + key.letter + "/" + key.accountId;
}

bool validLetter(std::string_view letter)
{
    return letter.size() == 1 && allowedKeyCharacter(letter[0]);
}

bool validAccountId(std::string_view id)
{
    if (id.empty() || id.size() > 512)
        return false;
    for (char c : id) {
        if (!allowedKeyCharacter(c))
            return false;
    }
    return true;
}

CoreHost::CoreHost(SettingsStore& settings, CredentialStore& credentials, CoreHostPlaces places, CoreHostSeams seams)
    : m_settings(settings), m_credentials(credentials), m_places(std::move(places)), m_seams(std::move(seams))
{
}

CoreHost::~CoreHost()
{
    stop();
}

std::filesystem::path CoreHost::appFolder(const std::filesystem::path& root, const std::string& name)
{
    if (root.empty())
        return {};
    std::filesystem::path folder = root / name;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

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

AccountKey CoreHost::readAccountKey(const std::filesystem::path& appFolder) const
{
    std::optional<std::string> text = m_settings.readText(setting::LIBRARY);
    if (!text || text->size() <= 2 || (*text)[1] != '/')
        return {};
    AccountKey key{text->substr(0, 1), text->substr(2)};
    if (!validLetter(key.letter) || !validAccountId(key.accountId))
        return {};
    std::error_code error;
    if (!std::filesystem::is_directory(libraryFolder(appFolder, key), error))
        return {};
    return key;
}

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
        if (m_seams.move(appFolder / name, local / name)) {
            // Put back what already moved, so that the library stays whole where it was.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                if (m_seams.move(local / *it, appFolder / *it))
                    shellLog(ZQ_LOG_ERROR, "library: could not put " + *it + " back after a failed move");
            }
            shellLog(ZQ_LOG_WARNING,
                     "library: could not move " + name + " of the older library; it stays where it was");
            return false;
        }
        moved.push_back(name);
    }
    return true;
}

PairingResult CoreHost::readCredential(const AccountKey& key) const
{
    PairingResult result;
    if (key.empty())
        return result;
    std::optional<Credential> credential = m_credentials.read(credentialTarget(key));
    if (!credential)
        return result;
    result.ok = !credential->token.empty();
    result.token = credential->token;
    result.accountEmail = credential->accountEmail;
    result.accountId = key.accountId;
    result.deviceId = credential->deviceId;
    return result;
}

bool CoreHost::start(Sink sink, bool virtualCamera)
{
    m_uiThread.check("core host");
    if (m_running)
        stop();
    {
        std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    m_virtualCamera = virtualCamera;
    m_lastError.clear();

    const std::filesystem::path app = dataFolder();
    std::error_code error;
    m_photoFolder.clear();
    if (std::optional<std::string> stored = m_settings.readText(setting::PHOTO_DIR);
        stored && !stored->empty() && std::filesystem::is_directory(zq::pathFromUtf8(*stored), error))
        m_photoFolder = zq::pathFromUtf8(*stored);
    else
        m_photoFolder = defaultPhotoFolder();
    if (app.empty() || m_photoFolder.empty() || !adoptOldLibrary(app)) {
        m_lastError = NO_LIBRARY_PLACE;
        return false;
    }

    // The entry of an older form, under the bare name.
    m_credentials.remove("Quorin");

    m_accountKey = readAccountKey(app);
    const std::filesystem::path library = libraryFolder(app, m_accountKey);
    std::filesystem::create_directories(library, error);
    m_databasePath = library / databaseName();

    PairingResult credential = readCredential(m_accountKey);
    m_signedIn = credential.ok;
    m_accountEmail = credential.accountEmail;
    m_deviceId = m_signedIn ? credential.deviceId : std::string();

    m_apiUrl.clear();
    m_siteUrl.clear();
    ZqServer server{};
    if (m_signedIn && m_seams.serverForLetter(m_accountKey.letter[0], &server)) {
        m_apiUrl = server.apiUrl != nullptr ? server.apiUrl : "";
        m_siteUrl = server.webUrl != nullptr ? server.webUrl : "";
    } else if (ZqServer production{}; m_seams.serverForLetter('P', &production)) {
        m_siteUrl = production.webUrl != nullptr ? production.webUrl : "";
    }

    if (zq::getEnv("ZQ_PTP_DATA").empty()) {
        std::filesystem::path exe = executableFolder();
        if (!exe.empty() && std::filesystem::is_directory(exe / "ptp", error))
            ::setenv("ZQ_PTP_DATA", (exe / "ptp").c_str(), 1);
    }

    m_nodeName = m_seams.computerName();
    const std::string dataDir = zq::pathToUtf8(library).str();
    const std::string photoDir = zq::pathToUtf8(m_photoFolder).str();
    ZqOptions options{};
    options.appName = APP_NAME;
    options.dataDir = dataDir.c_str();
    options.eventFn = &CoreHost::onEvent;
    options.eventUser = this;
    options.nodeName = m_nodeName.c_str();
    options.photoDir = photoDir.c_str();
    options.transportFlags = virtualCamera ? ZQ_TRANSPORT_VIRTUAL_CAMERA : ZQ_TRANSPORT_USB;
    options.syncLevel = 2;
    if (m_signedIn) {
        options.token = credential.token.c_str();
        options.server = m_accountKey.letter.c_str();
        options.accountId = m_accountKey.accountId.c_str();
    }
    if (!m_seams.open(options)) {
        m_lastError = CORE_WOULD_NOT_START;
        return false;
    }
    m_running = true;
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
    std::lock_guard lock(m_mutex);
    m_sink = nullptr;
    m_devices.clear();
    // A stopped core answers nothing more: what was awaited from it would wait for ever.
    m_opening.clear();
    m_silent.clear();
    m_commands.clear();
    m_awaited.clear();
    m_doneEarly.clear();
    m_failed.clear();
}

bool CoreHost::restart()
{
    m_uiThread.check("core host");
    Sink sink = currentSink();
    const bool virtualCamera = m_virtualCamera;
    stop();
    return start(std::move(sink), virtualCamera);
}

std::optional<std::string> photoFolderProblem(const std::filesystem::path& folder,
                                              const std::filesystem::path& dataFolder)
{
    std::error_code error;
    if (folder.empty() || !folder.is_absolute() || !std::filesystem::exists(folder, error))
        return PHOTO_FOLDER_MISSING;
    if (!std::filesystem::is_directory(folder, error))
        return PHOTO_FOLDER_NOT_A_FOLDER;
    if (!dataFolder.empty()) {
        const std::filesystem::path chosen = std::filesystem::weakly_canonical(folder, error);
        const std::filesystem::path data = std::filesystem::weakly_canonical(dataFolder, error);
        // Component by component: "/data/quorin2" is not inside "/data/quorin".
        auto d = data.begin();
        auto c = chosen.begin();
        while (d != data.end() && c != chosen.end() && *d == *c && !d->empty()) {
            ++d;
            ++c;
        }
        const bool dataEndsHere = d == data.end() || (d->empty() && std::next(d) == data.end());
        if (!data.empty() && dataEndsHere)
            return PHOTO_FOLDER_IN_LIBRARY;
    }
    // Permissions do not tell (root, read-only mounts, /proc): a new file does.
    const std::filesystem::path probe = folder / (".quorin-write-test-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return PHOTO_FOLDER_NOT_WRITABLE;
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

bool CoreHost::changePhotoFolder(const std::string& folder)
{
    m_uiThread.check("core host");
    if (std::optional<std::string> problem = photoFolderProblem(zq::pathFromUtf8(folder), dataFolder())) {
        m_lastError = *problem;
        return false;
    }
    const std::optional<std::string> previous = m_settings.readText(setting::PHOTO_DIR);
    if (!m_settings.writeText(setting::PHOTO_DIR, folder)) {
        m_lastError = PHOTO_FOLDER_NOT_STORED;
        return false;
    }
    if (restart())
        return true;
    if (previous)
        m_settings.writeText(setting::PHOTO_DIR, *previous);
    else
        m_settings.remove(setting::PHOTO_DIR);
    restart();
    m_lastError = PHOTO_FOLDER_NOT_STARTED;
    return false;
}

bool CoreHost::restoreAfterFailedPairing(const std::string& target, const std::optional<Credential>& previous,
                                         const std::optional<std::string>& previousLibrary, const Sink& sink,
                                         bool virtualCamera, const char* error)
{
    if (previous)
        m_credentials.write(target, *previous);
    else
        m_credentials.remove(target);
    if (previousLibrary)
        m_settings.writeText(setting::LIBRARY, *previousLibrary);
    else
        m_settings.remove(setting::LIBRARY);
    start(sink, virtualCamera);
    m_lastError = error;
    return false;
}

bool CoreHost::completePairing(const std::string& letter, const PairingResult& result)
{
    m_uiThread.check("core host");
    const AccountKey key{letter, result.accountId};
    if (key.empty()) {
        m_lastError = TOKEN_NOT_STORED;
        return false;
    }
    // The id comes from the server and becomes a folder name: nothing but the safe characters.
    if (!validLetter(letter) || !validAccountId(result.accountId)) {
        m_lastError = ACCOUNT_ID_UNUSABLE;
        return false;
    }
    const std::filesystem::path app = dataFolder();
    if (app.empty()) {
        m_lastError = NO_LIBRARY_PLACE;
        return false;
    }
    const std::string target = credentialTarget(key);
    const std::optional<Credential> previous = m_credentials.read(target);
    if (!m_credentials.write(target, Credential{result.token, result.accountEmail, result.deviceId})) {
        m_lastError = TOKEN_NOT_STORED;
        return false;
    }

    const std::filesystem::path library = libraryFolder(app, key);
    const std::optional<std::string> previousLibrary = m_settings.readText(setting::LIBRARY);
    const Sink sink = currentSink();
    const bool virtualCamera = m_virtualCamera;
    const bool wasLocal = m_accountKey.empty();
    stop();

    std::error_code error;
    const bool moveLocal = wasLocal && !std::filesystem::exists(library, error) &&
                           std::filesystem::exists(libraryFolder(app, AccountKey{}), error);
    // The setting goes first: should the move then fail or the process end, the setting names a
    // folder that does not exist, which reads as the local library, still whole. The other order
    // could leave the library moved with nothing pointing at it.
    const std::string value = letter + "/" + result.accountId;
    if (!m_settings.writeText(setting::LIBRARY, value) || m_settings.readText(setting::LIBRARY) != value)
        return restoreAfterFailedPairing(target, previous, previousLibrary, sink, virtualCamera, LIBRARY_NOT_MOVED);

    if (moveLocal) {
        std::filesystem::create_directories(library.parent_path(), error);
        if (m_seams.move(libraryFolder(app, AccountKey{}), library))
            return restoreAfterFailedPairing(target, previous, previousLibrary, sink, virtualCamera, LIBRARY_NOT_MOVED);
    } else {
        std::filesystem::create_directories(library, error);
        if (!std::filesystem::is_directory(library, error))
            return restoreAfterFailedPairing(target, previous, previousLibrary, sink, virtualCamera, LIBRARY_NOT_MOVED);
    }
    return start(sink, virtualCamera);
}

PairingResult CoreHost::signOut()
{
    m_uiThread.check("core host");
    PairingResult credential = readCredential(m_accountKey);
    if (!m_accountKey.empty())
        m_credentials.remove(credentialTarget(m_accountKey));
    restart();
    return credential;
}

void CoreHost::onEvent(void* user, const uint8_t* data, size_t size)
{
    if (user != nullptr)
        static_cast<CoreHost*>(user)->intake(data, size);
}

void CoreHost::intake(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;
    std::optional<zq::EventFields> event = zq::readEvent(std::span<const uint8_t>(data, size));
    if (!event)
        return;
    Sink sink;
    {
        std::lock_guard lock(m_mutex);
        const int32_t device = event->camera;
        switch (event->kind) {
        case zq::EventKind::CameraOpened:
            m_opening.erase(device);
            m_devices[device] = 0;
            break;
        case zq::EventKind::CameraClosed:
            m_devices.erase(device);
            m_opening.erase(device);
            m_silent.erase(device);
            if (zq::closeReasonOf(*event) == zq::CameraCloseReason::StoppedAnswering)
                m_stoppedAnswering = true;
            break;
        case zq::EventKind::CameraChanged:
            if (event->detail == zq::DbTable::Cameras) {
                if (auto it = m_devices.find(device); it != m_devices.end())
                    it->second = static_cast<int64_t>(event->value);
            }
            break;
        case zq::EventKind::RequestDone: {
            bool tracked = m_awaited.erase(event->request) > 0;
            if (auto it = m_commands.find(event->request); it != m_commands.end()) {
                it->second.done = true;
                tracked = true;
            }
            if (event->status != zq::RequestStatus::Ok && event->request != 0) {
                m_failed.push_back(event->request);
                if (m_failed.size() > DONE_EARLY_KEPT)
                    m_failed.pop_front();
            }
            if (!tracked && event->request != 0) {
                m_doneEarly.push_back(event->request);
                if (m_doneEarly.size() > DONE_EARLY_KEPT)
                    m_doneEarly.pop_front();
            }
            break;
        }
        case zq::EventKind::CameraOpening:
            m_opening.insert(device);
            break;
        case zq::EventKind::CameraStalled:
            m_silent.insert(device);
            break;
        case zq::EventKind::CameraStallEnded:
            m_silent.erase(device);
            break;
        default:
            break;
        }
        sink = m_sink;
    }
    if (sink)
        sink(event->kind);
}

CoreHost::Sink CoreHost::currentSink() const
{
    std::lock_guard lock(m_mutex);
    return m_sink;
}

std::optional<TetheredCamera> CoreHost::currentCamera() const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [device, row] : m_devices) {
        if (row > 0)
            return TetheredCamera{device, row};
    }
    return std::nullopt;
}

bool CoreHost::cameraOpening() const
{
    std::lock_guard lock(m_mutex);
    return !m_opening.empty();
}

bool CoreHost::cameraSilent() const
{
    std::lock_guard lock(m_mutex);
    return !m_silent.empty();
}

bool CoreHost::takeStoppedAnswering()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_stoppedAnswering, false);
}

void CoreHost::trackCommand(uint64_t requestId, int kind)
{
    if (requestId == 0)
        return;
    const auto now = m_seams.now();
    std::lock_guard lock(m_mutex);
    const bool done = std::find(m_doneEarly.begin(), m_doneEarly.end(), requestId) != m_doneEarly.end();
    m_commands[requestId] = Command{kind, now, done};
}

void CoreHost::pruneCommands(std::chrono::steady_clock::time_point now)
{
    std::erase_if(m_commands,
                  [&](const auto& entry) { return entry.second.done && now - entry.second.sentAt >= COMMAND_LINGER; });
}

int CoreHost::commandState()
{
    const auto now = m_seams.now();
    std::lock_guard lock(m_mutex);
    pruneCommands(now);
    return m_commands.empty() ? 0 : m_commands.rbegin()->second.kind;
}

bool CoreHost::commandPending()
{
    const auto now = m_seams.now();
    std::lock_guard lock(m_mutex);
    pruneCommands(now);
    return !m_commands.empty();
}

void CoreHost::trackRequest(uint64_t requestId)
{
    if (requestId == 0)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_doneEarly.begin(), m_doneEarly.end(), requestId) == m_doneEarly.end())
        m_awaited.insert(requestId);
}

bool CoreHost::requestPending(uint64_t requestId) const
{
    std::lock_guard lock(m_mutex);
    return m_awaited.contains(requestId);
}

bool CoreHost::requestFailed(uint64_t requestId) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_failed.begin(), m_failed.end(), requestId) != m_failed.end();
}

} // namespace quorin
