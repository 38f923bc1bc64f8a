// The relay WebSocket client against the test server on 127.0.0.1: upgrade headers, the message
// cap, fragments and binary, close and drop, refusals and retries, TLS, and close from each state.
// Callbacks and log lines land in one recorder (its own mutex) that the test thread waits on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "net/ws_backoff.h"
#include "net/ws_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline = 20s;
// Long enough that a test never sees the next attempt unless it is the point.
constexpr milliseconds kNever = 600s;

// Reconnects in milliseconds; connecting and idle generous, so a loaded machine (sanitizers) does
// not turn a slow handshake into a failure the test did not ask for.
zq::SyncTimings fastTimings()
{
    zq::SyncTimings t = zq::SyncTimings{}.scaled(0.01);
    t.wsConnect = 10s;
    t.wsSend = 10s;
    t.wsIdle = 60s;
    return t;
}

// What the client did, in order: "up", "down", "message", and its "ws:" log lines.
class WsEvents {
public:
    zq::WsMessageHandler messages()
    {
        return [this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_messages.emplace_back(text);
            push("message");
        };
    }
    zq::WsStateHandler states()
    {
        return [this](bool up) {
            std::lock_guard lock(m_mutex);
            push(up ? "up" : "down");
        };
    }
    void logLine(const zqtest::LogLine& line)
    {
        if (line.text.rfind("ws:", 0) != 0)
            return;
        std::lock_guard lock(m_mutex);
        m_logs.push_back(line);
        push(line.text);
    }

    bool waitFor(const std::string& entry, size_t n = 1, milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return countLocked(entry) >= n; });
    }
    bool waitForLogStart(const std::string& start, size_t n = 1, milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return logsStartingLocked(start) >= n; });
    }
    size_t count(const std::string& entry) const
    {
        std::lock_guard lock(m_mutex);
        return countLocked(entry);
    }
    size_t logsStarting(const std::string& start) const
    {
        std::lock_guard lock(m_mutex);
        return logsStartingLocked(start);
    }
    size_t logsAt(ZqLogLevel level) const
    {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_logs.begin(), m_logs.end(), [&](const zqtest::LogLine& l) { return l.level == level; });
    }
    std::vector<std::string> timeline() const
    {
        std::lock_guard lock(m_mutex);
        return m_timeline;
    }
    std::vector<std::string> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<zqtest::LogLine> logs() const
    {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }
    // Whether `wanted` occur in this order (others may lie between).
    bool inOrder(const std::vector<std::string>& wanted) const
    {
        const std::vector<std::string> all = timeline();
        size_t at = 0;
        for (const std::string& entry : all)
            if (at < wanted.size() && entry == wanted[at])
                ++at;
        return at == wanted.size();
    }

private:
    void push(std::string entry)
    {
        m_timeline.push_back(std::move(entry));
        m_changed.notify_all();
    }
    size_t countLocked(const std::string& entry) const
    {
        return std::count(m_timeline.begin(), m_timeline.end(), entry);
    }
    size_t logsStartingLocked(const std::string& start) const
    {
        return std::count_if(m_logs.begin(), m_logs.end(),
                             [&](const zqtest::LogLine& l) { return l.text.rfind(start, 0) == 0; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_timeline;
    std::vector<std::string> m_messages;
    std::vector<zqtest::LogLine> m_logs;
};

// For what the test server offers no wait of its own (the texts it received): a bounded poll.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout = kDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string timelineText(const WsEvents& events)
{
    std::string out;
    for (const std::string& entry : events.timeline())
        out += "\n  " + entry;
    return out;
}

// One WebSocket frame as a server writes it (unmasked unless asked).
std::string frame(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = false)
{
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const uint8_t maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        out += static_cast<char>(maskBit | payload.size());
    } else if (payload.size() <= 0xffff) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xff);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xff);
    }
    if (masked)
        out += std::string(4, '\0'); // a zero key leaves the payload as it is
    return out + payload;
}

