// zq::HttpClient over libcurl against the test server on 127.0.0.1: what goes on the wire, what a
// reply may do to the client, TLS, redirects and abort. Each test owns its client; the servers run
// their own threads, and waits take deadlines.
#include <gtest/gtest.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Views the reply bytes as text so they can be compared with and printed beside the expected
// strings.
std::string bodyText(const zq::Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const uint8_t> asBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Deterministic letters whose position is hard to fake: `(i * 7) % 26` repeats every 26 bytes, and
// `i / 251` shifts that cycle every 251 bytes. For example, i=0 gives 'a', i=1 gives 'h' and i=251
// gives 'q'. Equal-sized pieces taken from different places therefore differ, and a reordered or
// dropped piece shows in the comparison.
std::string pattern(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

// A scripted reply; `edit` adds the faults.
zqtest::TestReply answer(int status, std::string body = {}, zqtest::Headers headers = {})
{
    zqtest::TestReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Runs `edit` on the reply to set fault fields such as `chunked` or `closeAfterBody`. A braced
// header list cannot deduce `Edit`, so calls that pass headers pick the overload above.
template <typename Edit> zqtest::TestReply answer(int status, std::string body, Edit edit)
{
    zqtest::TestReply r = answer(status, std::move(body));
    edit(r);
    return r;
}

// The test server serves https with the generated certificate and key; the CA file stays with the
// client side.
zqtest::TestServerOptions tlsOptions(const zqtest::TestCertificates& certs)
{
    zqtest::TestServerOptions o;
    o.certFile = certs.certFile;
    o.keyFile = certs.keyFile;
    return o;
}

// The headers a request carried beyond the three libcurl always writes (Host, User-Agent,
// Content-Length), in order: what the client chose to send.
Pairs addedHeaders(const zqtest::TestRequest& request)
{
    Pairs out;
    for (const auto& [name, value] : request.headers) {
        // Header names are case-insensitive on the wire, so the three libcurl headers are matched
        // in lower case whatever spelling arrived.
        const std::string lower = zq::asciiLower(name).str();
        if (lower != "host" && lower != "user-agent" && lower != "content-length")
            out.emplace_back(name, value);
    }
    return out;
}

// Keeps only warning-level lines. Info lines, such as the single one an abort writes, are left
// out.
std::vector<std::string> warnings(const zqtest::LogCapture& log)
{
    std::vector<std::string> out;
    for (const zqtest::LogLine& line : log.lines())
        if (line.level == ZQ_LOG_WARNING)
            out.push_back(line.text);
    return out;
}

// A port nothing listens on: bound, then closed.
uint16_t closedPort()
{
    // Binding to port 0 lets the kernel choose a free loopback port. Closing the socket straight
    // after leaves a port where a connect is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A bare listener on 127.0.0.1 for what the test server does not show: how many connections a
// client opens, and a peer that never reads. Each connection is served on a thread of its own
// until the listener is destroyed.
class RawListener {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;

    // Binds a kernel-chosen loopback port with a backlog of 8. The accept thread is started last,
    // after `m_fd` and `m_port` are set, because `acceptLoop` reads them.
    explicit RawListener(Serve serve) : m_serve(std::move(serve))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    // The stop flag is set first so the accept loop and every serve function see it. The acceptor
    // is joined before the connection threads because `acceptLoop` is the only code that appends
    // to `m_connections`. The listening socket is closed only after every thread has finished.
    ~RawListener()
    {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_fd);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // The number of connections accepted so far. A client that keeps its connection alive across
    // calls leaves this at 1.
    int accepted() const { return m_accepted; }

private:
    void acceptLoop()
    {
        // Polling with a 20 ms timeout instead of blocking in `accept` lets a set `m_stop` end the
        // loop within about 20 ms.
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_accepted;
            // Each connection thread closes its own socket after `m_serve` returns, whether the
            // peer closed or the listener stopped.
            m_connections.emplace_back([this, fd] {
                m_serve(fd, m_stop);
                ::close(fd);
            });
        }
    }

    Serve m_serve;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Shared with every serve function as its `stop` argument. It is the only signal that ends an
    // endless serve loop.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};

// Reads up to the end of one request's head; false when the peer closed or the listener stops.
bool readRequestHead(int fd, const std::atomic<bool>& stop)
{
    std::string head;
    // Reads only up to the blank line. A request body is never consumed, so this suits GETs and
    // peers that send no body.
    while (!stop && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // `read` returns 0 when the peer closed and a negative value on error. Either ends the
        // connection's serve loop.
        if (n <= 0)
            return false;
        head.append(buffer, static_cast<size_t>(n));
    }
    // Returns false when the loop ended because of `stop`, even if a whole head had arrived, so
    // serve loops stop answering once the listener is shutting down.
    return !stop;
}

class HttpClientTest : public ::testing::Test {
protected:
    static zq::HttpClientOptions options(std::string caFile = {})
    {
        zq::HttpClientOptions o;
        o.caFile = std::move(caFile);
        // The shared abort flag the client is built with. Tests store true in it to end an
        // exchange from another thread.
        o.abort = std::make_shared<std::atomic<bool>>(false);
        // A reply that stops short ends in seconds, not the production half minute.
        o.timings.httpSendStall = 3s;
        o.timings.httpReceiveStall = 3s;
        return o;
    }

    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    zqtest::TestServer server;
    // `opts` is declared before `client`, so it is fully built when `makeHttpClient` reads it.
    // Tests later reach the same abort flag through `opts.abort`.
    zq::HttpClientOptions opts = options();
    std::unique_ptr<zq::HttpClient> client = zq::makeHttpClient(opts);
};

// ---- What goes on the wire -------------------------------------------------------------------

enum class Call { PostJson, PostBody, Get };

struct HeaderCase {
    const char* name;
    Call call;
    const char* token;
    std::vector<zq::HttpHeader> extra;
    Pairs expected;
};

TEST_F(HttpClientTest, SendsExactlyTheHeaderBlockOfEachCall)
{
    const HeaderCase cases[] = {
        {"JsonWithTokenEndsWithBearer",
         Call::PostJson,
         "tok-1",
         {},
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", "Bearer tok-1"}}},
        {"JsonWithoutTokenSendsNoAuthorization",
         Call::PostJson,
         "",
         {},
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
        {"BodyKeepsExtraHeadersInOrderAfterBearer",
         Call::PostBody,
         "tok-2",
         {{"X-Sha256", "abc"}, {"X-Name", "a b.jpg"}, {"X-Empty", ""}},
         {{"Content-Type", "image/jpeg"},
          {"Authorization", "Bearer tok-2"},
          {"X-Sha256", "abc"},
          {"X-Name", "a b.jpg"},
          {"X-Empty", ""}}},
        {"BodyWithoutTokenAddsNoAcceptOrExpect",
         Call::PostBody,
         "",
         {{"X-One", "1"}},
         {{"Content-Type", "image/jpeg"}, {"X-One", "1"}}},
        {"GetWithTokenSendsOnlyBearer", Call::Get, "tok-3", {}, {{"Authorization", "Bearer tok-3"}}},
        {"GetWithoutTokenAddsNothing", Call::Get, "", {}, {}},
    };
    server.route("POST", "/h", answer(200));
    server.route("GET", "/h", answer(200));
    // Over libcurl's 1 MiB threshold for "Expect: 100-continue".
    const std::string big = pattern(1'100'000);
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the journal before each case makes `journal[0]` this case's request and no
        // earlier one.
        server.clearJournal();
        bool ok = false;
        if (c.call == Call::PostJson)
            ok = client->postJson(url("/h"), R"({"a":1})", c.token).has_value();
        else if (c.call == Call::PostBody)
            ok = client->postBody(url("/h"), asBytes(big), "image/jpeg", c.token, c.extra).has_value();
        else
            ok = client->get(url("/h"), c.token).has_value();
        ASSERT_TRUE(ok);
        const auto journal = server.journal();
        ASSERT_EQ(journal.size(), 1u);
        // `Pairs` is a vector, so the comparison checks the order of the headers as well as their
        // names and values.
        EXPECT_EQ(addedHeaders(journal[0]), c.expected);
        EXPECT_EQ(journal[0].header("User-Agent"), "zqlib/1.0");
        EXPECT_FALSE(journal[0].header("Transfer-Encoding")) << "bodies go with a Content-Length";
        if (c.call == Call::PostBody) {
            EXPECT_EQ(journal[0].header("Content-Length"), std::to_string(big.size()));
        }
    }
}

TEST_F(HttpClientTest, TargetIsThePathWithItsQueryAndRootWhenEmpty)
{
    server.route("GET", "/", answer(200));
    server.route("GET", "/api/photos", answer(200));
    ASSERT_TRUE(client->get(server.baseUrl(), ""));
    ASSERT_TRUE(client->get(url("/api/photos?since=5&kind=a%20b"), ""));
    const auto journal = server.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].target, "/");
    EXPECT_EQ(journal[1].target, "/api/photos?since=5&kind=a%20b");
    EXPECT_EQ(journal[1].method, "GET");
}

struct PieceCase {
    const char* name;
    size_t size;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
};

TEST_F(HttpClientTest, UploadGoesInPiecesWithProgressAfterEach)
{
    // 262'144 bytes is the piece size in these expectations. Each piece reports (bytes sent so
    // far, total); 600'000 bytes therefore gives 262'144, then 524'288, then 600'000. An empty
    // body makes no progress call at all.
    const PieceCase cases[] = {
        {"ExactlyOnePieceIsOneCall", 262'144, {{262'144, 262'144}}},
        {"OneByteMoreIsTwoPieces", 262'145, {{262'144, 262'145}, {262'145, 262'145}}},
        {"ThreePiecesEndOnTheTotal", 600'000, {{262'144, 600'000}, {524'288, 600'000}, {600'000, 600'000}}},
        {"EmptyBodyReportsNothing", 0, {}},
    };
    server.route("POST", "/up", answer(201, "stored"));
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        const std::string body = pattern(c.size);
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        const auto reply =
            client->postBodyWithProgress(url("/up"), asBytes(body), "application/octet-stream", "", {},
                                         [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 201);
        EXPECT_EQ(reply->body.view(), "stored");
        EXPECT_EQ(calls, c.calls);
        const auto journal = server.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].bodySize, c.size);
        // Compared with `==` rather than `EXPECT_EQ`, so a failure does not print two bodies
        // hundreds of kilobytes long.
        EXPECT_TRUE(journal[0].body == body) << "the bytes arrived changed or out of order";
        EXPECT_EQ(journal[0].header("Content-Length"), std::to_string(c.size));
    }
}

// A streamed body is asked for piece by piece as it goes out (a large file is never held whole),
// and a source that fails or runs short ends the exchange instead of leaving the server waiting.
TEST_F(HttpClientTest, StreamedBodyIsReadInPiecesAndAFailingSourceFailsTheExchange)
{
    server.route("POST", "/up", answer(201, "stored"));
    const std::string body = pattern(700'000);
    struct Case {
        const char* name;
        std::optional<uint64_t> failAt; // the source gives nothing from here on
        bool shortInstead;              // ... by running out rather than by failing
    };
    const Case cases[] = {
        {"a whole body", std::nullopt, false},
        {"a read error in the second piece", 300'000, false},
        {"a body shorter than announced", 500'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        uint64_t next = 0;
        // Returns how many bytes it wrote into `into`. An empty optional means a read error, and 0
        // means the source ran out before the announced length.
        const zq::HttpSource source = [&](uint64_t offset, std::span<uint8_t> into) -> std::optional<size_t> {
            EXPECT_EQ(offset, next) << "pieces are asked for in order";
            EXPECT_LE(into.size(), zq::kHttpUploadPiece);
            // Without `failAt` the source can give the whole body; otherwise it stops giving bytes
            // at that offset.
            const uint64_t end = c.failAt.value_or(body.size());
            if (offset >= end)
                return c.shortInstead ? std::optional<size_t>(0) : std::nullopt;
            // Never writes more than `into` holds or more than is left before `end`, and records
            // where the next request must start.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), end - offset));
            std::memcpy(into.data(), body.data() + offset, n);
            next = offset + n;
            return n;
        };
        const auto reply =
            client->postStreamWithProgress(url("/up"), body.size(), source, "application/octet-stream", "", {}, {});
        if (!c.failAt) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 201);
            const auto journal = server.journal();
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_TRUE(journal[0].body == body);
        } else {
            EXPECT_FALSE(reply);
        }
    }
}

TEST_F(HttpClientTest, JsonBodyArrivesWhole)
{
    server.route("POST", "/j", answer(200, R"({"ok":true})"));
    const std::string body = R"({"name":"Zoë","n":[1,2,3]})";
    const auto reply = client->postJson(url("/j"), body, "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body.view(), R"({"ok":true})");
    const auto journal = server.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[0].body, body);
}

// ---- Replies -----------------------------------------------------------------------------------

TEST_F(HttpClientTest, DownloadProgressCarriesTheAnnouncedLengthOrZero)
{
    const std::string body = pattern(3'000'000);
    server.route("GET", "/sized", answer(200, body));
    server.route("GET", "/chunked", answer(200, body, [](auto& r) { r.chunked = true; }));
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        const auto reply = client->getWithProgress(
            url(path), "", [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(bodyText(reply->body) == body);
        ASSERT_FALSE(calls.empty());
        // A chunked reply announces no length, so its progress calls must carry a total of 0.
        const uint64_t total = std::string_view(path) == "/sized" ? body.size() : 0;
        uint64_t last = 0;
        for (const auto& [done, t] : calls) {
            // `done` must rise with every call and end on the full body size.
            EXPECT_GT(done, last) << "progress went backwards or repeated";
            EXPECT_EQ(t, total);
            last = done;
        }
        EXPECT_EQ(last, body.size());
    }
}

struct StatusCase {
    const char* name;
    int status;
    zqtest::Headers headers;
    const char* token;
};

TEST_F(HttpClientTest, ErrorStatusesAreResponsesAndNotLogged)
{
    const StatusCase cases[] = {
        {"NotFoundWithBody", 404, {}, ""},
        {"ServerErrorWithBody", 500, {}, ""},
        // libcurl's own bearer handling must not turn a refused token into a retry or a failure.
        {"UnauthorizedBearerChallenge", 401, {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}}, "stale"},
        {"PermanentRedirectWithoutLocation", 308, {}, ""},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.clearJournal();
        const std::string body = std::string("{\"error\":\"") + c.name + "\"}";
        server.route("GET", "/s", answer(c.status, body, c.headers));
        server.route("POST", "/s", answer(c.status, body, c.headers));
        zqtest::LogCapture log;
        const auto got = client->get(url("/s"), c.token);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(bodyText(got->body), body);
        const auto posted = client->postJson(url("/s"), "{}", c.token);
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, c.status);
        EXPECT_EQ(posted->body.view(), body);
        EXPECT_TRUE(warnings(log).empty());
        // One GET and one POST per case. A third journal entry would mean a status such as 401 or
        // 308 made the client send again.
        EXPECT_EQ(server.journal().size(), 2u) << "a status made the client ask again";
    }
}

struct BrokenReplyCase {
    const char* name;
    zqtest::TestReply reply;
};

TEST_F(HttpClientTest, BrokenOrOversizedRepliesFailAsReadFailed)
{
    const std::string body = pattern(200'000);
    const BrokenReplyCase cases[] = {
        {"DropMidBodyIsNotAShortSuccess", answer(200, body, [](auto& r) { r.closeAfterBody = 100'000; })},
        {"BodyShorterThanItsLength", answer(200, "abc", [](auto& r) { r.contentLength = 1000; })},
        {"HugeAnnouncedLengthIsNeitherReservedNorTrusted",
         answer(200, "abc", [](auto& r) { r.contentLength = 1ull << 50; })},
        {"LengthPastSixtyFourBitsIsNotAShortSuccess",
         answer(200, {},
                [](auto& r) { r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nabc"; })},
        {"ChunkedDropMidBody", answer(200, body, [](auto& r) { r.closeAfterBody = 100'000, r.chunked = true; })},
    };
    // The error number after this prefix is not checked, only that the failure is reported as a
    // read failure.
    const std::string prefix = "http: GET " + url("/broken") + " failed: read failed (error ";
    for (const BrokenReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.route("GET", "/broken", c.reply);
        server.route("POST", "/broken", c.reply);
        zqtest::LogCapture log;
        EXPECT_FALSE(client->get(url("/broken"), ""));
        EXPECT_FALSE(client->postJson(url("/broken"), "{}", ""));
        // A sink has no cap of its own to trip: the length alone must tell.
        EXPECT_FALSE(client->getToSink(url("/broken"), "", [](std::span<const uint8_t>) { return true; }, {}));
        const auto lines = warnings(log);
        // Each of the three calls logs exactly one warning, in call order: the GET, the POST, then
        // the sink GET, which shares the GET prefix.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("http: POST " + url("/broken") + " failed: read failed (error ")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with(prefix)) << lines[2];
    }
}

TEST_F(HttpClientTest, ChunkedBodyIsReadWhole)
{
    const std::string body = pattern(700'001);
    server.route("GET", "/c", answer(200, body, [](auto& r) { r.chunked = true; }));
    const auto reply = client->get(url("/c"), "");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(bodyText(reply->body) == body);
}

TEST_F(HttpClientTest, JsonReplyIsCappedWhenItCarriesNoLength)
{
    // Chunked, so only the running count can stop it.
    server.route("POST", "/big",
                 answer(200, std::string(zq::kHttpMaxJsonReply + 1, 'x'), [](auto& r) { r.chunked = true; }));
    server.route("POST", "/fits",
                 answer(200, std::string(zq::kHttpMaxJsonReply, 'x'), [](auto& r) { r.chunked = true; }));
    // The server composes 16 MB before its first byte, which under ThreadSanitizer on a loaded
    // machine took longer than the fixture's short stall limit; this test is about the cap.
    zq::HttpClientOptions patient = options();
    patient.timings.httpReceiveStall = 60s;
    // Replaces the fixture's client. The new one still takes the abort flag from `options()`,
    // which is not the fixture's `opts`.
    client = zq::makeHttpClient(patient);
    zqtest::LogCapture log;
    EXPECT_FALSE(client->postJson(url("/big"), "{}", ""));
    const auto fits = client->postJson(url("/fits"), "{}", "");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body.size(), zq::kHttpMaxJsonReply);
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("http: POST " + url("/big") + " failed: read failed")) << lines[0];
}

TEST_F(HttpClientTest, SinkGetsA2xxBodyAsItArrivesAndNothingOfOthers)
{
    const std::string body = pattern(2'000'000);
    server.route("GET", "/file", answer(200, body));
    server.route("GET", "/missing", answer(404, std::string(500'000, 'e')));

    std::string got;
    size_t pieces = 0;
    const auto sink = [&](std::span<const uint8_t> piece) {
        got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        ++pieces;
        return true;
    };
    uint64_t lastDone = 0;
    const auto streamed = client->getToSink(url("/file"), "", sink, [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, body.size());
        lastDone = done;
    });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->bytes, body.size());
    EXPECT_TRUE(got == body);
    EXPECT_GT(pieces, 1u) << "the body was gathered before the sink saw it";
    EXPECT_EQ(lastDone, body.size());

    got.clear();
    pieces = 0;
    zqtest::LogCapture log;
    const auto missing = client->getToSink(url("/missing"), "", sink, {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // A non-2xx reply gives the sink nothing and reports 0 bytes. The 404 body is dropped without
    // a warning.
    EXPECT_EQ(missing->bytes, 0u);
    EXPECT_EQ(pieces, 0u);
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(HttpClientTest, SinkThatRefusesEndsTheExchange)
{
    server.route("GET", "/file", answer(200, pattern(2'000'000)));
    zqtest::LogCapture log;
    size_t pieces = 0;
    const auto refused = client->getToSink(url("/file"), "",
                                           [&](std::span<const uint8_t>) {
                                               ++pieces;
                                               return false;
                                           },
                                           {});
    EXPECT_FALSE(refused);
    // The first `false` from the sink ends the exchange, so it is never called a second time.
    EXPECT_EQ(pieces, 1u);
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("http: GET " + url("/file") + " failed: read failed")) << lines[0];
}

TEST_F(HttpClientTest, StalledServerEndsAsNoResponse)
{
    server.route("GET", "/hang", answer(200, {}, [](auto& r) { r.noAnswer = true; }));
    auto o = options();
    // A short receive stall limit on a separate client keeps the test fast. The fixture's own
    // client keeps its 3 s limit.
    o.timings.httpReceiveStall = 300ms;
    auto quick = zq::makeHttpClient(o);
    zqtest::LogCapture log;
    EXPECT_FALSE(quick->get(url("/hang"), ""));
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 1u);
    // Error 28 is libcurl's CURLE_OPERATION_TIMEDOUT, which the client reports as "no response".
    EXPECT_EQ(lines[0], "http: GET " + url("/hang") + " failed: no response (error 28)");
}

TEST_F(HttpClientTest, SecondCallReusesTheConnection)
{
    // Answers every request head on the same connection with a 2-byte keep-alive reply until the
    // peer closes or the listener stops.
    RawListener listener([](int fd, const std::atomic<bool>& stop) {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        while (readRequestHead(fd, stop))
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                return;
    });
    for (int i = 0; i < 3; ++i) {
        const auto reply = client->get(listener.url("/again"), "");
        ASSERT_TRUE(reply);
        EXPECT_EQ(bodyText(reply->body), "ok");
    }
    // Three calls and one accepted connection show that the second and third calls reused the
    // first connection.
    EXPECT_EQ(listener.accepted(), 1);
}

// ---- Refused before any byte goes out ----------------------------------------------------------

TEST_F(HttpClientTest, BadUrlsFailWithoutTraffic)
{
    const std::string port = std::to_string(server.port());
    // The scheme is not http or https, or the URL carries a fragment, user info or port 0. Each
    // must be refused before anything reaches the server.
    const std::string urls[] = {
        "not a url",
        "ftp://127.0.0.1:" + port + "/x",
        "ws://127.0.0.1:" + port + "/ws/device",
        "http://127.0.0.1:" + port + "/a#fragment",
        "http://user@127.0.0.1:" + port + "/x",
        "http://127.0.0.1:0/x",
    };
    for (const std::string& u : urls) {
        SCOPED_TRACE(u);
        zqtest::LogCapture log;
        EXPECT_FALSE(client->get(u, "tok"));
        EXPECT_FALSE(client->postJson(u, "{}", "tok"));
        EXPECT_EQ(log.count("http: GET " + u + " failed: bad URL (error 3)"), 1u);
        EXPECT_EQ(log.count("http: POST " + u + " failed: bad URL (error 3)"), 1u);
        EXPECT_EQ(warnings(log).size(), 2u);
    }
    // The server's journal stays empty across every URL, so none of them produced traffic.
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(HttpClientTest, PlainHttpToAnotherComputerIsRefusedBeforeConnecting)
{
    // TEST-NET-1: must never be contacted. A connect attempt would log "connect failed" instead.
    zqtest::LogCapture log;
    EXPECT_FALSE(client->get("http://192.0.2.1/api/photos", "tok"));
    EXPECT_FALSE(client->postBody("http://192.0.2.1:8080/up", asBytes("x"), "text/plain", "tok", {}));
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "http: GET http://192.0.2.1/api/photos refused: plain http goes only to this computer; other hosts "
              "need https");
    EXPECT_EQ(lines[1],
              "http: POST http://192.0.2.1:8080/up refused: plain http goes only to this computer; other hosts "
              "need https");
}

struct ForgeCase {
    const char* name;
    Call call;
    std::string token;
    std::string contentType;
    std::string headerName;
    std::string headerValue;
};

TEST_F(HttpClientTest, LineBreaksInHeaderTextsAreRefusedBeforeSending)
{
    const ForgeCase cases[] = {
        {"TokenWithCrLfOnGet", Call::Get, "tok\r\nX-Forged: 1", "", "", ""},
        {"TokenWithLfOnJson", Call::PostJson, "tok\nX-Forged: 1", "", "", ""},
        {"TokenWithNulOnBody", Call::PostBody, std::string("tok\0X-Forged", 11), "a/b", "X-A", "1"},
        {"HeaderValueWithCr", Call::PostBody, "", "a/b", "X-A", "1\rX-Forged: 1"},
        {"HeaderNameWithLf", Call::PostBody, "", "a/b", "X-A\nX-Forged", "1"},
        {"HeaderNameWithColon", Call::PostBody, "", "a/b", "X-A: X-Forged", "1"},
        {"ContentTypeWithCrLf", Call::PostBody, "", "a/b\r\nX-Forged: 1", "X-A", "1"},
    };
    server.route("POST", "/h", answer(200));
    server.route("GET", "/h", answer(200));
    for (const ForgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::LogCapture log;
        // The header array is built in every case but is passed only on the `postBody` path.
        const zq::HttpHeader extra[] = {{c.headerName, c.headerValue}};
        bool ok = true;
        if (c.call == Call::Get)
            ok = client->get(url("/h"), c.token).has_value();
        else if (c.call == Call::PostJson)
            ok = client->postJson(url("/h"), "{}", c.token).has_value();
        else
            ok = client->postBody(url("/h"), asBytes("x"), c.contentType, c.token, extra).has_value();
        EXPECT_FALSE(ok);
        const auto lines = warnings(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].find("refused") != std::string::npos) << lines[0];
        // The warning must not echo the refused text, so a forged header or token never reaches
        // the log.
        EXPECT_EQ(lines[0].find("X-Forged"), std::string::npos) << "a header text or token reached the log";
    }
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(HttpClientTest, RefusedConnectionIsConnectFailed)
{
    // A port freshly closed by `closedPort`, so the connect itself is refused. The libcurl error
    // is 7, CURLE_COULDNT_CONNECT.
    const std::string target = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    zqtest::LogCapture log;
    EXPECT_FALSE(client->get(target, ""));
    EXPECT_FALSE(client->postBody(target, asBytes("abc"), "text/plain", "", {}));
    EXPECT_EQ(log.count("http: GET " + target + " failed: connect failed (error 7)"), 1u);
    EXPECT_EQ(log.count("http: POST " + target + " failed: connect failed (error 7)"), 1u);
}

// ---- TLS ---------------------------------------------------------------------------------------

struct HttpTlsCase {
    const char* name;
    const char* certHost;
    bool trustCa;
    bool succeeds;
};

TEST(HttpClientTls, VerifiesTheChainAndTheHostName)
{
    const HttpTlsCase cases[] = {
        {"TrustedCaAndRightHost", "127.0.0.1", true, true},
        {"SystemCasDoNotKnowTheTestCa", "127.0.0.1", false, false},
        {"CertificateForAnotherHost", "wrong.example", true, false},
    };
    for (const HttpTlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::TempDir dir;
        const auto certs = zqtest::makeTestCertificates(dir.str(), c.certHost);
        zqtest::TestServer server(tlsOptions(certs));
        server.route("GET", "/secure", answer(200, "over tls"));
        zq::HttpClientOptions o;
        // Without `caFile` the client does not have the test CA, so the chain cannot verify.
        if (c.trustCa)
            o.caFile = certs.caFile;
        auto client = zq::makeHttpClient(o);
        zqtest::LogCapture log;
        const std::string target = server.baseUrl() + "/secure";
        ASSERT_TRUE(target.starts_with("https://"));
        const auto reply = client->get(target, "tok");
        EXPECT_EQ(reply.has_value(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(bodyText(reply->body), "over tls");
            const auto journal = server.journal();
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_TRUE(journal[0].tls);
        } else {
            // A failed verification must stop the request before it is sent, so the server's
            // journal stays empty.
            EXPECT_TRUE(server.journal().empty()) << "a request went out over an unverified connection";
            const auto lines = warnings(log);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("http: GET " + target + " failed: connect failed")) << lines[0];
        }
    }
}

// ---- Redirects ---------------------------------------------------------------------------------

TEST_F(HttpClientTest, GetFollowsUpToFiveRedirects)
{
    // `/hop0` through `/hop5` each redirect to the next hop, and `/hop6` answers. Starting at
    // `/hop1` takes 5 redirects and succeeds; starting at `/hop0` takes 6 and fails with libcurl's
    // CURLE_TOO_MANY_REDIRECTS (47).
    for (int i = 0; i < 6; ++i)
        server.route("GET", "/hop" + std::to_string(i),
                     answer(302, "moved", {{"Location", "/hop" + std::to_string(i + 1)}}));
    server.route("GET", "/hop6", answer(200, "landed"));

    const auto five = client->get(url("/hop1"), "");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->status, 200);
    EXPECT_EQ(bodyText(five->body), "landed") << "a redirect's own body leaked into the answer";

    zqtest::LogCapture log;
    EXPECT_FALSE(client->get(url("/hop0"), ""));
    EXPECT_EQ(log.count("http: GET " + url("/hop0") + " failed: no response (error 47)"), 1u);
}

TEST_F(HttpClientTest, BearerStaysWithTheHostItWasGivenFor)
{
    const std::string port = std::to_string(server.port());
    server.route("GET", "/same", answer(302, {}, {{"Location", "/landing"}}));
    // Same server, another host name: to the client another host.
    server.route("GET", "/away", answer(302, {}, {{"Location", "http://localhost:" + port + "/landing"}}));
    server.route("GET", "/landing", answer(200, "here"));

    ASSERT_TRUE(client->get(url("/same"), "secret-1"));
    ASSERT_TRUE(client->get(url("/away"), "secret-2"));
    const auto journal = server.journal();
    // Four journal entries: each call's redirect followed by its landing request.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[1].path(), "/landing");
    EXPECT_EQ(journal[1].header("Authorization"), "Bearer secret-1");
    EXPECT_EQ(journal[3].path(), "/landing");
    EXPECT_EQ(journal[3].header("Host"), "localhost:" + port);
    EXPECT_FALSE(journal[3].header("Authorization")) << "the token went to another host";
}

TEST(HttpClientRedirect, HttpsNeverRedirectsToPlainHttp)
{
    zqtest::TempDir dir;
    const auto certs = zqtest::makeTestCertificates(dir.str());
    zqtest::TestServer secure(tlsOptions(certs));
    zqtest::TestServer plain;
    plain.route("GET", "/down", answer(200, "plain"));
    secure.route("GET", "/up", answer(302, {}, {{"Location", plain.baseUrl() + "/down"}}));
    zq::HttpClientOptions o;
    o.caFile = certs.caFile;
    auto client = zq::makeHttpClient(o);
    zqtest::LogCapture log;
    EXPECT_FALSE(client->get(secure.baseUrl() + "/up", "tok"));
    EXPECT_TRUE(plain.journal().empty());
    // All log levels are counted here, not only warnings: the refused redirect yields exactly one
    // line. Error 1 is libcurl's CURLE_UNSUPPORTED_PROTOCOL.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "http: GET " + secure.baseUrl() + "/up failed: no response (error 1)");
}

TEST_F(HttpClientTest, PostIsNeverRedirected)
{
    server.route("POST", "/old", answer(307, "go", {{"Location", "/new"}}));
    server.route("POST", "/new", answer(200, "followed"));
    const auto json = client->postJson(url("/old"), "{}", "tok");
    ASSERT_TRUE(json);
    // A POST returns the 307 and its body as the answer, and the journal shows only `/old`
    // requests.
    EXPECT_EQ(json->status, 307);
    EXPECT_EQ(json->body.view(), "go");
    const auto body = client->postBody(url("/old"), asBytes("abc"), "text/plain", "tok", {});
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 307);
    const auto journal = server.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].path(), "/old");
    EXPECT_EQ(journal[1].path(), "/old");
}

// ---- Abort -------------------------------------------------------------------------------------

// Runs the call on another thread; the test sets the flag once `started` is true and then waits
// for the call with a generous deadline.
template <typename Fn> void expectAbortEnds(const zq::AbortFlag& abort, const std::function<bool()>& started, Fn call)
{
    zqtest::LogCapture log;
    // `std::launch::async` runs the call on its own thread, so this thread can set the flag while
    // the call is in flight.
    auto result = std::async(std::launch::async, call);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Waits until the transfer has started, the 10 s deadline passes, or the call has already
    // finished on its own.
    while (!started() && std::chrono::steady_clock::now() < until &&
           result.wait_for(5ms) == std::future_status::timeout) {
    }
    ASSERT_TRUE(started()) << "the transfer never got going";
    abort->store(true);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "the exchange went on after the abort";
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(warnings(log).empty()) << "an abort is not a fault";
    // An aborted exchange logs exactly one info line and no warning.
    EXPECT_EQ(log.countLevel(ZQ_LOG_INFO), 1u);
}

// 200 MB announced and sent in pieces until the listener stops (only the first piece when not
// `moving`): nothing but an abort ends the exchange.
RawListener::Serve endlessBody(bool moving)
{
    return [moving](int fd, const std::atomic<bool>& stop) {
        if (!readRequestHead(fd, stop))
            return;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()))
            return;
        const std::string piece(65'536, 'd');
        // Not `moving`: after the first piece the loop keeps polling but sends nothing, so the
        // connection stays open and silent until the listener stops.
        for (bool first = true; !stop; first = false) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0 || (!moving && !first))
                continue;
            // `MSG_NOSIGNAL` makes a send to a closed client return an error instead of raising
            // SIGPIPE in the test process.
            if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                return;
        }
    };
}

// A GET into a sink that counts what arrives; whether the exchange had a reply.
bool countedGet(zq::HttpClient& client, const std::string& url, std::atomic<uint64_t>& received)
{
    return client
        .getToSink(url, "",
                   [&](std::span<const uint8_t> piece) {
                       received += piece.size();
                       return true;
                   },
                   {})
        .has_value();
}

TEST_F(HttpClientTest, AbortEndsADownloadMidBody)
{
    RawListener listener(endlessBody(true));
    std::atomic<uint64_t> received{0};
    expectAbortEnds(
        opts.abort, [&] { return received.load() > 0; },
        [&] { return countedGet(*client, listener.url("/big"), received); });
    // Fewer than the announced 200 MB arrived, so the abort ended the download and the body did
    // not simply complete.
    EXPECT_LT(received.load(), 200'000'000u);
}

TEST_F(HttpClientTest, AbortEndsAnUploadThePeerStoppedReading)
{
    std::atomic<bool> connected{false};
    // Accepts and never reads: once the socket buffers fill, the upload cannot move.
    RawListener listener([&](int fd, const std::atomic<bool>& stop) {
        connected = true;
        while (!stop) {
            // No events are requested, so the poll only waits 20 ms between checks of `stop`. The
            // socket is never read, and the client's sends fill the buffers and stall.
            pollfd p{fd, 0, 0};
            ::poll(&p, 1, 20);
        }
    });
    const std::string body(200'000'000, 'u');
    std::atomic<uint64_t> sent{0};
    expectAbortEnds(
        opts.abort, [&] { return sent.load() > 0; },
        [&] {
            return client
                ->postBodyWithProgress(listener.url("/sink"), asBytes(body), "application/octet-stream", "", {},
                                       [&](uint64_t done, uint64_t) { sent = done; })
                .has_value();
        });
    // The kernel completes the handshake before the listener's accept, which a loaded machine may
    // run only after the abort.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s for the listener to have accepted, independent of how quickly the abort
    // ended the upload.
    while (!connected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(connected);
}

// A client's own stop ends its exchange as the shared abort does, bytes moving or not, and once
// cleared leaves the client working.
TEST_F(HttpClientTest, AClientsStopEndsItsExchangeWhetherBytesMoveOrNot)
{
    struct Case {
        const char* name;
        bool moving; // the body keeps coming; otherwise it stops after its first piece
    };
    // Once with the body still arriving and once with it stalled after the first piece, so the
    // stop must end the exchange in both states.
    for (const Case c : {Case{"mid body", true}, Case{"while nothing moves", false}}) {
        SCOPED_TRACE(c.name);
        RawListener listener(endlessBody(c.moving));
        const zq::AbortFlag stop = std::make_shared<std::atomic<bool>>(false);
        // The client is given only the raw pointer, while `stop` stays owned here until after
        // `setStop(nullptr)` below.
        client->setStop(stop.get());
        std::atomic<uint64_t> received{0};
        expectAbortEnds(
            stop, [&] { return received.load() > 0; },
            [&] { return countedGet(*client, listener.url("/big"), received); });
        // The shared abort flag stays false, so the exchange was ended by the client's own stop
        // alone.
        EXPECT_FALSE(opts.abort->load()) << "the stop is the client's alone";
        client->setStop(nullptr);
        server.route("GET", "/after", answer(200));
        EXPECT_TRUE(client->get(url("/after"), "")) << "the client still works once the stop is cleared";
    }
}

TEST_F(HttpClientTest, AbortBeforeTheCallSendsNothing)
{
    server.route("GET", "/x", answer(200));
    // The abort flag is already true when the call starts. The call must fail, send nothing, and
    // log no warning.
    opts.abort->store(true);
    zqtest::LogCapture log;
    EXPECT_FALSE(client->get(url("/x"), ""));
    EXPECT_TRUE(server.journal().empty());
    EXPECT_TRUE(warnings(log).empty());
}

} // namespace
