// The sync server every sync test talks to: Beast on 127.0.0.1 at an ephemeral port, HTTP/1.1 and
// the relay WebSocket ("/ws/device") on the one port, plain or TLS. Two layers: scripted routes
// (answered first, each with its faults) and the account model behind them. Every request is kept
// in a journal. The server runs its own io threads; every method here may be called from any
// thread, and waits take a deadline rather than sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zqtest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
    std::string method;
    std::string target; // path and query, as received
    Headers headers;    // in order received; names as sent
    std::string body;   // at most TestServerOptions::bodyLimit bytes of it (journalBodyLimit in the journal)
    uint64_t bodySize = 0;
    bool tls = false;

    std::string path() const; // the target without its query
    // The first header of that name (ASCII case-blind), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer with its faults.
struct TestReply {
    int status = 200;
    Headers headers;
    std::string body;
    std::chrono::milliseconds delay{0};     // wait before answering
    std::optional<uint64_t> contentLength;  // announce this length whatever the body is
    std::optional<uint64_t> closeAfterBody; // drop the connection after this many body bytes
    bool chunked = false;                   // send the body chunked, no Content-Length
    bool noAnswer = false;                  // read the request, never answer, keep the socket
    std::optional<std::string> raw;         // these bytes instead of a formed reply, then close
    // Stream this file's bytes as the body instead of `body` (large downloads); 404 when unreadable.
    std::string bodyFile;
};

using TestHandler = std::function<TestReply(const TestRequest&)>;

// A reply that went out with a body: how much of it the client took before the exchange ended.
struct TestReplySent {
    std::string method;
    std::string target;
    int status = 0;
    uint64_t bodySize = 0; // what the reply announced it would send
    uint64_t sent = 0;     // what was written before the end or the connection's break
};

struct TestServerOptions {
    // Serve TLS with this certificate chain and key (PEM files); plain when empty.
    std::string certFile;
    std::string keyFile;
    // The most of a body that routes and the account model see: the model refuses a relay upload
    // over it (413), as a server with a size cap would.
    uint64_t bodyLimit = 64ull << 20;
    // The most of a body the journal keeps; a test copies the journal whenever it reads it.
    uint64_t journalBodyLimit = 64ull << 20;
    // Journal nothing (benchmarks of large bodies).
    bool journal = true;
    // Threads running the server's io; handlers run on them.
    int ioThreads = 2;
};

class TestAccounts;

class TestServer {
public:
    explicit TestServer(TestServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://…"; the relay is at wsUrl().
    std::string baseUrl() const;
    std::string wsUrl() const; // ws(s)://127.0.0.1:PORT/ws/device

    // Scripted routes, matched on method and path (no query) before the account model. times < 0:
    // for good; otherwise the route answers that many requests and then falls through. When several
    // match, the one added last answers, so a test can lay a passing fault over a standing route.
    void route(std::string method, std::string path, TestReply reply, int times = -1);
    void route(std::string method, std::string path, TestHandler handler, int times = -1);
    // The same for every path that starts with `prefix`.
    void routePrefix(std::string method, std::string prefix, TestHandler handler, int times = -1);
    void clearRoutes();

    // HTTP requests in order of arrival, each once its body is read; upgrades are in upgrades().
    std::vector<TestRequest> journal() const;
    void clearJournal();
    // Waits until the journal holds at least n requests; false at the deadline.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The relay. Devices are WebSocket connections, numbered in order of their upgrade.
    size_t connectedDevices() const;
    bool waitForDevices(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Upgrades seen (accepted or refused), with their requests' headers.
    std::vector<TestRequest> upgrades() const;
    // Sends to every connected device; false when none is connected.
    bool sendText(std::string text);
    bool sendBinary(std::string bytes);
    // The message as several frames of the given sizes (a fragmented message).
    bool sendFragmented(std::string text, std::vector<size_t> pieces);
    // Raw bytes on the devices' sockets, after the upgrade (frames the test writes itself).
    bool sendRaw(std::string bytes);
    void closeDevices(uint16_t code, std::string reason = {});
    // Drops the devices' sockets without a close frame.
    void dropDevices();
    // Answer the next `times` upgrades (times < 0: all) with this status instead of 101.
    void refuseUpgrades(int status, int times = -1);
    // Texts the devices sent, in order.
    std::vector<std::string> received() const;
    // Waits until the devices have sent at least n texts; false at the deadline.
    bool waitForReceived(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // An outage: while paused every new connection is closed at once and open ones are dropped.
    void pause(bool paused);
    // A wait before every HTTP reply from now on, scripted or the model's, on top of the reply's
    // own delay: a server at the far end of a network. 0 ends it.
    void setReplyDelay(std::chrono::milliseconds delay);
    // Every reply body from now on stops once `bytes` of it are sent, until holdBodies(none): a
    // transfer caught in the middle, for as long as the test needs it there.
    void holdBodies(std::optional<uint64_t> bytes);
    // Waits until at least n replies wait at the hold; false at the deadline.
    bool waitForHeldBodies(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Reply bodies from now on go out at most this many bytes a second, a piece at a time: a slow
    // link, so that a download can be caught at any point. 0 ends it.
    void setBodyPace(uint64_t bytesPerSecond);
    // Replies with a body, in the order they ended; one the client broke off shows sent < bodySize.
    std::vector<TestReplySent> repliesSent() const;

    // The stateful account model behind the routes.
    TestAccounts& accounts();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A certificate authority and a server certificate for 127.0.0.1 made with OpenSSL in a folder;
// hostName sets the certificate's name (a wrong one makes a client's check fail).
struct TestCertificates {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
TestCertificates makeTestCertificates(const std::string& folder, const std::string& hostName = "127.0.0.1");

} // namespace zqtest
