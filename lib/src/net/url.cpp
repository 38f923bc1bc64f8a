/*
 * Parses the sync clients' URLs into scheme, host, port and target, refusing every form they do
 * not use. It also holds the small text checks made before a request: loopback hosts, the rule
 * that a token travels in clear only to loopback, header-breaking bytes, query encoding and log
 * excerpts. Each function stands alone; a Url from parseUrl is what urlAllowed judges.
 */
#include "net/url.h"

#include <charconv>
#include <string>

#include "base/log_text.h"
#include "base/string.h"

namespace zq {

namespace {

std::string lower(std::string_view text)
{
    return asciiLower(text).str();
}

} // namespace

std::optional<Url> parseUrl(std::string_view text)
{
    // Spaces, controls and DEL are refused first, so no later step needs to look for them.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::nullopt;
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    Url url;
    url.scheme = lower(text.substr(0, colon));
    if (url.scheme == "http" || url.scheme == "ws")
        url.port = 80;
    else if (url.scheme == "https" || url.scheme == "wss")
        url.port = 443, url.secure = true;
    else
        return std::nullopt;

    std::string_view rest = text.substr(colon + 3);
    // The authority ends at the first of "/?#": "h:8080?a=1" gives authority "h:8080" and target
    // "?a=1".
    const size_t pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view target = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    // A '#' anywhere in the target is a fragment and an '@' in the authority is user info; both
    // are refused.
    if (target.find('#') != std::string_view::npos || authority.find('@') != std::string_view::npos)
        return std::nullopt;

    std::string_view portText;
    // In a bracketed IPv6 host, only ":port" may follow ']', so "[::1]x" and "[::1]:" are refused.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        // Without brackets the first colon starts the port, so a bare "::1" leaves an empty host
        // and is refused.
        const size_t portColon = authority.find(':');
        url.host = std::string(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) {
            portText = authority.substr(portColon + 1);
            if (portText.empty())
                return std::nullopt;
        }
    }
    if (url.host.empty())
        return std::nullopt;
    if (!portText.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars must consume the whole text, so "80a" and "+80" fail, as do 0 and anything
        // above 65535.
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
            return std::nullopt;
        url.port = static_cast<uint16_t>(port);
    }
    // A bare query gains a leading "/": "?a=1" becomes "/?a=1", and no target at all becomes "/".
    url.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return url;
}

bool isLoopbackHost(std::string_view host)
{
    const std::string name = lower(host);
    if (name == "localhost" || name == "::1")
        return true;
    // 127.a.b.c, each part a decimal number up to 255.
    if (!name.starts_with("127."))
        return false;
    int parts = 0;
    size_t at = 0;
    // Looping while at <= size also checks the part after a trailing dot: "127.0.0.1." ends with
    // an empty part and fails, and "127.1" has only two parts.
    while (at <= name.size()) {
        const size_t dot = std::min(name.find('.', at), name.size());
        const std::string_view part(name.data() + at, dot - at);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

bool urlAllowed(const Url& url)
{
    return url.secure || isLoopbackHost(url.host);
}

bool hasLineBreakOrNul(std::string_view text)
{
    // The explicit length of 3 puts the NUL into the set; a plain literal would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

String percentEncode(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        // The high nibble, then the low one: a space (0x20) becomes "%20".
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return String(std::move(out));
}

String logExcerpt(std::string_view text)
{
    constexpr size_t limit = 512;
    if (text.size() <= limit)
        return logText(text);
    // Cut at a character boundary so the excerpt stays valid UTF-8.
    size_t cut = limit;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte; text[limit]
    // exists because the text is longer than limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return String(logText(text.substr(0, cut)).str() + "…");
}

} // namespace zq
