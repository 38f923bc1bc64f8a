// The product version.
#include "shell/version.h"

#include <charconv>

namespace quorin {

std::string productVersion()
{
    return QUORIN_PRODUCT_VERSION;
}

VersionParts versionParts()
{
    return {QUORIN_VERSION_MAJOR, QUORIN_VERSION_MINOR, QUORIN_VERSION_PATCH};
}

VersionParts parseVersionParts(std::string_view text)
{
    // Anything from the first dash on is dropped. With no dash, npos keeps the whole text.
    size_t dash = text.find('-');
    std::string_view numbers = text.substr(0, dash);
    uint32_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The first two parts must end at a dot, and the third takes the rest. "1.2" fails because
        // the second part has no dot after it. More than 5 digits also fails.
        size_t end = i < 2 ? numbers.find('.') : numbers.size();
        if (end == std::string_view::npos || end == 0 || end > 5)
            return {};
        std::string_view piece = numbers.substr(0, end);
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        // from_chars must consume the whole piece, so "1a.2.3" fails. "70000" fails on the 65535
        // limit.
        if (ec != std::errc() || ptr != piece.data() + piece.size() || parts[i] > 65535)
            return {};
        numbers.remove_prefix(i < 2 ? end + 1 : end);
    }
    return {parts[0], parts[1], parts[2]};
}

std::optional<VersionParts> parseExactVersion(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    VersionParts parts = parseVersionParts(text);
    // The round trip rejects leading zeros: "01.2.3" parses to 1.2.3 but prints as "1.2.3".
    if (std::to_string(parts.major) + "." + std::to_string(parts.minor) + "." + std::to_string(parts.patch) != text)
        return std::nullopt;
    return parts;
}

} // namespace quorin
