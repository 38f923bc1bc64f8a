// The sync test server: one coroutine a connection on its own strand of the server's io_context,
// replies written by hand so that every fault is exact on the wire. ServerState::mutex guards the routes,
// journals and device table; it is never held while a handler, the model or a socket runs.
#include "test_server.h"

#include "test_server_detail.h"

namespace zqtest {

// Drops the query part, so "/a?b=1" gives "/a". Without a '?', find returns npos and the whole
// target is kept.
std::string TestRequest::path() const
{
    return target.substr(0, target.find('?'));
}

// Names compare case-insensitively, and with duplicate headers the first one wins.
std::optional<std::string> TestRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, beast::string_view(name.data(), name.size()))) {
            return value;
        }
    }
    return std::nullopt;
}

namespace detail {

// Each accepted socket gets its own strand, so a connection's handlers never run concurrently.
// Accept errors come back in ec instead of throwing.
awaitable<void> ServerState::acceptLoop()
{
    for (;;) {
        tcp::socket socket(asio::make_strand(*ioc));
        beast::error_code ec;
        co_await acceptor->async_accept(socket, redirect(ec));
        if (ec) {
            // Cancellation or a closed acceptor ends the loop. Any other accept error is skipped
            // and accepting continues.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
                co_return;
            }
            continue;
        }
        // While paused, connections are accepted and closed at once, so a client sees a closed
        // connection rather than a refusal.
        if (isPaused()) {
            socket.close(ec);
            continue;
        }
        // A reply's head and body are two writes: with Nagle's algorithm the body would wait for
        // the client's delayed ACK of the head, 40 ms on Linux, on every exchange.
        socket.set_option(tcp::no_delay(true), ec);
        beast::tcp_stream tcpStream(std::move(socket));
        if (tls) {
            startTlsConnection(*this, std::move(tcpStream));
        } else {
            startPlainConnection(*this, std::move(tcpStream));
        }
    }
}

} // namespace detail

using namespace detail;

struct TestServer::Impl : ServerState {
    using ServerState::ServerState;
};

TestServer::TestServer(TestServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options)))
{
    Impl& impl = *m_impl;
    // The account model gets a reference to the server state, so it must go before that state, as
    // the destructor arranges.
    impl.accounts = std::make_unique<TestAccounts>(impl);
    impl.ioc = std::make_unique<asio::io_context>();
    // Either file turns TLS on. If only one is given, loading the empty path of the other throws
    // out of the constructor.
    if (!impl.options.certFile.empty() || !impl.options.keyFile.empty()) {
        impl.tls = true;
        impl.sslContext.emplace(ssl::context::tls_server);
        impl.sslContext->use_certificate_chain_file(impl.options.certFile);
        impl.sslContext->use_private_key_file(impl.options.keyFile, ssl::context::pem);
    }
    impl.acceptor.emplace(*impl.ioc);
    // Port 0 lets the system choose a free port, which is read back once bound.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(asio::socket_base::reuse_address(true));
    impl.acceptor->bind(endpoint);
    impl.acceptor->listen(asio::socket_base::max_listen_connections);
    impl.port = impl.acceptor->local_endpoint().port();
    // Spawned before any thread runs. The loop starts once the first thread calls run.
    asio::co_spawn(impl.acceptor->get_executor(), impl.acceptLoop(), asio::detached);
    // At least one io thread runs, even when ioThreads is zero or negative.
    const int threads = std::max(1, impl.options.ioThreads);
    for (int i = 0; i < threads; ++i) {
        // Threads capture impl by reference, which stays valid because Impl lives on the heap
        // until after they are joined.
        impl.threads.emplace_back([&impl] { impl.ioc->run(); });
    }
}

TestServer::~TestServer()
{
    Impl& impl = *m_impl;
    // Stopping the io_context ends every connection at once, hanging ones included.
    impl.ioc->stop();
    // Joining first guarantees no handler is still running when the tables are cleared and the
    // model is shut down.
    for (auto& thread : impl.threads) {
        thread.join();
    }
    impl.accounts->shutdown();
    {
        std::lock_guard lock(impl.mutex);
        impl.devices.clear();
        impl.connections.clear();
    }
    impl.acceptor.reset();
    // Coroutine frames, sockets and timers go with the io_context, before the state they point at.
    impl.ioc.reset();
}

