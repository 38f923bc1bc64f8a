// The servers the core can sync with, by one-letter name, and the pairing codes that begin with
// that letter. The table is built once, on first use, and never changes; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "base/string.h"

namespace zq {

struct ServerEntry {
    char letter;
    String apiUrl;
    String webUrl;
};

// "P" production, "S" staging, lower case accepted; null for any other character.
const ServerEntry* serverForLetter(char letter);

struct PairCode {
    const ServerEntry* server;
    String rest; // the six symbols after the server letter
};

// Blanks and hyphens dropped, a-z upper-cased; then a server letter and six symbols of
// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789".
std::optional<PairCode> pairCodeServer(std::string_view code);

} // namespace zq
