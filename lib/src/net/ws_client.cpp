// The relay WebSocket client over Boost.Beast: a connection thread per open client connects, receives
// whole text messages and reconnects until close, each attempt on an io_context of its own; other
// threads reach it only by posting under the handle lock. Lock order: main (open, close), then handle.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 says ThreadSanitizer cannot see Asio's fences; every hand-over here also passes a mutex
// (Asio's scheduler, our handle lock), which it does see. Set before any include to cover them all.
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/ws_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "base/log.h"
#include "net/url.h"
#include "net/ws_backoff.h"

namespace zq {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Messages are collected from reads of at most this many bytes, so the cap is counted here and
// holds to the byte whatever frame lengths the peer announces.
constexpr size_t kReadPiece = 4'096;
// The abort flag has no wake of its own: a waiting connection thread looks at it this often.
constexpr milliseconds kAbortPoll{50};
constexpr const char* kUserAgent = "zqlib/1.0";

std::string errorText(const beast::error_code& ec)
{
    return ec.message();
}

// The outcome of one send, filled by the connection thread and waited on by the sender.
class SendResult {
public:
    void set(bool ok)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ok)
                return;
            m_ok = ok;
        }
        m_done.notify_all();
    }
    std::optional<bool> waitFor(milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait_for(lock, timeout, [&] { return m_ok.has_value(); });
        return m_ok;
    }
    std::optional<bool> peek()
    {
        std::lock_guard lock(m_mutex);
        return m_ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<bool> m_ok;
};

// Travels with a send through the io_context. A send dropped unrun (its attempt ended first) fails
// as it is destroyed, so no sender waits out its deadline for nothing.
class SendTicket {
public:
    explicit SendTicket(std::shared_ptr<SendResult> result) : m_result(std::move(result)) {}
    SendTicket(SendTicket&&) noexcept = default;
    SendTicket& operator=(SendTicket&&) = delete;
    SendTicket(const SendTicket&) = delete;
    ~SendTicket() { finish(false); }
    void finish(bool ok)
    {
        if (m_result)
            m_result->set(ok);
        m_result.reset();
    }

private:
    std::shared_ptr<SendResult> m_result;
};

// A running attempt as other threads see it: registered in the client under the handle lock, and
// only while its io_context lives.
class Link {
public:
    Link(uint64_t id, std::thread::id thread) : id(id), thread(thread) {}
    virtual ~Link() = default;
    // Any thread, under the handle lock: both only post to the attempt's io_context.
    virtual void cancelSoon() = 0;
    virtual void postSend(std::shared_ptr<const std::string> text, SendTicket ticket) = 0;
    // The attempt's own thread (a callback that sends): runs its io until the send is done.
    virtual void pumpUntil(SendResult& result, Clock::time_point deadline) = 0;

    const uint64_t id;
    const std::thread::id thread;
};

struct AttemptEnd {
    bool wasUp = false;
    Clock::time_point upSince;
};

class BeastWsClient;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One connection, from name resolution to its end, all on the connection thread.
template <class Ws> class Attempt final : public Link {
public:
    Attempt(BeastWsClient& client, uint64_t id);
    // Also on the way out of an exception: nobody may post to an io_context that is gone.
    ~Attempt() override;
    AttemptEnd run();

    void cancelSoon() override
    {
        asio::post(m_io, [this] { cancelIo(); });
    }
    void postSend(std::shared_ptr<const std::string> text, SendTicket ticket) override
    {
        asio::post(m_io, [this, text = std::move(text), ticket = std::move(ticket)]() mutable {
            startWrite(std::move(text), std::move(ticket));
        });
    }
    void pumpUntil(SendResult& result, Clock::time_point deadline) override
    {
        runUntil([&] { return result.peek().has_value(); }, deadline);
    }

private:
    bool connect();
    bool secureHandshake(Clock::time_point deadline);
    bool upgrade(Clock::time_point deadline);
    // Returns once the connection has ended, having logged how.
    void receive();
    void startWrite(std::shared_ptr<const std::string> text, SendTicket ticket);
    void cancelIo();
    // Runs the io until done() holds. Stop, the abort flag or the deadline cancel the io; the
    // pending operation then completes with an error. False when the io ran dry first.
    template <class Done> bool runUntil(Done done, std::optional<Clock::time_point> deadline);
    // After a failed step: whether the failure is to be logged (not when close or abort caused it).
    bool failureWorthLogging();
    void logStepFailure(const char* what, const beast::error_code& ec);

    BeastWsClient& m_client;
    // Declared first so that it outlives every io object below: handlers still queued when the
    // attempt ends are destroyed with it, unrun.
    asio::io_context m_io;
    tcp::resolver m_resolver{m_io};
    Ws m_ws;
    std::array<char, kReadPiece> m_piece{};
    std::string m_message;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_up = false;
    bool m_writing = false;
};

