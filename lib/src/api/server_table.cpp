// Server table and pairing codes; immutable after first use.
#include "api/server_table.h"

#include <string>

namespace zq {

namespace {

struct ServerTable {
    // The URLs come from build-time macros. Staging uses one URL for both its API and its web
    // address.
    ServerEntry production{'P', ZQ_PRODUCTION_API_URL, ZQ_PRODUCTION_WEB_URL};
    ServerEntry staging{'S', ZQ_STAGING_URL, ZQ_STAGING_URL};
};

const ServerTable& table()
{
    // A function-local static, so it is built once, on the first call, even with threads racing.
    static const ServerTable t;
    return t;
}

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Only ASCII a-z is changed; every other byte passes through unchanged.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

const ServerEntry* serverForLetter(char letter)
{
    switch (upper(letter)) {
    case 'P':
        return &table().production;
    case 'S':
        return &table().staging;
    default:
        return nullptr;
    }
}

std::optional<PairCode> pairCodeServer(std::string_view code)
{
    std::string normal;
    for (char c : code) {
        if (c == ' ' || c == '-')
            continue;
        normal += upper(c);
        // The loop stops as soon as an eighth symbol arrives, so long input is rejected early.
        if (normal.size() > 7)
            return std::nullopt;
    }
    if (normal.size() != 7)
        return std::nullopt;
    for (size_t i = 1; i < 7; ++i) {
        if (kAlphabet.find(normal[i]) == std::string_view::npos)
            return std::nullopt;
    }
    const char first = normal[0];
    if (first != 'P' && first != 'S')
        return std::nullopt;
    // For example, "p-abc 234" becomes "PABC234", which selects production with rest "ABC234".
    return PairCode{serverForLetter(first), String(std::string_view(normal).substr(1))};
}

} // namespace zq
