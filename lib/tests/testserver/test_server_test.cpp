// The test server's own faults seen from a client: raw sockets for the HTTP side (so that the bytes
// on the wire are what the test reads), Beast's client for the relay and TLS. Single test thread;
// the server runs its own.
#include <array>
#include <chrono>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "raw_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace zqtest {
namespace {

// Builds a reply with only status and body set. Every other TestReply member keeps its default, so
// no delay or fault applies.
TestReply replyWith(int status, std::string body = {})
{
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

TEST(TestServerHttp, KeepsAliveAndJournalsBodiesUpToTheLimit)
{
    TestServerOptions options;
    // The journal keeps only the first 1000 body bytes of each request, while bodySize records the
    // full size.
    options.journalBodyLimit = 1000;
    TestServer server(options);
    // Routes see more of a body than the journal keeps.
    server.route("POST", "/upload", [](const TestRequest& request) {
        // The route compares the body it was given with bodySize. "stored" therefore shows that
        // the route saw all 300 000 bytes despite the 1000-byte journal limit.
        return replyWith(200, request.body.size() == request.bodySize ? "stored" : "cut");
    });

    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    const std::string big(300'000, 'x');
    client.send(post("/upload?part=1", big));
    auto first = client.readReply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body(), "stored");
    // The same connection serves the next request.
    client.send(get("/missing", "X-Probe: yes\r\n"));
    auto second = client.readReply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result_int(), 404);

    // Waits until the journal holds both requests before reading it.
    ASSERT_TRUE(server.waitForRequests(2));
    const auto journal = server.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[0].target, "/upload?part=1");
    EXPECT_EQ(journal[0].path(), "/upload");
    EXPECT_EQ(journal[0].bodySize, big.size());
    EXPECT_EQ(journal[0].body, big.substr(0, 1000));
    // Header lookup ignores case: the header was sent as X-Probe and is found as x-probe. An
    // absent header reads as an empty optional.
    EXPECT_EQ(journal[1].header("x-probe"), "yes");
    EXPECT_FALSE(journal[1].header("Authorization"));
}

TEST(TestServerHttp, JournalOffKeepsNothingButStillAnswers)
{
    TestServerOptions options;
    options.journal = false;
    TestServer server(options);
    server.route("POST", "/sink",
                 [](const TestRequest& request) { return replyWith(200, std::to_string(request.bodySize)); });
    RawClient client(server.port());
    client.send(post("/sink", std::string(200'000, 'y')));
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "200000");
    EXPECT_TRUE(server.journal().empty());
}

TEST(TestServerHttp, CountedRouteFallsThroughToTheOneBelowThenToTheModel)
{
    TestServer server;
    // Counted routes stack, and the one added last answers first. The 503 route answers twice, the
    // "standing" route once, and then /a falls to the model, which has none, giving 503, 503, 200,
    // 404. The query string does not affect matching.
    server.route("GET", "/a", replyWith(200, "standing"), 1);
    server.route("GET", "/a", replyWith(503), 2);

    RawClient client(server.port());
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        client.send(get("/a?try=" + std::to_string(i)));
        auto reply = client.readReply();
        ASSERT_TRUE(reply) << "request " << i;
        statuses.push_back(reply->result_int());
        bodies.push_back(reply->body());
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 404}));
    EXPECT_EQ(bodies[2], "standing");
}

// The added delay holds back unscripted replies as well as scripted ones, and adds to a route's
// own delay rather than replacing it.
TEST(TestServerHttp, ReplyDelayHoldsEveryReplyOnTopOfTheRoutesOwn)
{
    TestServer server;
    TestReply slow = replyWith(200, "slow");
    // The route's 200 ms and the server's 300 ms add up, so /slow takes at least 500 ms. /unrouted
    // takes only the 300 ms.
    slow.delay = std::chrono::milliseconds(200);
    server.route("GET", "/slow", slow);
    server.setReplyDelay(std::chrono::milliseconds(300));

    RawClient client(server.port());
    const struct {
        const char* path;
        int status;
        std::chrono::milliseconds atLeast;
    } cases[] = {{"/slow", 200, std::chrono::milliseconds(500)}, {"/unrouted", 404, std::chrono::milliseconds(300)}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const auto sent = std::chrono::steady_clock::now();
        client.send(get(row.path));
        auto reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), row.status);
        // Timed from the send to a fully parsed reply, so each delay is a lower bound.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, row.atLeast);
    }
}