class BeastWsClient final : public WsClient {
public:
    explicit BeastWsClient(WsClientOptions options) : m_options(std::move(options)) {}
    ~BeastWsClient() override { close(); }

    bool open(std::string_view url, std::string_view token, WsMessageHandler onMessage,
              WsStateHandler onState) override;
    bool send(std::string_view text) override;
    bool isConnected() const override { return m_connected.load(); }
    void close() override;

    // For the attempts, on the connection thread.
    bool stopping()
    {
        std::lock_guard lock(m_handleMutex);
        return stoppingLocked();
    }
    bool registerLink(Link& link)
    {
        std::lock_guard lock(m_handleMutex);
        if (stoppingLocked())
            return false;
        m_link = &link;
        return true;
    }
    void unregisterLink()
    {
        std::lock_guard lock(m_handleMutex);
        m_link = nullptr;
    }
    void connected()
    {
        m_connected.store(true);
        log(ZQ_LOG_INFO, "ws: connected");
        if (m_onState)
            m_onState(true);
    }
    void ended()
    {
        if (m_connected.exchange(false) && m_onState)
            m_onState(false);
    }
    void deliver(std::string_view text)
    {
        if (m_onMessage)
            m_onMessage(text);
    }
    const Url& url() const { return m_url; }
    const std::string& token() const { return m_token; }
    const SyncTimings& timings() const { return m_options.timings; }
    ssl::context* tls() const { return m_tls.get(); }

private:
    bool stoppingLocked() const { return m_stop || (m_options.abort && m_options.abort->load()); }
    void run();
    // False when stop or the abort flag ended the wait.
    bool waitDelay(milliseconds delay);

    const WsClientOptions m_options;

    std::mutex m_mainMutex;
    bool m_open = false; // under m_mainMutex

    std::mutex m_handleMutex;
    std::condition_variable m_wake; // ends the reconnect delay early
    bool m_stop = false;            // under m_handleMutex
    Link* m_link = nullptr;         // under m_handleMutex; only the connection thread sets it
    uint64_t m_attempts = 0;        // connection thread only

    // One write on the wire at a time: Beast allows a single outstanding write.
    std::mutex m_sendMutex;
    std::atomic<bool> m_connected{false};

    // Written by open before the thread starts and by close after it ended; read by the thread.
    Url m_url;
    std::string m_token;
    WsMessageHandler m_onMessage;
    WsStateHandler m_onState;
    std::unique_ptr<ssl::context> m_tls;
    std::thread m_thread;
};

template <class Ws>
Attempt<Ws>::Attempt(BeastWsClient& client, uint64_t id)
    : Link(id, std::this_thread::get_id()), m_client(client), m_ws([&]() -> Ws {
          if constexpr (std::is_same_v<Ws, TlsWs>)
              return Ws(m_io, *client.tls());
          else
              return Ws(m_io);
      }())
{
}

template <class Ws> Attempt<Ws>::~Attempt()
{
    m_client.unregisterLink();
}

template <class Ws> AttemptEnd Attempt<Ws>::run()
{
    AttemptEnd end;
    if (!m_client.registerLink(*this))
        return end;
    if (connect()) {
        end.wasUp = true;
        end.upSince = Clock::now();
        m_up = true;
        m_client.connected();
        receive();
        m_up = false;
    }
    m_client.unregisterLink();
    cancelIo();
    m_client.ended();
    return end;
}

