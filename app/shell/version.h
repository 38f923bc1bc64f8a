// The product version, taken from the build's project version. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

struct VersionParts {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    bool operator==(const VersionParts&) const = default;
};

// What "--version" prints and the settings page shows after "Version ".
std::string productVersion();
// The numeric parts of this build's version.
VersionParts versionParts();
// "major.minor.patch" with an optional "-suffix"; {0, 0, 0} for any text not of that form or with
// a part above 65535 (the limit of the parts releases are compared by).
VersionParts parseVersionParts(std::string_view text);
// "major.minor.patch" exactly as the program writes it: no suffix, no leading zeros. None for any
// other text.
std::optional<VersionParts> parseExactVersion(std::string_view text);

} // namespace quorin
