// A release's package on this computer: the updates folder, the download with its progress and
// cancel, and its checks (the release's SHA-256, an Ed25519 signature by a key compiled into the
// program, and the version the package itself records). Stateless; the download blocks, so it
// runs off the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/package_tar.h"
#include "shell/update_release.h"
#include "shell/version.h"

namespace quorin {

using Ed25519PublicKey = std::array<uint8_t, 32>;

// The keys a package may be signed with, newest first; a list so that a new key can be added a
// release before the old one is retired. Never taken from the release file, a setting or the
// environment.
std::span<const Ed25519PublicKey> releaseSigningKeys();

inline constexpr const char* DOWNLOAD_NOT_SAVED = "The download could not be saved.";
inline constexpr const char* DOWNLOAD_NOT_COMPLETE = "The download was not complete.";
inline constexpr const char* DOWNLOAD_NOT_VERIFIED = "The download could not be verified and was discarded.";
inline constexpr const char* DOWNLOAD_NOT_SIGNED = "The download is not signed by Zenquist and was discarded.";
inline constexpr const char* DOWNLOAD_WRONG_VERSION =
    "The download does not hold the version it was offered as and was discarded.";
inline constexpr const char* DOWNLOAD_DID_NOT_FINISH = "The download did not finish.";
inline constexpr const char* DOWNLOAD_UNREACHABLE = "The update server could not be reached.";
inline constexpr const char* DOWNLOAD_NO_FOLDER = "There is no data folder to save the update in.";

inline constexpr size_t kUpdatePiece = 65'536;

// <data folder>/quorin/updates; empty when there is no data folder (never a relative path).
std::filesystem::path updatesFolder(const std::filesystem::path& dataHome);
// "quorin_<major>_<minor>_<patch>.tar" in the folder; empty when the folder is.
std::filesystem::path packagePath(const std::filesystem::path& folder, const ReleaseRecord& release);

// Deletes the packages of the running version and older; partial files and newer ones stay.
void tidyUpdates(const std::filesystem::path& folder, VersionParts running);

// Lower-case hex SHA-256 of the file read in 64 KiB pieces; empty on any failure.
std::string sha256File(const std::filesystem::path& path);

// Strict base64 (padding required); none for anything else.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

// The signature is by one of the keys over exactly these bytes.
bool signatureValid(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                    std::span<const Ed25519PublicKey> keys);

// Downloads the release's package into the folder as "<package>.part", then renames it. Progress
// gets the byte count after every piece. A cancel (set from any thread) ends the transfer at once
// and leaves `error` empty. False with `error` set (or empty for a failed rename) otherwise; no
// partial file is left behind.
bool downloadRelease(const UpdateNet& net, const ReleaseRecord& release, const std::filesystem::path& folder,
                     const std::function<void(uint64_t)>& progress, const std::shared_ptr<std::atomic<bool>>& cancel,
                     std::string& error);

// The file at the top of every package that records the version it holds: "major.minor.patch" and
// a line end. The release file's version is not signed; this is.
inline constexpr const char* PACKAGE_VERSION_FILE = "version";

// The version the package's entries record; none when no entry, or more than one, records it, or
// its text is not a version.
std::optional<VersionParts> recordedVersion(std::span<const TarEntry> entries);

// The package reads as an archive whose recorded version is the release's; false with the reason.
bool packageHoldsRelease(std::span<const uint8_t> archive, const ReleaseRecord& release, const TarLimits& limits,
                         std::string& reason);

// The package's digest equals the release's, its signature is by one of the keys and it holds the
// release's version. A package that fails is deleted.
bool verifyPackage(const ReleaseRecord& release, const std::filesystem::path& package,
                   std::span<const Ed25519PublicKey> keys, std::string& error);

// Lets a progress report through at most once in each 0.2 s, the first 0.2 s after the start.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressThrottle(Clock::time_point start) : m_last(start) {}
    bool due(Clock::time_point now);

private:
    Clock::time_point m_last;
};

} // namespace quorin