uint16_t TestServer::port() const
{
    return m_impl->port;
}

std::string TestServer::baseUrl() const
{
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string TestServer::wsUrl() const
{
    // The relay path is appended to the same host and port, with ws or wss matching the TLS
    // choice.
    return std::string(m_impl->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_impl->port) + kRelayPath;
}

// The canned reply is copied into every answer the route gives.
void TestServer::route(std::string method, std::string path, TestReply reply, int times)
{
    route(
        std::move(method), std::move(path), [reply = std::move(reply)](const TestRequest&) { return reply; }, times);
}

void TestServer::route(std::string method, std::string path, TestHandler handler, int times)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.push_back({std::move(method), std::move(path), false, std::move(handler), times});
}

void TestServer::routePrefix(std::string method, std::string prefix, TestHandler handler, int times)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.push_back({std::move(method), std::move(prefix), true, std::move(handler), times});
}

void TestServer::clearRoutes()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.clear();
}

std::vector<TestRequest> TestServer::journal() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->journal;
}

void TestServer::clearJournal()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal.clear();
}

bool TestServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->journal.size() >= n; });
}

size_t TestServer::connectedDevices() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.size();
}

bool TestServer::waitForDevices(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->devices.size() >= n; });
}

std::vector<TestRequest> TestServer::upgrades() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->upgrades;
}

bool TestServer::sendText(std::string text)
{
    return m_impl->pushToAll(Outgoing(Outgoing::Text, std::move(text)));
}

bool TestServer::sendBinary(std::string bytes)
{
    return m_impl->pushToAll(Outgoing(Outgoing::Binary, std::move(bytes)));
}

bool TestServer::sendFragmented(std::string text, std::vector<size_t> pieces)
{
    return m_impl->pushToAll(Outgoing(Outgoing::Fragmented, std::move(text), std::move(pieces)));
}

bool TestServer::sendRaw(std::string bytes)
{
    return m_impl->pushToAll(Outgoing(Outgoing::Raw, std::move(bytes)));
}

void TestServer::closeDevices(uint16_t code, std::string reason)
{
    m_impl->pushToAll(Outgoing(Outgoing::Close, std::move(reason), {}, code));
}

// drop is called on each device without the server mutex held here.
void TestServer::dropDevices()
{
    for (auto& device : m_impl->deviceList()) {
        device->drop();
    }
}

void TestServer::refuseUpgrades(int status, int times)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->refuseStatus = status;
    m_impl->refuseTimes = times;
}

std::vector<std::string> TestServer::received() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

bool TestServer::waitForReceived(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->received.size() >= n; });
}

// The flag is set first so acceptLoop closes new connections, and then existing ones are dropped.
// Unpausing only clears the flag.
void TestServer::pause(bool paused)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->paused = paused;
    }
    if (paused) {
        m_impl->dropAll();
    }
}

void TestServer::setReplyDelay(std::chrono::milliseconds delay)
{
    // Negative delays are clamped to zero. The atomic lets connections read it without the mutex.
    m_impl->replyDelayMs.store(std::max<int64_t>(0, delay.count()));
}

void TestServer::holdBodies(std::optional<uint64_t> bytes)
{
    // Passing no value turns holding off by storing kNoHold.
    m_impl->holdBodiesAt.store(bytes.value_or(detail::ServerState::kNoHold));
}

bool TestServer::waitForHeldBodies(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->held >= n; });
}

void TestServer::setBodyPace(uint64_t bytesPerSecond)
{
    // Stored atomically, so connections read the current pace without taking the mutex.
    m_impl->bodyPace.store(bytesPerSecond);
}

std::vector<TestReplySent> TestServer::repliesSent() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->repliesSent;
}

TestAccounts& TestServer::accounts()
{
    return *m_impl->accounts;
}

} // namespace zqtest