template <class Ws>
template <class Done>
bool Attempt<Ws>::runUntil(Done done, std::optional<Clock::time_point> deadline)
{
    if (m_io.stopped())
        m_io.restart();
    while (!done()) {
        if (!m_cancelled) {
            if (m_client.stopping()) {
                cancelIo();
            } else if (deadline && Clock::now() >= *deadline) {
                m_timedOut = true;
                cancelIo();
            }
        }
        Clock::time_point wake = Clock::now() + kAbortPoll;
        if (deadline && !m_cancelled)
            wake = std::min(wake, *deadline);
        m_io.run_one_until(wake);
        if (m_io.stopped() && !done())
            return false;
    }
    return true;
}

template <class Ws> void Attempt<Ws>::cancelIo()
{
    m_cancelled = true;
    m_resolver.cancel();
    beast::get_lowest_layer(m_ws).close();
}

template <class Ws> bool Attempt<Ws>::failureWorthLogging()
{
    return !m_client.stopping();
}

template <class Ws> void Attempt<Ws>::logStepFailure(const char* what, const beast::error_code& ec)
{
    if (!failureWorthLogging())
        return;
    if (m_timedOut)
        logFormat(ZQ_LOG_WARNING, "ws: connecting to {} timed out after {} ms", logExcerpt(m_client.url().host),
                  m_client.timings().wsConnect.count());
    else
        logFormat(ZQ_LOG_WARNING, "ws: {} failed (error {})", what, errorText(ec));
}

template <class Ws> bool Attempt<Ws>::connect()
{
    const Url& url = m_client.url();
    // Name resolution counts against the connect time too.
    const Clock::time_point deadline = Clock::now() + m_client.timings().wsConnect;

    bool done = false;
    beast::error_code ec;
    tcp::resolver::results_type addresses;
    m_resolver.async_resolve(url.host, std::to_string(url.port),
                             [&](beast::error_code e, tcp::resolver::results_type found) {
                                 ec = e;
                                 addresses = std::move(found);
                                 done = true;
                             });
    if (!runUntil([&] { return done; }, deadline) || ec) {
        logStepFailure("name resolution", ec);
        return false;
    }

    done = false;
    beast::get_lowest_layer(m_ws).async_connect(addresses, [&](beast::error_code e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!runUntil([&] { return done; }, deadline) || ec) {
        logStepFailure("connect", ec);
        return false;
    }
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        if (!secureHandshake(deadline))
            return false;
    }
    return upgrade(deadline);
}

template <class Ws> bool Attempt<Ws>::secureHandshake(Clock::time_point deadline)
{
    const std::string& host = m_client.url().host;
    auto& tls = m_ws.next_layer();
    // SNI names a host; an address literal is not sent (RFC 6066).
    beast::error_code notAddress;
    asio::ip::make_address(host, notAddress);
    if (notAddress && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
        if (failureWorthLogging())
            logFormat(ZQ_LOG_WARNING, "ws: TLS server name '{}' refused", logExcerpt(host));
        return false;
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(host));

    bool done = false;
    beast::error_code ec;
    tls.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    if (!runUntil([&] { return done; }, deadline) || ec) {
        logStepFailure("TLS handshake", ec);
        return false;
    }
    return true;
}

