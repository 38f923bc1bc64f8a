// The release channel: the release file's records, the newest release above the running version,
// and the check that fetches the file. Stateless; the check blocks, so it runs off the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/version.h"

namespace quorin {

struct ReleaseChange {
    std::string version; // as written, "major.minor"
    std::vector<std::string> notes;

    bool operator==(const ReleaseChange&) const = default;
};

struct ReleaseRecord {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string name;
    std::string url;
    uint64_t size = 0;                  // 0: not stated
    std::string sha256;                 // 64 lower-case hex digits
    std::string sig;                    // base64 of the package's Ed25519 signature
    std::vector<ReleaseChange> changes; // only those above the running major.minor, file order
    bool valid = false;

    std::string versionText() const;
};

// Where releases are read and how much of the network a caller may use.
struct UpdateNet {
    // A PEM file of certificate authorities to trust instead of the system's (tests).
    std::string caFile;
    // The release file's address; empty: releasesUrl().
    std::string url;
    // Ends the check's exchange at once when set (the program is closing).
    std::shared_ptr<std::atomic<bool>> abort;
};

struct ReleaseCheck {
    bool ok = false;       // false: the check failed, `error` says why (for the log only)
    ReleaseRecord release; // valid only when a release above the running version exists
    std::string error;
};

inline constexpr const char* RELEASE_FILE_UNREADABLE = "The release records could not be read.";
inline constexpr const char* UPDATE_CHECK_FAILED_TEXT = "The last check did not get through";
inline constexpr const char* DEFAULT_RELEASES_URL = "https://releases.zenquist.com/quorin/releases.json";

// True for a development build's version text (it names a commit: "-g").
bool isDevelopmentBuild(std::string_view productVersion);

// The newest release of the file above `running`: "stable", then "beta" for a development build;
// a tie keeps the earlier channel. A key of the wrong JSON type fails the whole check.
ReleaseCheck parseReleaseFile(std::string_view text, VersionParts running, bool developmentBuild);

// $QUORIN_RELEASES_URL when it holds 1 to 2047 bytes, else the built-in address.
std::string releasesUrl();

// Fetches releasesUrl() (https only; redirects stay on https) and parses it.
ReleaseCheck checkReleases(const UpdateNet& net, VersionParts running, bool developmentBuild);

// (major, minor, patch) of the release compared with the running version.
bool releaseNewer(const ReleaseRecord& release, VersionParts running);

} // namespace quorin
