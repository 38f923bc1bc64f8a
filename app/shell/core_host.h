// The window's holder of the running core: where the library lives, the options the core opens
// with, the account credential, and the little state the pages read from the core's events.
// Start, stop, pairing and sign-out run on the UI thread; intake runs on the core's event thread.
// m_mutex guards the device sets, the commands, the awaited requests, the stopped-answering flag
// and the sink; nothing is called out of the host while it is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/thread_owner.h"
#include "event/event_message.h"
#include "shell/credential_store.h"
#include "shell/window_settings.h"
#include "zqlib.h"

namespace quorin {

// The account a library belongs to: a server letter and an account id; both empty for the
// local library.
struct AccountKey {
    std::string letter;
    std::string accountId;

    bool empty() const { return letter.empty() || accountId.empty(); }
    bool operator==(const AccountKey&) const = default;
};

// What a pairing gave, and what a stored credential holds.
struct PairingResult {
    bool ok = false;
    std::string token;
    std::string accountEmail;
    std::string accountId;
    std::string deviceId;
    std::string message;
};

struct TetheredCamera {
    int32_t device = 0;
    int64_t cameraRowId = 0;
};

// Camera command kinds.
inline constexpr int COMMAND_CAPTURE = 1;
inline constexpr int COMMAND_FOCUS = 2;

// Texts the pages show for a failed start or pairing.
inline constexpr const char* NO_LIBRARY_PLACE = "could not find a place to keep the library";
inline constexpr const char* CORE_WOULD_NOT_START = "the core would not start";
inline constexpr const char* TOKEN_NOT_STORED = "Linux would not store the token";
inline constexpr const char* LIBRARY_NOT_MOVED = "the library could not be moved";
inline constexpr const char* ACCOUNT_ID_UNUSABLE = "the server gave an account id that cannot name a library folder";
// Texts the settings page shows for a photo folder it refuses or could not take.
inline constexpr const char* PHOTO_FOLDER_MISSING = "That folder does not exist.";
inline constexpr const char* PHOTO_FOLDER_NOT_A_FOLDER = "That is a file, not a folder.";
inline constexpr const char* PHOTO_FOLDER_NOT_WRITABLE = "Quorin cannot save files in that folder.";
inline constexpr const char* PHOTO_FOLDER_IN_LIBRARY = "That folder is inside Quorin’s own library folder.";
inline constexpr const char* PHOTO_FOLDER_NOT_STORED = "The setting could not be saved; the photo folder is unchanged.";
inline constexpr const char* PHOTO_FOLDER_NOT_STARTED =
    "Quorin could not start on that folder, so it keeps saving photos in the old one.";

// What the host reaches outside itself; tests replace any of them.
struct CoreHostSeams {
    std::function<bool(const ZqOptions&)> open;
    std::function<void()> close;
    std::function<bool(char, ZqServer*)> serverForLetter;
    // Moves a file or a folder as a whole (a rename; across file systems a copy, then removal).
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::string()> computerName;

    // The real core, the real file system and clock.
    static CoreHostSeams system();
};

// Where the host's folders go: the data folder ($XDG_DATA_HOME) and the pictures folder.
struct CoreHostPlaces {
    std::filesystem::path dataHome;
    std::filesystem::path picturesHome;

    static CoreHostPlaces system();
};

// The move of CoreHostSeams::system().
std::error_code moveWhole(const std::filesystem::path& from, const std::filesystem::path& to);
// "Quorin/" + letter + "/" + account id.
std::string credentialTarget(const AccountKey& key);
// True for one character of '-', digits and ASCII letters.
bool validLetter(std::string_view letter);
// True for a non-empty id of '-', digits and ASCII letters only.
bool validAccountId(std::string_view id);

// Why a folder cannot take new photos, or nothing when it can: it must exist, be a folder, take a
// new file, and lie outside the library's data folder (where the core keeps its own files).
std::optional<std::string> photoFolderProblem(const std::filesystem::path& folder,
                                              const std::filesystem::path& dataFolder);

class CoreHost {
public:
    // Called on the event thread with the kind of every verified event.
    using Sink = std::function<void(zq::EventKind)>;

    CoreHost(SettingsStore& settings, CredentialStore& credentials, CoreHostPlaces places = CoreHostPlaces::system(),
             CoreHostSeams seams = CoreHostSeams::system());
    ~CoreHost();
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;

