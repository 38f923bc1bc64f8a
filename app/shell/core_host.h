// The window's holder of the running core: where the library and the photos live, the options the
// core opens with, and its start, stop and restart. It owns the two things the window keeps about
// the core: the devices' state its events tell (device_state.h), and the account the library
// belongs to with this computer's pairing (account.h). Start, stop and the folders run on the UI
// thread; the devices' state takes the core's events on the event thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/thread_owner.h"
#include "shell/account.h"
#include "shell/credential_store.h"
#include "shell/device_state.h"
#include "shell/window_settings.h"
#include "zqlib.h"

namespace quorin {

// Texts the pages show for a failed start.
inline constexpr const char* NO_LIBRARY_PLACE = "could not find a place to keep the library";
inline constexpr const char* CORE_WOULD_NOT_START = "the core would not start";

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

// Why a photo folder was not taken.
enum class PhotoFolderRefusal {
    Missing,     // no such folder (or not an absolute path)
    NotAFolder,  // a file
    NotWritable, // no new file can be made in it
    InLibrary,   // inside the library's data folder, where the core keeps its own files
    NotStored,   // the setting could not be written
    NotStarted,  // the core would not start on it, so the old folder is back
};

// Why a folder cannot take new photos, or nothing when it can: it must exist, be a folder, take a
// new file, and lie outside the library's data folder.
std::optional<PhotoFolderRefusal> photoFolderProblem(const std::filesystem::path& folder,
                                                     const std::filesystem::path& dataFolder);

class CoreHost {
public:
    using Sink = DeviceState::Sink;

    CoreHost(SettingsStore& settings, CredentialStore& credentials, CoreHostPlaces places = CoreHostPlaces::system(),
             CoreHostSeams seams = CoreHostSeams::system());
    ~CoreHost();
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;

    bool start(Sink sink, bool virtualCamera);
    void stop();
    bool restart();
    // Stops the core, runs `work` while it is stopped and starts the core again with the same sink
    // and camera choice; what the start returned.
    bool reopen(const std::function<void()>& work);
    // Writes PhotoDir and restarts the core on the folder. A refused folder writes nothing and
    // leaves the core alone; when the core will not start on the new folder the old setting is
    // put back and the core started on it again. Nothing when the folder was taken.
    std::optional<PhotoFolderRefusal> changePhotoFolder(const std::string& folder);

    DeviceState& devices() { return m_devices; }
    const DeviceState& devices() const { return m_devices; }
    Account& account() { return m_account; }
    const Account& account() const { return m_account; }

    // The app folder for a root: root + "/" + name, created when missing; empty without a root.
    static std::filesystem::path appFolder(const std::filesystem::path& root, const std::string& name);
    static std::filesystem::path libraryFolder(const std::filesystem::path& appFolder, const AccountKey& key);
    bool adoptOldLibrary(const std::filesystem::path& appFolder);

    // $XDG_DATA_HOME/quorin and Pictures/Quorin.
    std::filesystem::path dataFolder() const;
    std::filesystem::path defaultPhotoFolder() const;

    bool running() const { return m_running; }
    // Counts the core's starts: a request id means something only within the start that gave it.
    uint64_t generation() const { return m_generation; }
    bool virtualCamera() const { return m_virtualCamera; }
    // The last failure of a start, in words.
    const std::string& lastError() const { return m_lastError; }
    const std::filesystem::path& databasePath() const { return m_databasePath; }
    const std::filesystem::path& photoFolder() const { return m_photoFolder; }
    const std::string& nodeName() const { return m_nodeName; }

private:
    SettingsStore& m_settings;
    CoreHostPlaces m_places;
    CoreHostSeams m_seams;
    DeviceState m_devices;
    Account m_account;

    // UI thread only, and written only while the core is stopped.
    zq::ThreadOwner m_uiThread;
    std::filesystem::path m_databasePath;
    std::filesystem::path m_photoFolder;
    std::string m_lastError;
    bool m_running = false;
    uint64_t m_generation = 0;
    bool m_virtualCamera = false;
    std::string m_nodeName;
};

} // namespace quorin