template <class Ws> bool Attempt<Ws>::upgrade(Clock::time_point deadline)
{
    const Url& url = m_client.url();
    const SyncTimings& timings = m_client.timings();
    // From here the WebSocket's own timers bound the connection; the stream's would cut it.
    beast::get_lowest_layer(m_ws).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = timings.wsConnect;
    timeout.idle_timeout = timings.wsIdle;
    timeout.keep_alive_pings = true;
    m_ws.set_option(timeout);
    m_ws.set_option(websocket::stream_base::decorator([token = m_client.token()](websocket::request_type& request) {
        request.set(http::field::user_agent, kUserAgent);
        if (!token.empty())
            request.set(http::field::authorization, "Bearer " + token);
    }));
    // No limit of Beast's: receive() counts the cap itself.
    m_ws.read_message_max(0);
    m_ws.text(true);

    std::string hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.secure ? 443 : 80))
        hostHeader += ":" + std::to_string(url.port);

    bool done = false;
    beast::error_code ec;
    websocket::response_type response;
    m_ws.async_handshake(response, hostHeader, url.target, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    if (!runUntil([&] { return done; }, deadline) || ec) {
        if (!failureWorthLogging())
            return false;
        const unsigned status = response.result_int();
        if (ec && !m_timedOut && status != 0 && status != 101)
            logFormat(ZQ_LOG_WARNING, "ws: upgrade refused with HTTP {}", status);
        else
            logStepFailure("upgrade", ec);
        return false;
    }
    // A close that came during the upgrade wins over the new connection.
    return !m_client.stopping();
}

template <class Ws> void Attempt<Ws>::receive()
{
    m_message.clear();
    for (;;) {
        bool done = false;
        beast::error_code ec;
        size_t got = 0;
        m_ws.async_read_some(asio::buffer(m_piece), [&](beast::error_code e, size_t n) {
            ec = e;
            got = n;
            done = true;
        });
        const bool ran = runUntil([&] { return done; }, std::nullopt);
        if (m_client.stopping())
            return;
        if (!ran) {
            log(ZQ_LOG_INFO, "ws: receive ended (error io stopped)");
            return;
        }
        if (ec == websocket::error::closed) {
            // Beast has answered the peer's close by now.
            const websocket::close_reason& reason = m_ws.reason();
            if (reason.code == websocket::close_code::none)
                log(ZQ_LOG_INFO, "ws: closed by peer");
            else
                logFormat(ZQ_LOG_INFO, "ws: close/error reason='{}' code={}",
                          logExcerpt(std::string_view(reason.reason.data(), reason.reason.size())), reason.code);
            return;
        }
        if (ec) {
            logFormat(ZQ_LOG_INFO, "ws: receive ended (error {})", errorText(ec));
            return;
        }
        if (m_ws.got_binary()) {
            // Binary messages carry nothing for us: their pieces go unread.
            if (m_ws.is_message_done())
                m_message.clear();
            continue;
        }
        if (got > kWsMaxMessage - m_message.size()) {
            logFormat(ZQ_LOG_WARNING, "ws: message exceeded {} bytes; dropping the connection", kWsMaxMessage);
            return;
        }
        m_message.append(m_piece.data(), got);
        if (m_ws.is_message_done()) {
            m_client.deliver(m_message);
            m_message.clear();
        }
    }
}

template <class Ws> void Attempt<Ws>::startWrite(std::shared_ptr<const std::string> text, SendTicket ticket)
{
    // A write still pending (its sender gave up on it) keeps the wire: Beast takes one at a time.
    if (!m_up || m_cancelled || m_writing) {
        ticket.finish(false);
        return;
    }
    m_writing = true;
    const asio::const_buffer bytes(text->data(), text->size());
    m_ws.async_write(bytes,
                     [this, text = std::move(text), ticket = std::move(ticket)](beast::error_code ec, size_t) mutable {
                         m_writing = false;
                         if (ec && failureWorthLogging())
                             logFormat(ZQ_LOG_WARNING, "ws: send failed (error {})", errorText(ec));
                         ticket.finish(!ec);
                     });
}

