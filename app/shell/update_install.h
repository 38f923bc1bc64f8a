// Installing a downloaded package without a shell. The running program starts its own executable
// in helper mode with an argument list; the helper waits for the program to end, verifies the
// package again, unpacks it beside the installed versions, swaps the "current" link in one rename
// and starts the new version. Any failure leaves "current" as it was, is written to the update's
// log, and starts the version that was running. Stateless; the helper runs in a process of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "shell/package_tar.h"
#include "shell/update_package.h"

namespace quorin {

inline constexpr const char* APPLY_UPDATE_OPTION = "--apply-update";
inline constexpr const char* INSTALLER_NOT_STARTED = "The installer could not be started.";
// The executable's name inside every version's folder.
inline constexpr const char* EXECUTABLE_NAME = "quorin";

struct HelperRequest {
    std::filesystem::path root;    // holds versions/ and the "current" link
    std::filesystem::path package; // the downloaded package
    ReleaseRecord release;         // version, sha256 and sig are read
    pid_t waitFor = 0;             // the program that asked; 0: none

    bool operator==(const HelperRequest& other) const;
};

// The helper's arguments after the executable: APPLY_UPDATE_OPTION, root, package, version,
// sha256, sig, pid.
std::vector<std::string> helperArguments(const HelperRequest& request);
// None unless the arguments are exactly that form.
std::optional<HelperRequest> parseHelperArguments(std::span<const std::string> arguments);

// What tests change; the program uses the defaults.
struct HelperSeams {
    std::span<const Ed25519PublicKey> keys = releaseSigningKeys();
    // The version that asked for the update; a package must be newer.
    VersionParts running = versionParts();
    std::chrono::milliseconds waitLimit{60'000};
    TarLimits limits;
    // Starts a version's executable; the default spawns it in a session of its own.
    std::function<bool(const std::filesystem::path& executable)> start;
    // Hears of each unpacked entry once it is on disk.
    std::function<void(const TarEntry&)> unpacked;
};

// The install root of a per-user install: the folder holding the "current" link the user record
// names. Empty when the record is not of that form.
std::filesystem::path installRootFromRecord(const std::filesystem::path& recordPath);

// Verify, check that the package holds the release's version and that it is newer than the running
// one, unpack to versions/<v>.new, sync, rename to versions/<v>, swap "current". False with the
// reason when anything fails; "current" is then unchanged and no versions/<v>.new is left.
bool applyUpdate(const HelperRequest& request, const HelperSeams& seams, std::string& error);

// The helper's whole run: wait for the program (bounded), applyUpdate, log, start "current".
// Returns the process's exit status.
int runUpdateHelper(const HelperRequest& request, const HelperSeams& seams);

// Starts `executable` with `arguments` (without a shell) in a new session; false when it cannot.
bool spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Starts `executable` as the helper for the request; false with INSTALLER_NOT_STARTED when it cannot.
bool launchUpdateHelper(const std::filesystem::path& executable, const HelperRequest& request, std::string& error);
// From the running program: starts its own executable as the helper for this package.
bool launchUpdateHelper(const std::filesystem::path& root, const std::filesystem::path& package,
                        const ReleaseRecord& release, std::string& error);

inline constexpr const char* INSTALL_OPTION = "--install";

// The first per-user install, from an unpacked package: copies the tree holding the running
// executable to <data>/quorin/app/versions/<version>, points "current" at it, writes the user's
// install record and links <bin>/quorin to the current executable. False with the reason.
bool installForUser(const std::filesystem::path& sourceFolder, const std::filesystem::path& dataHome,
                    const std::filesystem::path& binFolder, const std::string& version, std::string& error);

} // namespace quorin