// The answer to an upgrade request: 101 with its accept key (RFC 6455 4.2.2), then `frames`. Sent as
// a route's raw reply, the frames leave no room for the relay's own writes to cross them.
std::string switchingProtocols(const zqtest::TestRequest& request, const std::string& frames)
{
    const std::string key = request.header("Sec-WebSocket-Key").value_or("") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(key.data(), key.size(), digest, &digestSize, EVP_sha1(), nullptr);
    unsigned char accept[4 * EVP_MAX_MD_SIZE];
    const int acceptSize = EVP_EncodeBlock(accept, digest, static_cast<int>(digestSize));
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           std::string(reinterpret_cast<const char*>(accept), static_cast<size_t>(acceptSize)) + "\r\n\r\n" + frames;
}

std::string closePayload(uint16_t code, const std::string& reason)
{
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

class WsClientTest : public ::testing::Test {
protected:
    WsClientTest() { nextRow(); }

    // A fresh server and recorder, so that nothing one row left behind (a device still closing, a
    // late line) is seen by the next. Only between rows, with every client of the last one closed.
    void nextRow()
    {
        m_server.reset();
        m_server = std::make_unique<zqtest::TestServer>();
        m_events.push_back(std::make_unique<WsEvents>());
        m_current.store(m_events.back().get());
    }
    zqtest::TestServer& server() { return *m_server; }
    WsEvents& events() { return *m_current.load(); }

    std::unique_ptr<zq::WsClient> makeClient(std::optional<zq::WsClientOptions> options = {})
    {
        if (!options) {
            options.emplace();
            options->timings = fastTimings();
        }
        return zq::makeWsClient(std::move(*options));
    }
    bool openOn(zq::WsClient& client, const std::string& url, const std::string& token = "a-token")
    {
        return client.open(url, token, events().messages(), events().states());
    }
    // A client opened on the server and connected.
    std::unique_ptr<zq::WsClient> connectedClient(std::optional<zq::WsClientOptions> options = {})
    {
        auto client = makeClient(std::move(options));
        EXPECT_TRUE(openOn(*client, server().wsUrl()));
        EXPECT_TRUE(events().waitFor("up")) << timelineText(events());
        EXPECT_TRUE(server().waitForDevices(1));
        return client;
    }

    // A client whose one connection gets `frames` right after the upgrade, then the server's end.
    std::unique_ptr<zq::WsClient> clientGetting(const std::string& frames)
    {
        server().route(
            "GET", "/raw",
            [frames](const zqtest::TestRequest& request) {
                zqtest::TestReply reply;
                reply.raw = switchingProtocols(request, frames);
                return reply;
            },
            1);
        auto client = makeClient();
        EXPECT_TRUE(openOn(*client, server().baseUrl() + "/raw"));
        EXPECT_TRUE(events().waitFor("up")) << timelineText(events());
        return client;
    }

private:
    std::vector<std::unique_ptr<WsEvents>> m_events;
    std::atomic<WsEvents*> m_current{nullptr};
    std::unique_ptr<zqtest::TestServer> m_server;
    zqtest::LogCapture m_log{[this](const zqtest::LogLine& line) {
        if (WsEvents* events = m_current.load())
            events->logLine(line);
    }};
};

// --- The upgrade request ---------------------------------------------------------------------

struct UpgradeCase {
    const char* name;
    const char* token;
    const char* authorization; // null: no such header
};

TEST_F(WsClientTest, UpgradeCarriesTheBearerOnlyWithAToken)
{
    const UpgradeCase cases[] = {
        // A token dropped on the way would leave the relay unauthenticated.
        {"TokenSentAsBearer", "tok-123.abc", "Bearer tok-123.abc"},
        // An empty token must not become "Bearer " (the server would read it as a bad token).
        {"EmptyTokenSendsNoHeader", "", nullptr},
    };
    for (const UpgradeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient();
        ASSERT_TRUE(openOn(*client, server().wsUrl(), c.token));
        ASSERT_TRUE(server().waitForDevices(1));
        const std::vector<zqtest::TestRequest> upgrades = server().upgrades();
        ASSERT_FALSE(upgrades.empty());
        const zqtest::TestRequest& request = upgrades.back();
        EXPECT_EQ(request.path(), "/ws/device");
        EXPECT_EQ(request.header("User-Agent").value_or(""), "zqlib/1.0");
        if (c.authorization) {
            EXPECT_EQ(request.header("Authorization").value_or("(none)"), c.authorization);
        } else {
            EXPECT_FALSE(request.header("Authorization").has_value());
        }
        client->close();
        for (const zqtest::LogLine& line : events().logs())
            EXPECT_EQ(line.text.find("tok-123"), std::string::npos) << line.text;
        nextRow();
    }
}

TEST_F(WsClientTest, HttpAddressIsTakenAsItsWebSocketForm)
{
    auto client = makeClient();
    ASSERT_TRUE(openOn(*client, server().baseUrl() + "/ws/device"));
    EXPECT_TRUE(events().waitFor("up")) << timelineText(events());
    EXPECT_TRUE(client->isConnected());
}

// --- Refused at open ---------------------------------------------------------------------------

struct RefusedOpenCase {
    const char* name;
    std::string url;
    std::string token;
    const char* warningStart;
};

TEST_F(WsClientTest, OpenRefusesWithOneWarningAndStartsNothing)
{
    const RefusedOpenCase cases[] = {
        // 192.0.2.1 (TEST-NET-1) is never contacted: the refusal comes before any thread.
        {"PlainWsToNetworkHost", "ws://192.0.2.1:9/ws/device", "tok", "ws: refusing plain ws to 192.0.2.1"},
        {"PlainHttpFormToNetworkHost", "http://192.0.2.1/ws/device", "tok", "ws: refusing plain ws to 192.0.2.1"},
        {"Malformed", "ws:/127.0.0.1/ws/device", "tok", "ws: malformed url 'ws:/127.0.0.1/ws/device'"},
        {"OtherScheme", "ftp://127.0.0.1/ws/device", "tok", "ws: malformed url"},
        // A line break in the token would forge a header line of the upgrade.
        {"TokenWithLineBreak", server().wsUrl(), "tok\r\nX-Evil: 1", "ws: refusing to open: the token"},
        {"TokenWithNul", server().wsUrl(), std::string("tok\0x", 5), "ws: refusing to open: the token"},
    };
    for (const RefusedOpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t warningsBefore = events().logsAt(ZQ_LOG_WARNING);
        auto client = makeClient();
        EXPECT_FALSE(client->open(c.url, c.token, events().messages(), events().states()));
        EXPECT_EQ(events().logsAt(ZQ_LOG_WARNING), warningsBefore + 1);
        EXPECT_EQ(events().logsStarting(c.warningStart), 1u) << timelineText(events());
        EXPECT_FALSE(client->isConnected());
        EXPECT_FALSE(client->send("x"));
        client->close();
        EXPECT_TRUE(server().upgrades().empty());
        for (const zqtest::LogLine& line : events().logs())
            EXPECT_EQ(line.text.find("X-Evil"), std::string::npos) << line.text;
        nextRow();
    }
}

TEST_F(WsClientTest, SecondOpenIsRefusedAndLeavesTheConnectionAlone)
{
    auto client = connectedClient();
    std::atomic<bool> secondHandlerCalled{false};
    EXPECT_FALSE(client->open(
        server().wsUrl(), "other", [&](std::string_view) { secondHandlerCalled = true; },
        [&](bool) { secondHandlerCalled = true; }));
    EXPECT_EQ(events().count("ws: open called twice; close first"), 1u);

    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(server().sendText("still here"));
    ASSERT_TRUE(events().waitFor("message"));
    EXPECT_EQ(events().received(), std::vector<std::string>{"still here"});
    EXPECT_EQ(server().upgrades().size(), 1u);
    EXPECT_EQ(events().count("down"), 0u);
    client->close();
    EXPECT_FALSE(secondHandlerCalled);
}

// --- Messages ----------------------------------------------------------------------------------

struct CapCase {
    const char* name;
    size_t size;
    std::vector<size_t> pieces; // empty: one frame
    bool delivered;
};

TEST_F(WsClientTest, MessagesAreCappedAtOneMebibyteCountedAcrossPieces)
{
    const CapCase cases[] = {
        // An off-by-one cap (>= instead of >) would drop the largest allowed message.
        {"ExactlyTheLimitDelivered", zq::kWsMaxMessage, {}, true},
        {"OneByteOverDropped", zq::kWsMaxMessage + 1, {}, false},
        // A cap counted per frame rather than per message would let this through.
        {"OneByteOverInTwoPiecesDropped", zq::kWsMaxMessage + 1, {zq::kWsMaxMessage, 1}, false},
        {"ExactlyTheLimitInPiecesDelivered", zq::kWsMaxMessage, {4096, 1000, zq::kWsMaxMessage - 5096}, true},
    };
    const std::string overLine = "ws: message exceeded 1048576 bytes; dropping the connection";
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t ups = events().count("up");
        const size_t messages = events().count("message");
        const size_t overLines = events().count(overLine);
        auto client = makeClient();
        ASSERT_TRUE(openOn(*client, server().wsUrl()));
        ASSERT_TRUE(events().waitFor("up", ups + 1));
        ASSERT_TRUE(server().waitForDevices(1));
        std::string text(c.size, 'm');
        text.front() = '<';
        text.back() = '>';
        ASSERT_TRUE(c.pieces.empty() ? server().sendText(text) : server().sendFragmented(text, c.pieces));
        if (c.delivered) {
            ASSERT_TRUE(events().waitFor("message", messages + 1));
            EXPECT_EQ(events().received().back(), text);
            EXPECT_EQ(events().count(overLine), overLines);
        } else {
            ASSERT_TRUE(events().waitFor(overLine, overLines + 1)) << timelineText(events());
            // The connection is dropped, then made again after the delay.
            EXPECT_TRUE(events().waitFor("up", ups + 2)) << timelineText(events());
            EXPECT_EQ(events().count("message"), messages);
            const auto warnings = events().logs();
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const zqtest::LogLine& l) {
                return l.text == overLine && l.level == ZQ_LOG_WARNING;
            }));
        }
        client->close();
        nextRow();
    }
}

