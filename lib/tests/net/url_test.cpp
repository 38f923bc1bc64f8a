/*
 * Checks the URL helpers in `zq` against fixed inputs: `parseUrl` splitting a URL into host, port
 * and target, `urlAllowed` judging a parsed URL, `isLoopbackHost`, `hasLineBreakOrNul` and
 * `logExcerpt`. Each test is table-driven or a short run of expectations, and `SCOPED_TRACE` names
 * the row that failed.
 */
#include <gtest/gtest.h>

#include "net/url.h"

namespace {

// One row of the table. When `parses` is false, the host, port, target and allowed fields are
// never read, because the loop skips to the next row.
struct UrlCase {
    const char* name;
    const char* url;
    bool parses;
    const char* host;
    uint16_t port;
    const char* target;
    bool allowed;
};

TEST(Url, ParsesAndJudgesEachForm)
{
    const UrlCase cases[] = {
        {"PlainLoopbackWithPortAndQuery", "http://127.0.0.1:8080/api/photos?since=x", true, "127.0.0.1", 8080,
         "/api/photos?since=x", true},
        {"NoPathRequestsRoot", "https://example.test", true, "example.test", 443, "/", true},
        {"QueryWithoutPathGetsRootBeforeIt", "https://example.test?a=1", true, "example.test", 443, "/?a=1", true},
        {"WssDefaultPort", "wss://relay.test/ws/device", true, "relay.test", 443, "/ws/device", true},
        {"WsLoopbackName", "ws://LOCALHOST:9/ws/device", true, "LOCALHOST", 9, "/ws/device", true},
        {"SchemeCaseBlind", "HTTP://127.0.0.1/", true, "127.0.0.1", 80, "/", true},
        {"Ipv6Loopback", "http://[::1]:81/x", true, "::1", 81, "/x", true},
        {"PlainToNetworkRefused", "http://192.0.2.1/api", true, "192.0.2.1", 80, "/api", false},
        {"PlainToLookalikeNameRefused", "http://127.0.0.1.example.test/", true, "127.0.0.1.example.test", 80, "/",
         false},
        {"OtherScheme", "ftp://127.0.0.1/", false, "", 0, "", false},
        {"NoScheme", "127.0.0.1/api", false, "", 0, "", false},
        {"EmptyHost", "http:///api", false, "", 0, "", false},
        {"PortZero", "http://127.0.0.1:0/", false, "", 0, "", false},
        {"PortTooLarge", "http://127.0.0.1:65536/", false, "", 0, "", false},
        {"PortNotANumber", "http://127.0.0.1:8x/", false, "", 0, "", false},
        {"EmptyPort", "http://127.0.0.1:/", false, "", 0, "", false},
        {"UserInfoRefused", "http://user@127.0.0.1/", false, "", 0, "", false},
        {"LineBreakRefused", "http://127.0.0.1/a\r\nX: y", false, "", 0, "", false},
        {"SpaceRefused", "http://127.0.0.1/a b", false, "", 0, "", false},
        {"FragmentRefused", "http://127.0.0.1/a#b", false, "", 0, "", false},
        {"UnclosedBracket", "http://[::1/x", false, "", 0, "", false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = zq::parseUrl(c.url);
        // `ASSERT_EQ` returns from the whole test on a mismatch, so the rows after a failing one
        // go unchecked.
        ASSERT_EQ(url.has_value(), c.parses);
        if (!url)
            continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        // In these rows only plain `http` to a host outside loopback is refused; a look-alike name
        // such as 127.0.0.1.example.test counts as outside.
        EXPECT_EQ(zq::urlAllowed(*url), c.allowed);
    }
}

TEST(Url, LoopbackIsOnlyTheLoopbackRange)
{
    for (const char* host : {"127.0.0.1", "127.255.1.2", "localhost", "::1"})
        EXPECT_TRUE(zq::isLoopbackHost(host)) << host;
    for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.1.", "127.0.0.256", "127.0.0.01x", "localhost.test", "",
                             "0.0.0.0"})
        EXPECT_FALSE(zq::isLoopbackHost(host)) << host;
}

TEST(Url, HeaderTextWithLineBreakOrNulIsCaught)
{
    EXPECT_FALSE(zq::hasLineBreakOrNul("Bearer abc.def"));
    EXPECT_TRUE(zq::hasLineBreakOrNul("abc\r\nX-Evil: 1"));
    EXPECT_TRUE(zq::hasLineBreakOrNul("abc\n"));
    // The explicit length of 4 keeps the NUL inside the view; a bare `const char*` would end at
    // it.
    EXPECT_TRUE(zq::hasLineBreakOrNul(std::string_view("ab\0c", 4)));
}

TEST(Url, LogExcerptIsBoundedAndEscaped)
{
    EXPECT_EQ(zq::logExcerpt("a\nb").str(), "a\\x0ab");
    const std::string longText(2000, 'x');
    // 2000 bytes are cut to the first 512, followed by an ellipsis.
    EXPECT_EQ(zq::logExcerpt(longText).str(), std::string(512, 'x') + "…");
    // A cut inside a two-byte character backs up to its start.
    std::string accented(511, 'x');
    accented += "éé";
    // The 512-byte cut falls on the second byte of the first é, so the excerpt keeps only the 511
    // `x` bytes.
    EXPECT_EQ(zq::logExcerpt(accented).str(), std::string(511, 'x') + "…");
}

} // namespace