bool BeastWsClient::open(std::string_view url, std::string_view token, WsMessageHandler onMessage,
                         WsStateHandler onState)
{
    std::lock_guard main(m_mainMutex);
    if (m_open) {
        log(ZQ_LOG_WARNING, "ws: open called twice; close first");
        return false;
    }
    std::optional<Url> parsed = parseUrl(url);
    if (!parsed) {
        logFormat(ZQ_LOG_WARNING, "ws: malformed url '{}'", logExcerpt(url));
        return false;
    }
    if (!urlAllowed(*parsed)) {
        logFormat(ZQ_LOG_WARNING, "ws: refusing plain ws to {}: without TLS only this computer may be reached",
                  logExcerpt(parsed->host));
        return false;
    }
    if (hasLineBreakOrNul(token)) {
        log(ZQ_LOG_WARNING, "ws: refusing to open: the token holds a line break or NUL");
        return false;
    }

    std::unique_ptr<ssl::context> tls;
    if (parsed->secure) {
        tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
        beast::error_code ec;
        if (m_options.caFile.empty())
            tls->set_default_verify_paths(ec);
        else
            tls->load_verify_file(m_options.caFile.str(), ec);
        // Verification stays on: without trusted certificates every handshake fails, and retries.
        if (ec)
            logFormat(ZQ_LOG_WARNING, "ws: trusted certificates not loaded (error {})", errorText(ec));
    }

    m_url = std::move(*parsed);
    m_token = std::string(token);
    m_onMessage = std::move(onMessage);
    m_onState = std::move(onState);
    m_tls = std::move(tls);
    {
        std::lock_guard lock(m_handleMutex);
        m_stop = false;
    }
    m_open = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool BeastWsClient::send(std::string_view text)
{
    if (!m_connected.load())
        return false;
    std::lock_guard one(m_sendMutex);
    auto result = std::make_shared<SendResult>();
    Link* ownLink = nullptr;
    uint64_t linkId = 0;
    {
        std::lock_guard lock(m_handleMutex);
        if (!m_link || m_stop)
            return false;
        linkId = m_link->id;
        m_link->postSend(std::make_shared<const std::string>(text), SendTicket(result));
        if (m_link->thread == std::this_thread::get_id())
            ownLink = m_link;
    }
    const milliseconds timeout = m_options.timings.wsSend;
    std::optional<bool> ok;
    if (ownLink) {
        // A callback sending on the connection thread: nobody else runs this io.
        ownLink->pumpUntil(*result, Clock::now() + timeout);
        ok = result->peek();
    } else {
        ok = result->waitFor(timeout);
    }
    if (ok)
        return *ok;
    logFormat(ZQ_LOG_WARNING, "ws: send timed out after {} ms; dropping the connection", timeout.count());
    std::lock_guard lock(m_handleMutex);
    if (m_link && m_link->id == linkId)
        m_link->cancelSoon();
    return false;
}

void BeastWsClient::close()
{
    std::lock_guard main(m_mainMutex);
    if (!m_open)
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A callback cannot wait for the thread it runs on.
        log(ZQ_LOG_ERROR, "ws: close called from a callback; close from another thread");
        return;
    }
    {
        std::lock_guard lock(m_handleMutex);
        m_stop = true;
        if (m_link)
            m_link->cancelSoon();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_onMessage = nullptr;
    m_onState = nullptr;
    m_token.clear();
    m_tls.reset();
    m_connected.store(false);
    m_open = false;
}

bool BeastWsClient::waitDelay(milliseconds delay)
{
    const Clock::time_point until = Clock::now() + delay;
    std::unique_lock lock(m_handleMutex);
    while (!stoppingLocked()) {
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return true;
        m_wake.wait_until(lock, std::min(until, now + kAbortPoll));
    }
    return false;
}

void BeastWsClient::run()
{
    WsBackoff backoff(m_options.timings);
    try {
        while (!stopping()) {
            AttemptEnd end;
            if (m_url.secure)
                end = Attempt<TlsWs>(*this, ++m_attempts).run();
            else
                end = Attempt<PlainWs>(*this, ++m_attempts).run();
            if (end.wasUp)
                backoff.connectionLasted(std::chrono::duration_cast<milliseconds>(Clock::now() - end.upSince));
            if (!waitDelay(backoff.next()))
                break;
        }
    } catch (const std::exception& e) {
        // Not outside input: a broken io or allocation. The client stays open and idle until close.
        logFormat(ZQ_LOG_ERROR, "ws: connection thread failed: {}", e.what());
        ended();
    }
}

} // namespace

std::unique_ptr<WsClient> makeWsClient(WsClientOptions options)
{
    return std::make_unique<BeastWsClient>(std::move(options));
}

} // namespace zq