TEST_F(WsClientTest, FragmentsAreDeliveredOnceWholeAndBinaryNever)
{
    auto client = connectedClient();
    ASSERT_TRUE(server().sendFragmented("hello fragmented world", {5, 6, 11}));
    ASSERT_TRUE(server().sendBinary("binary bytes"));
    // A binary message in two frames, then a text: only the texts may arrive. (After raw bytes the
    // server writes nothing of its own, so the text goes raw too.)
    ASSERT_TRUE(server().sendRaw(frame(0x2, "bin", false) + frame(0x0, "ary", true) + frame(0x1, "after")));
    ASSERT_TRUE(events().waitFor("message", 2));
    EXPECT_EQ(events().received(), (std::vector<std::string>{"hello fragmented world", "after"}));
    EXPECT_EQ(events().count("down"), 0u);
}

TEST_F(WsClientTest, SendReachesTheServerOnlyWhileConnected)
{
    auto client = makeClient();
    EXPECT_FALSE(client->send("before open"));

    server().refuseUpgrades(503);
    ASSERT_TRUE(openOn(*client, server().wsUrl()));
    ASSERT_TRUE(events().waitForLogStart("ws: upgrade refused with HTTP 503"));
    EXPECT_FALSE(client->send("while down"));

    server().refuseUpgrades(503, 0);
    ASSERT_TRUE(events().waitFor("up")) << timelineText(events());
    ASSERT_TRUE(server().waitForDevices(1));
    EXPECT_TRUE(client->send("while up"));
    EXPECT_TRUE(waitUntil([&] { return !server().received().empty(); }));
    EXPECT_EQ(server().received(), std::vector<std::string>{"while up"});
    // A send refused for want of a connection is not logged.
    EXPECT_EQ(events().logsStarting("ws: send"), 0u);
}