    bool start(Sink sink, bool virtualCamera);
    void stop();
    bool restart();
    // Writes PhotoDir and restarts the core on the folder. A refused folder writes nothing and
    // leaves the core alone; when the core will not start on the new folder the old setting is
    // put back and the core started on it again. False with lastError saying why.
    bool changePhotoFolder(const std::string& folder);
    bool completePairing(const std::string& letter, const PairingResult& result);
    // The credential as it was (for revoking the device with its token); the core restarts
    // without it on the same library.
    PairingResult signOut();

    static void onEvent(void* user, const uint8_t* data, size_t size);
    void intake(const uint8_t* data, size_t size);

    std::optional<TetheredCamera> currentCamera() const;
    bool cameraOpening() const;
    bool cameraSilent() const;
    // Reads and clears the flag.
    bool takeStoppedAnswering();

    void trackCommand(uint64_t requestId, int kind);
    int commandState();
    bool commandPending();
    void trackRequest(uint64_t requestId);
    bool requestPending(uint64_t requestId) const;
    // The request's RequestDone said it did not succeed (the newest few are kept).
    bool requestFailed(uint64_t requestId) const;

    // The app folder for a root: root + "/" + name, created when missing; empty without a root.
    static std::filesystem::path appFolder(const std::filesystem::path& root, const std::string& name);
    static std::filesystem::path libraryFolder(const std::filesystem::path& appFolder, const AccountKey& key);
    AccountKey readAccountKey(const std::filesystem::path& appFolder) const;
    bool adoptOldLibrary(const std::filesystem::path& appFolder);
    PairingResult readCredential(const AccountKey& key) const;

    // $XDG_DATA_HOME/quorin and Pictures/Quorin.
    std::filesystem::path dataFolder() const;
    std::filesystem::path defaultPhotoFolder() const;

    bool running() const { return m_running; }
    // Counts the core's starts: a request id means something only within the start that gave it.
    uint64_t generation() const { return m_generation; }
    bool signedIn() const { return m_signedIn; }
    bool virtualCamera() const { return m_virtualCamera; }
    const std::string& accountEmail() const { return m_accountEmail; }
    const std::string& deviceId() const { return m_deviceId; }
    const AccountKey& accountKey() const { return m_accountKey; }
    const std::string& apiUrl() const { return m_apiUrl; }
    const std::string& siteUrl() const { return m_siteUrl; }
    const std::string& lastError() const { return m_lastError; }
    const std::filesystem::path& databasePath() const { return m_databasePath; }
    const std::filesystem::path& photoFolder() const { return m_photoFolder; }
    const std::string& nodeName() const { return m_nodeName; }

private:
    struct Command {
        int kind = 0;
        std::chrono::steady_clock::time_point sentAt;
        bool done = false;
    };

    // Done commands sent 1.5 s ago or more go; commands not done stay. m_mutex held.
    void pruneCommands(std::chrono::steady_clock::time_point now);
    Sink currentSink() const;
    bool restoreAfterFailedPairing(const std::string& target, const std::optional<Credential>& previous,
                                   const std::optional<std::string>& previousLibrary, const Sink& sink,
                                   bool virtualCamera, const char* error);

    SettingsStore& m_settings;
    CredentialStore& m_credentials;
    CoreHostPlaces m_places;
    CoreHostSeams m_seams;

    mutable std::mutex m_mutex;
    std::map<int32_t, int64_t> m_devices;
    bool m_stoppedAnswering = false;
    std::set<int32_t> m_opening;
    std::set<int32_t> m_silent;
    std::map<uint64_t, Command> m_commands;
    std::set<uint64_t> m_awaited;
    // Request ids whose RequestDone arrived before anyone tracked them (a library request answers
    // on the event thread while its sender still holds the id): the newest few, oldest first.
    std::deque<uint64_t> m_doneEarly;
    // Request ids whose RequestDone carried a status other than Ok: the newest few, oldest first.
    std::deque<uint64_t> m_failed;
    Sink m_sink;

    // UI thread only, and written only while the core is stopped.
    zq::ThreadOwner m_uiThread;
    std::filesystem::path m_databasePath;
    std::filesystem::path m_photoFolder;
    std::string m_lastError;
    bool m_running = false;
    uint64_t m_generation = 0;
    bool m_signedIn = false;
    bool m_virtualCamera = false;
    std::string m_accountEmail;
    std::string m_deviceId;
    AccountKey m_accountKey;
    std::string m_apiUrl;
    std::string m_siteUrl;
    std::string m_nodeName;
};

} // namespace quorin