TEST(TestServerHttp, AHeldBodyStopsAtTheMarkAndGoesOnWholeWhenReleased)
{
    TestServer server;
    std::string big(1'000'000, '\0');
    // Fills the body with varying bytes, so a repeated or misplaced piece would not compare equal
    // the way it could in a uniform body.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 8);
    server.route("GET", "/big", replyWith(200, big));
    server.route("GET", "/small", replyWith(200, "small"));
    // The mark, 300 001, falls inside a piece. The server must split that piece at the mark and
    // send the rest unchanged after the release.
    server.holdBodies(300'001); // inside a piece, so the piece is split there

    RawClient small(server.port());
    small.send(get("/small"));
    auto reply = small.readReply();
    ASSERT_TRUE(reply) << "a body shorter than the mark is not held";
    EXPECT_EQ(reply->body(), "small");

    RawClient client(server.port());
    client.send(get("/big"));
    // Waits until the server has actually stopped one body at the mark. holdBodies(std::nullopt)
    // then lifts the hold so the body can finish.
    ASSERT_TRUE(server.waitForHeldBodies(1));
    server.holdBodies(std::nullopt);
    reply = client.readReply();
    ASSERT_TRUE(reply);
    // Compared with == so that a failure prints the size, not a million bytes.
    EXPECT_TRUE(reply->body() == big) << "the held body came back changed, " << reply->body().size() << " bytes";
}

struct FaultCase {
    const char* name;
    TestReply reply;
    // What the client must see on the wire, up to the server's close.
    std::function<void(const std::string& wire)> check;
};

TestReply fault(std::function<void(TestReply&)> set)
{
    // Every fault starts from a 200 reply with the 10-byte body "0123456789", and the lambda
    // changes one thing.
    TestReply reply = replyWith(200, "0123456789");
    set(reply);
    return reply;
}

std::string bodyOf(const std::string& wire)
{
    // Everything after the first blank line, or empty when the headers never end.
    const size_t end = wire.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : wire.substr(end + 4);
}

TEST(TestServerHttp, FaultsReachTheWireExactly)
{
    const std::vector<FaultCase> cases = {
        {"raw_bytes_are_sent_as_they_are_then_close",
         fault([](TestReply& r) { r.raw = "HTTP/1.1 200 OK\r\nContent-Len"; }),
         [](const std::string& wire) { EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\nContent-Len"); }},
        {"lying_length_announces_more_than_it_sends", fault([](TestReply& r) { r.contentLength = 100; }),
         [](const std::string& wire) {
             // The header announces 100 bytes but only the 10 real bytes follow. readToEnd still
             // returns because the server closes the socket.
             EXPECT_NE(wire.find("Content-Length: 100\r\n"), std::string::npos);
             EXPECT_EQ(bodyOf(wire), "0123456789");
         }},
        {"close_after_body_cuts_the_body_short", fault([](TestReply& r) { r.closeAfterBody = 4; }),
         [](const std::string& wire) {
             // The true length, 10, is announced, but the server closes after 4 body bytes.
             EXPECT_NE(wire.find("Content-Length: 10\r\n"), std::string::npos);
             EXPECT_EQ(bodyOf(wire), "0123");
         }},
        {"chunked_body_comes_in_several_chunks", fault([](TestReply& r) { r.chunked = true; }),
         [](const std::string& wire) {
             EXPECT_NE(wire.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
             EXPECT_EQ(wire.find("Content-Length"), std::string::npos);
             // The body goes out in chunks of 4, 4 and 2, then the zero-size chunk that ends a
             // chunked body.
             EXPECT_EQ(bodyOf(wire), "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n");
         }},
        {"scripted_headers_and_status_are_kept", fault([](TestReply& r) {
             r.status = 429;
             r.headers = {{"Retry-After", "7"}};
         }),
         [](const std::string& wire) {
             // rfind with position 0 is a prefix test. 429's reason phrase comes with the status
             // line.
             EXPECT_EQ(wire.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u);
             EXPECT_NE(wire.find("Retry-After: 7\r\n"), std::string::npos);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh server, so one row's fault cannot leave a connection or route
        // behind for the next.
        TestServer server;
        server.route("GET", "/f", row.reply);
        RawClient client(server.port());
        // Connection: close, so that every row's reply ends at the server's close.
        client.send(get("/f", "Connection: close\r\n"));
        // nullopt only if the 10-second receive deadline passes before the server closes.
        auto wire = client.readToEnd();
        ASSERT_TRUE(wire);
        row.check(*wire);
    }
}

TEST(TestServerHttp, UnansweredRequestHoldsTheSocketAndDoesNotHoldUpShutdown)
{
    // Declared outside the block so the socket outlives the server.
    std::optional<RawClient> held;
    {
        TestServer server;
        TestReply silent;
        // noAnswer makes the route take the request and never write a reply.
        silent.noAnswer = true;
        server.route("GET", "/hang", silent);
        held.emplace(server.port());
        held->send(get("/hang"));
        // Waits until the request has arrived, so the shutdown below happens with a request
        // pending, not just an open connection.
        ASSERT_TRUE(server.waitForRequests(1));
    }
    // The server is gone; the socket it held ends without a byte of reply.
    auto wire = held->readToEnd();
    ASSERT_TRUE(wire);
    EXPECT_EQ(*wire, "");
}

TEST(TestServerRelay, UpgradeJournalMessagesBothWaysAndClose)
{
    TestServer server;
    // With no token given, the device sends "Bearer device-token", which the upgrade journal shows
    // below.
    DeviceClient device(server);
    device.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    const auto upgrades = server.upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].header("Authorization"), "Bearer device-token");

    // The device writes first, but the server's receipt is checked only at the end, after its own
    // thread has read it.
    device.ws.write(asio::buffer(std::string("hello server")));
    ASSERT_TRUE(server.sendText("{\"type\":\"changed\"}"));
    beast::flat_buffer buffer;
    device.ws.read(buffer);
    EXPECT_TRUE(device.ws.got_text());
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "{\"type\":\"changed\"}");
    buffer.consume(buffer.size());

    // A fragmented message arrives as frames: the first read ends before the message does.
    ASSERT_TRUE(server.sendFragmented("abcdefghij", {3, 4}));
    // Each read_some returns only part of the message, so is_message_done stays false until the
    // last fragment has been read.
    device.ws.read_some(buffer, 0);
    EXPECT_FALSE(device.ws.is_message_done());
    while (!device.ws.is_message_done()) {
        device.ws.read_some(buffer, 0);
    }
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "abcdefghij");
    buffer.consume(buffer.size());

    // Raw bytes the test framed itself: an unmasked text frame.
    ASSERT_TRUE(server.sendRaw(std::string("\x81\x02hi", 4)));
    device.ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hi");
    // The server reads on its own thread: the device's text may still be on its way.
    ASSERT_TRUE(server.waitForReceived(1));
    EXPECT_EQ(server.received(), std::vector<std::string>{"hello server"});
}

// Once the test writes raw frames, the server's websocket stream must not answer the client on
// its own: its close answer, written while a large raw write is still going, broke the stream.
TEST(TestServerRelay, RawFramesAreNotCrossedByTheServersOwnAnswers)
{
    TestServer server;
    DeviceClient device(server);
    device.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    std::string frames;
    // 200 frames of 60 000 payload bytes, over twelve million bytes in all, keep the raw write
    // going while the client's close arrives.
    const std::string payload(60'000, 'x');
    for (int i = 0; i < 200; ++i)
        frames += std::string("\x81\x7e\xea\x60", 4) + payload;
    ASSERT_TRUE(server.sendRaw(frames));
    // A masked close frame (code 1000) from the client while the raw write is under way.
    const std::string close("\x88\x82\x00\x00\x00\x00\x03\xe8", 8);
    // Written on the TCP socket under the websocket stream, so Beast sends nothing of its own
    // around these bytes.
    asio::write(device.ws.next_layer(), asio::buffer(close));
    size_t received = 0;
    std::array<char, 65536> chunk;
    beast::error_code ec;
    // Reads until all raw bytes are in or the socket errors. Only the receipt of some bytes is
    // checked.
    while (received < frames.size() && !ec)
        received += device.ws.next_layer().read_some(asio::buffer(chunk), ec);
    EXPECT_GT(received, 0u);
    device.ws.next_layer().close(ec);

    // The server lives on.
    TestReply alive;
    alive.body = "still here";
    // A new route on a fresh HTTP connection, made after the relay socket is gone, shows the
    // server still accepts and answers.
    server.route("GET", "/alive", alive);
    RawClient client(server.port());
    client.send("GET /alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body(), "still here");
}

TEST(TestServerRelay, CloseCarriesCodeAndReason)
{
    TestServer server;
    DeviceClient device(server);
    device.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    server.closeDevices(4001, "bye");
    beast::flat_buffer buffer;
    beast::error_code ec;
    device.ws.read(buffer, ec);
    // The server's close ends the read with websocket::error::closed, and reason() carries the
    // code and text from the close frame.
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(device.ws.reason().code, 4001);
    // reason is a fixed-capacity Beast string, so it is copied through c_str() for the comparison.
    EXPECT_EQ(std::string(device.ws.reason().reason.c_str()), "bye");
}

TEST(TestServerRelay, RefusedUpgradesAreCountedAndJournaled)
{
    TestServer server;
    // Refuses one upgrade with 503 and accepts upgrades after that.
    server.refuseUpgrades(503, 1);
    RawClient refused(server.port());
    // A hand-written upgrade request, so the refusal can be read raw up to the server's close.
    refused.send("GET /ws/device HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Authorization: Bearer first\r\n\r\n");
    auto wire = refused.readToEnd();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->rfind("HTTP/1.1 503 ", 0), 0u) << *wire;

    DeviceClient device(server, "second");
    device.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    const auto upgrades = server.upgrades();
    // Both upgrades are journaled, the refused one first, each with its own Authorization header.
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(upgrades[0].header("authorization"), "Bearer first");
    EXPECT_EQ(upgrades[1].header("authorization"), "Bearer second");
}

TEST(TestServerRelay, PauseDropsEverythingAndRefusesNewcomersUntilResumed)
{
    TestServer server;
    server.route("GET", "/ok", replyWith(200, "up"));
    DeviceClient device(server);
    device.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    RawClient idle(server.port());
    idle.send(get("/ok"));
    ASSERT_TRUE(idle.readReply());

    // Pausing drops the live relay socket and the idle keep-alive connection. New connections are
    // then closed without a reply.
    server.pause(true);
    beast::flat_buffer buffer;
    beast::error_code ec;
    device.ws.read(buffer, ec);
    EXPECT_TRUE(ec) << "the device's socket was dropped";
    EXPECT_EQ(idle.readToEnd(), "") << "the idle keep-alive connection was dropped";
    RawClient newcomer(server.port());
    newcomer.send(get("/ok"));
    EXPECT_EQ(newcomer.readToEnd(), "");

    // Once resumed, a new connection is served by the route set before the pause.
    server.pause(false);
    RawClient later(server.port());
    later.send(get("/ok"));
    auto reply = later.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "up");
}

// A TLS client that checks the chain against the CA file and the name against 127.0.0.1.
beast::error_code tlsGet(const TestServer& server, const std::string& caFile, std::string* body)
{
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(caFile);
    // verify_peer makes the handshake fail when the chain does not lead to the loaded CA file.
    context.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<tcp::socket> stream(io, context);
    // Makes OpenSSL also match the certificate against the address 127.0.0.1. Without it only the
    // chain is checked, and the second row's certificate would pass.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
    asio::connect(stream.next_layer(), tcp::resolver(io).resolve("127.0.0.1", std::to_string(server.port())));
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    // A failed handshake returns before any HTTP is sent, leaving *body unchanged.
    if (ec) {
        return ec;
    }
    http::request<http::empty_body> request(http::verb::get, "/secure", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    *body = response.body();
    return ec;
}

TEST(TestServerTls, ClientVerifiesTheChainAndTheAddress)
{
    struct Row {
        const char* name;
        const char* hostName;
        bool verifies;
    };
    const Row rows[] = {
        {"certificate_for_the_address_verifies", "127.0.0.1", true},
        {"certificate_for_another_name_is_refused", "elsewhere.invalid", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // The certificates are issued for the row's host name, and only the address row matches
        // 127.0.0.1.
        const auto certificates = makeTestCertificates(dir.str(), row.hostName);
        TestServerOptions options;
        options.certFile = certificates.certFile;
        options.keyFile = certificates.keyFile;
        TestServer server(options);
        server.route("GET", "/secure", replyWith(200, "sealed"));
        EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
        std::string body;
        const auto ec = tlsGet(server, certificates.caFile, &body);
        // Verifies exactly when the handshake and exchange end without error. The message names
        // the failure otherwise.
        EXPECT_EQ(!ec, row.verifies) << ec.message();
        if (row.verifies) {
            EXPECT_EQ(body, "sealed");
            ASSERT_TRUE(server.waitForRequests(1));
            // The journal marks the request as having arrived over TLS.
            EXPECT_TRUE(server.journal()[0].tls);
        }
    }
}

TEST(TestServerTls, RelaySpeaksWssOnTheSamePort)
{
    TempDir dir;
    const auto certificates = makeTestCertificates(dir.str());
    TestServerOptions options;
    options.certFile = certificates.certFile;
    options.keyFile = certificates.keyFile;
    TestServer server(options);
    // With a certificate set, the relay URL uses wss on the same port as HTTPS.
    EXPECT_EQ(server.wsUrl().rfind("wss://127.0.0.1:", 0), 0u);

    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(certificates.caFile);
    context.set_verify_mode(asio::ssl::verify_peer);
    // The stream stacks websocket on TLS on TCP. They must be started in that order: TCP connect,
    // TLS handshake, then websocket handshake.
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws.next_layer().native_handle()), "127.0.0.1");
    asio::connect(beast::get_lowest_layer(ws), tcp::resolver(io).resolve("127.0.0.1", std::to_string(server.port())));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(1));
    ASSERT_TRUE(server.sendText("over tls"));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "over tls");
    // The upgrade journal records that the upgrade came over TLS.
    EXPECT_TRUE(server.upgrades().at(0).tls);
}

} // namespace
} // namespace zqtest