TEST_F(WsClientTest, CallbackMaySendOnTheConnectionThread)
{
    // The connection thread runs its own io: a send from inside its callback must not wait on itself.
    std::unique_ptr<zq::WsClient> client = makeClient();
    zq::WsClient* self = client.get();
    std::atomic<bool> echoed{false};
    ASSERT_TRUE(client->open(
        server().wsUrl(), "tok",
        [&](std::string_view text) {
            echoed = self->send("echo " + std::string(text));
            events().messages()(text);
        },
        events().states()));
    ASSERT_TRUE(events().waitFor("up"));
    ASSERT_TRUE(server().waitForDevices(1));
    ASSERT_TRUE(server().sendText("ping"));
    ASSERT_TRUE(events().waitFor("message"));
    EXPECT_TRUE(echoed);
    EXPECT_TRUE(waitUntil([&] { return !server().received().empty(); }));
    EXPECT_EQ(server().received(), std::vector<std::string>{"echo ping"});
}

// --- How connections end -------------------------------------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(zqtest::TestServer&, zq::WsClient&)> end;
    bool reconnects;
    const char* logged; // the line the end leaves, or null
};

TEST_F(WsClientTest, EachConnectionEndsWithExactlyOneDown)
{
    const EndCase cases[] = {
        {"ServerCloses", [](zqtest::TestServer& s, zq::WsClient&) { s.closeDevices(1000, "bye"); }, true,
         "ws: close/error reason='bye' code=1000"},
        {"ServerDrops", [](zqtest::TestServer& s, zq::WsClient&) { s.dropDevices(); }, true, nullptr},
        // close() gives its down from the connection thread before it returns, and logs no error.
        {"ClientCloses", [](zqtest::TestServer&, zq::WsClient& c) { c.close(); }, false, nullptr},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectedClient();
        c.end(server(), *client);
        if (c.reconnects) {
            ASSERT_TRUE(events().waitFor("up", 2)) << timelineText(events());
            client->close();
        }
        std::vector<std::string> states;
        for (const std::string& entry : events().timeline())
            if (entry == "up" || entry == "down")
                states.push_back(entry);
        const std::vector<std::string> once{"up", "down"};
        const std::vector<std::string> twice{"up", "down", "up", "down"};
        EXPECT_EQ(states, c.reconnects ? twice : once);
        if (c.logged) {
            EXPECT_EQ(events().count(c.logged), 1u) << timelineText(events());
        }
        if (!c.reconnects) {
            EXPECT_EQ(events().logsStarting("ws: receive ended"), 0u) << timelineText(events());
        }
        EXPECT_FALSE(client->isConnected());
        client.reset();
        nextRow();
    }
}

