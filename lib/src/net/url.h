// URLs as the sync clients take them, and the checks made before any byte goes out: which
// addresses may carry a bearer token in clear, which texts may become a header. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/string.h"

namespace zq {

struct Url {
    std::string scheme;  // lower case: http, https, ws or wss
    std::string host;    // as written, without the brackets of an IPv6 address
    uint16_t port = 0;   // the scheme's default when the URL names none
    std::string target;  // path and query; "/" when the URL has no path
    bool secure = false; // https or wss
};

// http, https, ws and wss URLs with a host; none for anything else (other schemes, no host, a
// port outside 1-65535, user info, spaces or control bytes, a fragment).
std::optional<Url> parseUrl(std::string_view url);

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

// A bearer token crosses a network only under TLS: plain http and ws go to loopback hosts alone.
bool urlAllowed(const Url& url);

// CR, LF or NUL: such a text would end a header line or forge another.
bool hasLineBreakOrNul(std::string_view text);

// Every byte but the unreserved letters, digits and "-._~" as %XX: text that goes into a query
// whole, whatever it holds.
String percentEncode(std::string_view text);

// Outside text (a reply body, a message) for a log line: at most 512 bytes, controls escaped.
String logExcerpt(std::string_view text);

} // namespace zq