struct PeerCloseCase {
    const char* name;
    std::string closeFrame;
    const char* logged;
};

TEST_F(WsClientTest, PeerCloseIsLoggedWithItsCodeAndReason)
{
    const PeerCloseCase cases[] = {
        {"CodeAndReason", frame(0x8, closePayload(4001, "going away")),
         "ws: close/error reason='going away' code=4001"},
        {"CodeWithoutReason", frame(0x8, closePayload(1001, "")), "ws: close/error reason='' code=1001"},
        {"NoStatusAtAll", frame(0x8, ""), "ws: closed by peer"},
        // A reason is outside text: a line break in it must not start a forged log line.
        {"ReasonWithLineBreakEscaped", frame(0x8, closePayload(4000, "a\nb")),
         "ws: close/error reason='a\\x0ab' code=4000"},
    };
    for (const PeerCloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = clientGetting(c.closeFrame);
        ASSERT_TRUE(events().waitFor("down"));
        EXPECT_EQ(events().count(c.logged), 1u) << timelineText(events());
        client->close();
        nextRow();
    }
}

struct RawFrameCase {
    const char* name;
    std::string bytes;
};

TEST_F(WsClientTest, ProtocolFaultsFromTheServerEndTheConnectionQuietly)
{
    const RawFrameCase cases[] = {
        // A client must refuse masked frames from a server (RFC 6455 5.1).
        {"MaskedServerFrame", frame(0x1, "masked", true, true)},
        {"ReservedOpcode", frame(0x3, "reserved")},
        {"InvalidUtf8Text", frame(0x1, std::string("\xff\xfe", 2))},
        {"ContinuationWithoutStart", frame(0x0, "orphan")},
    };
    for (const RawFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = clientGetting(c.bytes);
        ASSERT_TRUE(events().waitFor("down")) << timelineText(events());
        EXPECT_EQ(events().logsStarting("ws: receive ended (error "), 1u) << timelineText(events());
        EXPECT_TRUE(events().received().empty());
        client->close();
        nextRow();
    }
}

// --- Refusals and retries ----------------------------------------------------------------------

TEST_F(WsClientTest, RefusedUpgradesAreLoggedAndRetried)
{
    for (const int status : {200, 401}) {
        SCOPED_TRACE(status);
        const std::string refused = "ws: upgrade refused with HTTP " + std::to_string(status);
        server().refuseUpgrades(status, 2);
        auto client = makeClient();
        ASSERT_TRUE(openOn(*client, server().wsUrl()));
        ASSERT_TRUE(events().waitFor("up")) << timelineText(events());
        EXPECT_EQ(events().count(refused), 2u);
        EXPECT_TRUE(events().inOrder({refused, refused, "ws: connected", "up"})) << timelineText(events());
        EXPECT_EQ(server().upgrades().size(), 3u);
        client->close();
        nextRow();
    }
}

TEST(WsBackoff, DelaysDoubleToTheMostAndResetAfterAStableConnection)
{
    zq::SyncTimings t;
    zq::WsBackoff backoff(t);
    std::vector<int64_t> series;
    for (int i = 0; i < 8; ++i)
        series.push_back(backoff.next().count());
    EXPECT_EQ(series, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 32000, 32000}));

    // A connection just short of stable keeps the series where it was.
    backoff.connectionLasted(t.wsStableAfter - 1ms);
    EXPECT_EQ(backoff.next().count(), 32000);
    backoff.connectionLasted(t.wsStableAfter);
    EXPECT_EQ(backoff.next().count(), 1000);
    EXPECT_EQ(backoff.next().count(), 2000);
}

TEST(WsBackoff, MostNotAPowerOfTwoOfFirstIsReachedNotPassed)
{
    zq::SyncTimings t;
    t.wsReconnectFirst = 3ms;
    t.wsReconnectMax = 10ms;
    zq::WsBackoff backoff(t);
    std::vector<int64_t> series;
    for (int i = 0; i < 4; ++i)
        series.push_back(backoff.next().count());
    EXPECT_EQ(series, (std::vector<int64_t>{3, 6, 10, 10}));
}

// --- Close from each state ----------------------------------------------------------------------

// A listener on 127.0.0.1 that takes one connection, reads what the client sends first and never
// answers: the client is left waiting for its upgrade (or TLS) reply. Its thread only accepts and
// reads; the first bytes are handed over under its mutex.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no silent listener";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentListener()
    {
        // Ends a blocked accept; a blocked read ends when the client closes or at its timeout.
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_peer >= 0)
            ::close(m_peer);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    std::optional<std::string> waitForFirstBytes(milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, timeout, [&] { return m_first.has_value(); }))
            return std::nullopt;
        return m_first;
    }

private:
    void serve()
    {
        const int peer = ::accept(m_fd, nullptr, nullptr);
        if (peer < 0)
            return;
        const timeval limit{30, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char bytes[256];
        const ssize_t got = ::recv(peer, bytes, sizeof(bytes), 0);
        {
            std::lock_guard lock(m_mutex);
            m_peer = peer;
            m_first = std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0);
        }
        m_arrived.notify_all();
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    int m_peer = -1; // under m_mutex until the thread is joined
    std::optional<std::string> m_first;
};

// close() must return promptly whatever the thread is doing: a bound well above any honest
// close and far below the delays the test sets up.
constexpr milliseconds kPrompt = 5s;

template <typename F> milliseconds timed(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(WsClientTest, CloseDuringTheReconnectDelayIsPromptAndEndsTheAttempts)
{
    zq::WsClientOptions options;
    options.timings = fastTimings();
    options.timings.wsReconnectFirst = kNever;
    options.timings.wsReconnectMax = kNever;
    server().refuseUpgrades(401);
    auto client = makeClient(options);
    ASSERT_TRUE(openOn(*client, server().wsUrl()));
    ASSERT_TRUE(events().waitFor("ws: upgrade refused with HTTP 401"));
    EXPECT_LT(timed([&] { client->close(); }), kPrompt);
    // The thread has been joined: no attempt can still be on its way.
    EXPECT_EQ(server().upgrades().size(), 1u);
    EXPECT_EQ(events().count("up"), 0u);
}

struct PendingCase {
    const char* name;
    const char* scheme;
    const char* firstBytes; // what the client is waiting on an answer to
};

TEST_F(WsClientTest, CloseWhileTheServerNeverAnswersIsPromptAndSilent)
{
    const PendingCase cases[] = {
        {"UpgradeRequestSent", "ws", "GET /ws HTTP/1.1\r\n"},
        {"TlsHelloSent", "wss", "\x16\x03"}, // a TLS handshake record
    };
    for (const PendingCase& c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener silent;
        zq::WsClientOptions options;
        options.timings = fastTimings();
        options.timings.wsConnect = kNever;
        auto client = makeClient(options);
        ASSERT_TRUE(openOn(*client, std::string(c.scheme) + "://127.0.0.1:" + std::to_string(silent.port()) + "/ws"));
        const std::optional<std::string> first = silent.waitForFirstBytes();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->rfind(c.firstBytes, 0), 0u);
        EXPECT_LT(timed([&] { client->close(); }), kPrompt);
        // A failure close caused is not one to report.
        EXPECT_EQ(events().logsAt(ZQ_LOG_WARNING), 0u) << timelineText(events());
        EXPECT_EQ(events().logsAt(ZQ_LOG_INFO), 0u) << timelineText(events());
        nextRow();
    }
}

TEST_F(WsClientTest, AbortFlagEndsTheConnectionLikeClose)
{
    zq::WsClientOptions options;
    options.timings = fastTimings();
    options.abort = std::make_shared<std::atomic<bool>>(false);
    auto client = connectedClient(options);
    const size_t receiveEnded = events().logsStarting("ws: receive ended");
    options.abort->store(true);
    ASSERT_TRUE(events().waitFor("down")) << timelineText(events());
    EXPECT_LT(timed([&] { client->close(); }), kPrompt);
    EXPECT_EQ(events().timeline().back(), "down");
    EXPECT_EQ(events().count("down"), 1u);
    EXPECT_EQ(server().upgrades().size(), 1u);
    EXPECT_EQ(events().logsStarting("ws: receive ended"), receiveEnded);
}

TEST_F(WsClientTest, IdleConnectionIsKeptByPings)
{
    zq::WsClientOptions options;
    options.timings = fastTimings();
    // Pings go out at half this; without them nothing would arrive and the connection would end.
    options.timings.wsIdle = 1s;
    auto client = connectedClient(options);
    EXPECT_FALSE(events().waitFor("down", 1, 5 * options.timings.wsIdle)) << timelineText(events());
    EXPECT_TRUE(client->isConnected());
}

// --- TLS -----------------------------------------------------------------------------------------

struct WsTlsCase {
    const char* name;
    const char* certificateHost; // the name the server's certificate carries
    bool trustTestCa;
    bool connects;
};

TEST(WsClientTls, ConnectsOnlyToAVerifiedCertificateForTheHost)
{
    const WsTlsCase cases[] = {
        {"TrustedCaAndHost", "127.0.0.1", true, true},
        // The system's roots do not know the test CA: an unverified peer must never carry the token.
        {"UnknownCa", "127.0.0.1", false, false},
        // A valid chain for another name is no better than none (host name verification).
        {"CertificateForAnotherHost", "wrong.example", true, false},
    };
    for (const WsTlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::TempDir folder;
        const zqtest::TestCertificates certificates = zqtest::makeTestCertificates(folder.str(), c.certificateHost);
        zqtest::TestServerOptions serverOptions;
        serverOptions.certFile = certificates.certFile;
        serverOptions.keyFile = certificates.keyFile;
        zqtest::TestServer server(serverOptions);
        WsEvents events;
        zqtest::LogCapture log([&](const zqtest::LogLine& line) { events.logLine(line); });

        zq::WsClientOptions options;
        options.timings = fastTimings();
        if (c.trustTestCa)
            options.caFile = certificates.caFile;
        auto client = zq::makeWsClient(options);
        ASSERT_EQ(server.wsUrl().rfind("wss://", 0), 0u);
        ASSERT_TRUE(client->open(server.wsUrl(), "tls-token", events.messages(), events.states()));
        if (c.connects) {
            ASSERT_TRUE(events.waitFor("up")) << timelineText(events);
            ASSERT_TRUE(server.waitForDevices(1));
            ASSERT_TRUE(server.sendText("over tls"));
            ASSERT_TRUE(events.waitFor("message"));
            EXPECT_TRUE(server.upgrades().at(0).tls);
        } else {
            // Failed, and tried again after the delay.
            ASSERT_TRUE(events.waitForLogStart("ws: TLS handshake failed", 2)) << timelineText(events);
            EXPECT_EQ(events.count("up"), 0u);
            EXPECT_TRUE(server.upgrades().empty());
        }
        client->close();
    }
}

} // namespace
