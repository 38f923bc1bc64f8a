// The test server's connections, shared by the translation units that build them: one for plain
// sockets, one for TLS, so that Beast's templates compile in parallel. Connections live on their
// socket's strand; ServerState::mutex guards the tables they share with the test's threads.
#pragma once

#include <type_traits>
#include <utility>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "test_accounts.h"
#include "test_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

namespace zqtest::detail {

using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// The size of the scratch piece a request body is read into, the room reserved in the read buffer,
// and the size of each write of a reply body that is not chunked.
inline constexpr size_t kPiece = 64 * 1024;
// How long linger and closeNicely wait for the client to close its side before the socket is
// closed anyway.
inline constexpr auto kLingerTime = std::chrono::seconds(2);
// The one path where a WebSocket upgrade turns an HTTP connection into a relay device; an upgrade
// on any other path is served as an ordinary request.
inline const std::string kRelayPath = "/ws/device";

// Builds a std::string from Beast's view so the request can outlive the parser's buffer.
inline std::string toString(beast::string_view text)
{
    return std::string(text.data(), text.size());
}

// The completion token used throughout: a failed operation stores its error in ec instead of
// throwing, so each step checks ec itself.
inline auto redirect(beast::error_code& ec)
{
    return asio::redirect_error(use_awaitable, ec);
}

// One scripted route: remaining is -1 for a route that answers forever, counts down when positive,
// and at 0 the route stays in the table but takeRoute skips it.
struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    TestHandler handler;
    int remaining = -1;
};

// A connection the server may have to drop (pause, shutdown); the drop runs on its own strand.
struct Droppable {
    virtual ~Droppable() = default;
    virtual void drop() = 0;
};

// One message queued for a device's writer: bytes is the payload, or the close reason for Close;
// pieces is used only by Fragmented and code only by Close, 1000 unless given.
struct Outgoing {
    enum Kind { Text, Binary, Fragmented, Raw, Close };
    Outgoing(Kind k, std::string b, std::vector<size_t> p = {}, uint16_t c = 1000)
        : kind(k), bytes(std::move(b)), pieces(std::move(p)), code(c)
    {
    }
    Kind kind;
    std::string bytes;
    std::vector<size_t> pieces;
    uint16_t code;
};

// A reply with only a status and an empty body, so writeReply announces Content-Length: 0 unless
// the status is one that has no body.
inline TestReply withStatus(int status)
{
    TestReply reply;
    reply.status = status;
    return reply;
}

// id comes from ServerState::takeId; authorization is the upgrade request's Authorization header,
// empty when absent, and is what deviceAuthorizations reports to the account model.
struct DeviceBase : Droppable {
    uint64_t id = 0;
    std::string authorization;
    virtual void push(Outgoing out) = 0;
};

// One answer that the model may give later from another thread; the waiting coroutine sleeps on a
// timer that the answer cancels on the connection's strand.
struct ReplySlot : std::enable_shared_from_this<ReplySlot> {
    // The timer lives on the executor of the waiting coroutine, so set posts its cancel there
    // rather than touching the timer from the calling thread.
    explicit ReplySlot(asio::any_io_executor executor) : timer(executor) {}

    // The first answer wins and any later call is ignored; the cancel is posted with a shared_ptr
    // so the slot stays alive until the cancel has run.
    void set(TestReply answer)
    {
        {
            std::lock_guard lock(mutex);
            if (reply) {
                return;
            }
            reply = std::move(answer);
        }
        asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
    }

    // Checks for the answer under the mutex and otherwise sleeps on a timer with no end, which
    // only set's cancel can wake; because that cancel is posted to this same strand, an answer
    // arriving between the check and the wait still ends the wait. The aborted error is ignored
    // and the check simply repeats.
    awaitable<TestReply> wait()
    {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (reply) {
                    co_return std::move(*reply);
                }
            }
            timer.expires_at(asio::steady_timer::time_point::max());
            beast::error_code ec;
            co_await timer.async_wait(redirect(ec));
        }
    }

    std::mutex mutex;
    std::optional<TestReply> reply;
    asio::steady_timer timer;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Any stream other than the plain beast::tcp_stream is treated as TLS.
template <class Stream> constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// Closes the TCP socket under all layers; pending reads and writes on it then finish with an
// error, which is how readers and writers here learn to stop.
template <class Stream> void closeSocket(Stream& stream)
{
    beast::get_lowest_layer(stream).close();
}

// State shared by every connection and the test's threads; as TestRelayPort it also gives the
// account model access to the connected devices and to timers.
struct ServerState : TestRelayPort {
    explicit ServerState(TestServerOptions opts) : options(std::move(opts)) {}

    // TestRelayPort
    std::vector<std::pair<uint64_t, std::string>> deviceAuthorizations() const override
    {
        // A snapshot taken under the mutex, in ascending id order because devices is a map.
        std::lock_guard lock(mutex);
        std::vector<std::pair<uint64_t, std::string>> out;
        for (const auto& [id, device] : devices) {
            out.emplace_back(id, device->authorization);
        }
        return out;
    }

    // The device is copied out under the lock and pushed to after it is released; push only posts
    // to the device's strand, so true means queued, not yet written.
    bool sendToDevice(uint64_t id, std::string text) override
    {
        std::shared_ptr<DeviceBase> device;
        {
            std::lock_guard lock(mutex);
            auto it = devices.find(id);
            if (it == devices.end()) {
                return false;
            }
            device = it->second;
        }
        device->push(Outgoing(Outgoing::Text, std::move(text)));
        return true;
    }

    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        // Each call gets its own timer on a new strand; the handler holds the shared_ptr, which
        // keeps the timer alive until it fires. A wait that ends in error, such as a cancel, skips
        // the task.
        auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(*ioc), delay);
        timer->async_wait([timer, task = std::move(task)](beast::error_code ec) {
            if (!ec) {
                task();
            }
        });
    }

    bool isPaused() const
    {
        std::lock_guard lock(mutex);
        return paused;
    }

    // The cap applied when a request body is copied into TestRequest::body; bodySize still counts
    // every byte.
    uint64_t bodyKeepLimit() const { return options.bodyLimit; }

    // Where reply bodies stop while a hold is set (kNoHold: none).
    static constexpr uint64_t kNoHold = std::numeric_limits<uint64_t>::max();
    // Read without the mutex; kNoHold is the largest uint64_t, so the check at >= holdAt() never
    // holds while no hold is set.
    uint64_t holdAt() const { return holdBodiesAt.load(); }
    // Called with +1 when a reply reaches the hold and -1 when it leaves it; the notify wakes
    // anyone waiting on the held count.
    void heldBody(int change)
    {
        {
            std::lock_guard lock(mutex);
            held += change;
        }
        changed.notify_all();
    }

    std::chrono::milliseconds replyDelay() const { return std::chrono::milliseconds(replyDelayMs.load()); }

    // Only recorded while journalling is on; size is the number of body bytes the reply meant to
    // send and sent is how many writes completed.
    void bodyEnded(const TestRequest& request, int status, uint64_t size, uint64_t sent)
    {
        if (!options.journal) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            repliesSent.push_back({request.method, request.target, status, size, sent});
        }
        changed.notify_all();
    }

    // The copy is cut to journalBodyLimit: with bodyLimit 64 MiB and journalBodyLimit 1 MiB, a 10
    // MiB upload keeps 10 MiB in the request the route sees but 1 MiB in the journal, while
    // bodySize still says 10 MiB.
    void record(const TestRequest& request)
    {
        if (!options.journal) {
            return;
        }
        if (request.body.size() > options.journalBodyLimit) {
            TestRequest kept = request;
            kept.body.resize(options.journalBodyLimit);
            std::lock_guard lock(mutex);
            journal.push_back(std::move(kept));
        } else {
            std::lock_guard lock(mutex);
            journal.push_back(request);
        }
        changed.notify_all();
    }

    // Walks the table from the newest route back, skipping other methods and spent routes; a route
    // added with times 2 answers two requests, reaches 0 and lets later ones fall through to older
    // routes or the model. The handler is returned by copy so it runs without the mutex held.
    std::optional<TestHandler> takeRoute(const TestRequest& request)
    {
        const std::string path = request.path();
        std::lock_guard lock(mutex);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->method != request.method || it->remaining == 0) {
                continue;
            }
            // A prefix route matches when the path begins with its path, so prefix "/a" also
            // matches "/ab"; otherwise the whole path must be equal.
            if (it->prefix ? path.compare(0, it->path.size(), it->path) != 0 : path != it->path) {
                continue;
            }
            if (it->remaining > 0) {
                --it->remaining;
            }
            return it->handler;
        }
        return std::nullopt;
    }

    // An exception from a handler is logged and becomes a 500, so the connection goes on serving
    // instead of ending its coroutine.
    static TestReply callHandler(const TestHandler& handler, const TestRequest& request)
    {
        try {
            return handler(request);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "test server: a route's handler threw: %s\n", e.what());
            return withStatus(500);
        }
    }

    // Scripted routes answer first; otherwise the request goes to the account model, which may
    // call back at once or later from another thread. A false return from handle means the model
    // does not serve the request and a 404 is sent; otherwise the coroutine waits until the
    // callback comes.
    awaitable<TestReply> answer(const TestRequest& request)
    {
        if (auto handler = takeRoute(request)) {
            co_return callHandler(*handler, request);
        }
        auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor);
        if (!accounts->handle(request, [slot](TestReply reply) { slot->set(std::move(reply)); })) {
            co_return withStatus(404);
        }
        co_return co_await slot->wait();
    }

    // The status that refuses this upgrade, or 0 to accept it; records the upgrade either way.
    int admitUpgrade(const TestRequest& request)
    {
        int status = 0;
        {
            std::lock_guard lock(mutex);
            upgrades.push_back(request);
            if (refuseTimes != 0) {
                status = refuseStatus;
                if (refuseTimes > 0) {
                    --refuseTimes;
                }
            }
        }
        changed.notify_all();
        if (status == 0) {
            status = accounts->checkUpgrade(request).value_or(0);
        }
        return status;
    }

    void addDevice(std::shared_ptr<DeviceBase> device)
    {
        {
            std::lock_guard lock(mutex);
            // Keyed by the id, so a device added twice with the same id replaces the first.
            devices[device->id] = std::move(device);
        }
        changed.notify_all();
    }

    void removeDevice(uint64_t id)
    {
        {
            std::lock_guard lock(mutex);
            devices.erase(id);
        }
        changed.notify_all();
    }

    void deviceText(std::string text)
    {
        {
            std::lock_guard lock(mutex);
            received.push_back(std::move(text));
        }
        changed.notify_all();
    }

    // Holds only a weak reference, so the table never keeps a finished connection alive.
    // Connection and device ids come from the same counter, so both increase over time but
    // devices' ids have gaps.
    uint64_t addConnection(std::weak_ptr<Droppable> connection)
    {
        std::lock_guard lock(mutex);
        const uint64_t id = nextId++;
        connections[id] = std::move(connection);
        return id;
    }

    void forgetConnection(uint64_t id)
    {
        std::lock_guard lock(mutex);
        connections.erase(id);
    }

    uint64_t takeId()
    {
        std::lock_guard lock(mutex);
        return nextId++;
    }

    // A snapshot, so pushes to devices run without the mutex held.
    std::vector<std::shared_ptr<DeviceBase>> deviceList() const
    {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<DeviceBase>> out;
        for (const auto& entry : devices) {
            out.push_back(entry.second);
        }
        return out;
    }

    // True when the snapshot held at least one device, even if its socket is already closing.
    bool pushToAll(const Outgoing& out)
    {
        auto list = deviceList();
        for (auto& device : list) {
            device->push(out);
        }
        return !list.empty();
    }

    // Strong references are gathered under the lock and dropped after it is released; connections
    // already gone are skipped. A device appears twice, as its device and as its former HTTP
    // connection, but the connection's moved flag stops it from closing the socket.
    void dropAll()
    {
        std::vector<std::shared_ptr<Droppable>> victims;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : connections) {
                if (auto connection = entry.second.lock()) {
                    victims.push_back(std::move(connection));
                }
            }
            for (const auto& entry : devices) {
                victims.push_back(entry.second);
            }
        }
        for (auto& victim : victims) {
            victim->drop();
        }
    }

    awaitable<void> acceptLoop();

    TestServerOptions options;
    bool tls = false;
    std::optional<ssl::context> sslContext;
    uint16_t port = 0;

    // Guards every table below; changed is notified after each change so waits with a deadline can
    // recheck their count.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<TestRequest> journal;
    std::vector<TestRequest> upgrades;
    std::vector<std::string> received;
    std::map<uint64_t, std::shared_ptr<DeviceBase>> devices;
    // Weak references to live HTTP connections, so dropAll can reach them during a pause or
    // shutdown.
    std::map<uint64_t, std::weak_ptr<Droppable>> connections;
    uint64_t nextId = 1;
    int refuseStatus = 0;
    // 0 accepts upgrades; a positive count refuses that many more with refuseStatus; a negative
    // count refuses every one.
    int refuseTimes = 0;
    bool paused = false;
    // Read by every reply without the mutex.
    std::atomic<int64_t> replyDelayMs{0};
    std::atomic<uint64_t> holdBodiesAt{kNoHold};
    // Changed only through heldBody under the mutex.
    size_t held = 0;                   // replies waiting at the hold
    std::atomic<uint64_t> bodyPace{0}; // bytes a second; 0: as fast as the socket takes them
    std::vector<TestReplySent> repliesSent;

    std::unique_ptr<TestAccounts> accounts;
    // Held by pointer so it can be built and torn down in its own order relative to the other
    // members.
    std::unique_ptr<asio::io_context> ioc;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
};

// A relay device: a reader coroutine takes the device's texts, a writer coroutine sends what the
// test queued, both on the socket's strand; the queue is touched on that strand only.
template <class Stream> struct Device : DeviceBase, std::enable_shared_from_this<Device<Stream>> {
    // The wake timer shares the websocket's executor, so push, the reader and the writer all touch
    // queue, ended and raw on one strand.
    Device(ServerState& owner, Stream&& stream) : server(owner), ws(std::move(stream)), wake(ws.get_executor()) {}

    // Safe to call from any thread: the message is queued on the device's strand and the cancel
    // wakes the writer if it sleeps on an empty queue.
    void push(Outgoing out) override
    {
        asio::post(ws.get_executor(), [self = this->shared_from_this(), out = std::move(out)]() mutable {
            self->queue.push_back(std::move(out));
            self->wake.cancel();
        });
    }

    // Closing the socket makes the reader's pending read fail, which ends the reader and through
    // it the writer.
    void drop() override
    {
        asio::post(ws.get_executor(), [self = this->shared_from_this()] { closeSocket(self->ws); });
    }

    // The shared_ptr passed by value lives in the coroutine frame and keeps the device alive for
    // as long as the coroutine runs.
    static awaitable<void> read(std::shared_ptr<Device> self) { co_await self->reader(); }
    static awaitable<void> write(std::shared_ptr<Device> self) { co_await self->writer(); }

    // Ends on the first read error, such as the client's close, a dropped socket or a malformed
    // frame; it then marks the device ended, wakes the writer so it can return, and removes the
    // device from the table.
    awaitable<void> reader()
    {
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            if (raw) {
                // What the client sends now is read and dropped until its socket ends.
                buffer.clear();
                co_await ws.next_layer().async_read_some(buffer.prepare(4096), redirect(ec));
                if (ec) {
                    break;
                }
                continue;
            }
            co_await ws.async_read(buffer, redirect(ec));
            if (ec) {
                // The writer switched to raw mode and cancelled this read, so the error is
                // expected and the loop goes on draining instead of ending.
                if (raw) {
                    continue;
                }
                break;
            }
            // Only text messages are recorded; binary ones are read and discarded.
            if (ws.got_text()) {
                server.deviceText(beast::buffers_to_string(buffer.data()));
            }
            buffer.consume(buffer.size());
        }
        ended = true;
        wake.cancel();
        closeSocket(ws);
        server.removeDevice(id);
    }

    // Sends queued messages one at a time until the reader has ended; an empty queue parks it on
    // the wake timer, which push or the reader cancels.
    awaitable<void> writer()
    {
        while (!ended) {
            if (queue.empty()) {
                wake.expires_at(asio::steady_timer::time_point::max());
                beast::error_code ec;
                co_await wake.async_wait(redirect(ec));
                continue;
            }
            Outgoing out = std::move(queue.front());
            queue.pop_front();
            beast::error_code ec;
            if (out.kind == Outgoing::Raw) {
                // From here on the test writes the frames; the websocket stream would only disagree,
                // and its answer to the client's close would be written over ours, so its pending
                // read is cancelled and the reader only drains the socket.
                // A plain socket is written directly: the stream may be writing its own answer to
                // a close that arrived first, and two writes on it are not allowed.
                if (!raw) {
                    raw = true;
                    // The cancel makes the reader's pending websocket read fail so the reader
                    // enters its draining mode.
                    beast::get_lowest_layer(ws).socket().cancel(ec);
                    ec = {};
                }
                // A TLS stream is written through its TLS layer so the bytes are still encrypted.
                if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                    co_await asio::async_write(beast::get_lowest_layer(ws).socket(), asio::buffer(out.bytes),
                                               redirect(ec));
                } else {
                    co_await asio::async_write(ws.next_layer(), asio::buffer(out.bytes), redirect(ec));
                }
            } else if (raw) {
                // After raw mode only Close still does anything, by closing the socket without a
                // frame; every other kind is dropped.
                if (out.kind == Outgoing::Close) {
                    closeSocket(ws);
                }
            } else if (out.kind == Outgoing::Close) {
                // Sends a close frame with the queued code and reason, then waits for Beast's
                // close handshake to finish.
                co_await ws.async_close(
                    websocket::close_reason(static_cast<websocket::close_code>(out.code), out.bytes), redirect(ec));
            } else if (out.kind == Outgoing::Fragmented) {
                // Pieces are frames of one message: "abcdef" with pieces {2, 2} goes out as "ab"
                // and "cd" not final, then "ef" final; with pieces {4, 10} the second piece is cut
                // to 2 and is final. An empty text sends no frame at all.
                ws.text(true);
                size_t at = 0;
                for (size_t i = 0; i < out.pieces.size() && at < out.bytes.size() && !ec; ++i) {
                    const size_t n = std::min(out.pieces[i], out.bytes.size() - at);
                    const bool last = at + n == out.bytes.size();
                    co_await ws.async_write_some(last, asio::buffer(out.bytes.data() + at, n), redirect(ec));
                    at += n;
                }
                if (!ec && at < out.bytes.size()) {
                    co_await ws.async_write_some(true, asio::buffer(out.bytes.data() + at, out.bytes.size() - at),
                                                 redirect(ec));
                }
            } else {
                // Text and Binary differ only in the frame's opcode.
                ws.text(out.kind == Outgoing::Text);
                co_await ws.async_write(asio::buffer(out.bytes), redirect(ec));
            }
            // A failed write closes the socket, so the reader's read fails and the device ends.
            if (ec) {
                closeSocket(ws);
            }
        }
    }

    ServerState& server;
    websocket::stream<Stream> ws;
    asio::steady_timer wake;
    std::deque<Outgoing> queue;
    bool ended = false;
    bool raw = false;
};

template <class Stream> struct HttpConnection : Droppable, std::enable_shared_from_this<HttpConnection<Stream>> {
    // The executor is copied from the stream while the connection still owns it, because upgrade
    // moves the stream into a device.
    HttpConnection(ServerState& owner, Stream&& s)
        : server(owner), stream(std::move(s)), executor(stream.get_executor())
    {
    }

    void drop() override
    {
        asio::post(executor, [self = this->shared_from_this()] {
            // Once the stream belongs to a device, that device is dropped through the devices
            // table instead.
            if (!self->moved) {
                closeSocket(self->stream);
            }
        });
    }

    // The connection rides in the coroutine's frame: the coroutine starts later, on the strand.
    static awaitable<void> run(std::shared_ptr<HttpConnection> self, uint64_t connectionId)
    {
        co_await self->runOnce(connectionId);
    }

    // Whatever way serve ends, the socket is closed unless a device now owns it, and the
    // connection leaves the table.
    awaitable<void> runOnce(uint64_t connectionId)
    {
        try {
            co_await serve();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "test server: a connection failed: %s\n", e.what());
        }
        if (!moved) {
            closeSocket(stream);
        }
        server.forgetConnection(connectionId);
    }

    awaitable<void> serve()
    {
        beast::error_code ec;
        // A failed TLS handshake ends the connection before any request is read.
        if constexpr (kIsTls<Stream>) {
            co_await stream.async_handshake(ssl::stream_base::server, redirect(ec));
            if (ec) {
                co_return;
            }
        }
        beast::flat_buffer buffer;
        // Beast reads at most the buffer's free room at a time: without room, a large body comes in
        // reads of 512 bytes.
        buffer.reserve(kPiece);
        std::string piece(kPiece, '\0');
        for (;;) {
            // A new parser for each request on the connection, since a parser reads one message;
            // leftover bytes stay in buffer for the next one.
            http::request_parser<http::buffer_body> parser;
            parser.header_limit(64 * 1024);
            // The parser never refuses a body for its size; the keep limit is applied when the
            // pieces are copied instead.
            parser.body_limit(std::numeric_limits<uint64_t>::max());
            co_await http::async_read_header(stream, buffer, parser, redirect(ec));
            // During a pause a request is read up to its header and the connection is then closed
            // unanswered.
            if (ec || server.isPaused()) {
                co_return;
            }
            auto& message = parser.get();
            TestRequest request;
            request.method = toString(message.method_string());
            request.target = toString(message.target());
            for (const auto& field : message) {
                request.headers.emplace_back(toString(field.name_string()), toString(field.value()));
            }
            request.tls = kIsTls<Stream>;
            if (request.path() == kRelayPath && websocket::is_upgrade(message)) {
                // The parsed header is passed on to the websocket accept; the HTTP loop ends here
                // whether the upgrade is refused or served.
                co_await upgrade(parser.release(), std::move(request));
                co_return;
            }
            // The interim 100 is only sent when the client asked for it and a body is still to
            // come.
            if (beast::iequals(request.header("Expect").value_or(""), "100-continue") && !parser.is_done()) {
                static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(proceed), redirect(ec));
                if (ec) {
                    co_return;
                }
            }
            const uint64_t keep = server.bodyKeepLimit();
            // Each read fills the scratch piece until it is full or the body ends; need_buffer is
            // Beast's normal sign that the piece is full. With a keep limit of 10 and pieces of 8
            // bytes, the first read keeps 8 bytes and the second keeps 2 of its 8.
            while (!parser.is_done()) {
                message.body().data = piece.data();
                message.body().size = piece.size();
                co_await http::async_read(stream, buffer, parser, redirect(ec));
                if (ec == http::error::need_buffer) {
                    ec = {};
                }
                if (ec) {
                    co_return;
                }
                const size_t n = piece.size() - message.body().size;
                request.bodySize += n;
                if (request.body.size() < keep) {
                    request.body.append(piece.data(), std::min<uint64_t>(n, keep - request.body.size()));
                }
            }
            const bool keepAlive = message.keep_alive();
            // Recorded before answering, so the journal shows a request even when its reply is
            // delayed, held or never sent.
            server.record(request);
            TestReply reply = co_await server.answer(request);
            if (!co_await writeReply(reply, request, keepAlive)) {
                co_return;
            }
        }
    }

    awaitable<void> upgrade(http::request<http::buffer_body> message, TestRequest request)
    {
        // A refused upgrade gets its status as a closing reply, and the connection ends there.
        const int refusal = server.admitUpgrade(request);
        beast::error_code ec;
        if (refusal != 0) {
            TestReply reply = withStatus(refusal);
            co_await writeReply(reply, request, false);
            co_return;
        }
        auto device = std::make_shared<Device<Stream>>(server, std::move(stream));
        // From here the device owns the socket, so drop and runOnce must leave it alone.
        moved = true;
        // The id is taken before the accept, but the device joins the table only after a
        // successful accept, so connected devices count only accepted upgrades.
        device->id = server.takeId();
        device->authorization = request.header("Authorization").value_or("");
        co_await device->ws.async_accept(message, redirect(ec));
        // An upgrade completing during a pause is never added; the device and its socket are
        // released when this coroutine ends.
        if (ec || server.isPaused()) {
            co_return;
        }
        device->ws.read_message_max(64 << 20);
        server.addDevice(device);
        // The writer runs as its own coroutine while this one becomes the reader, so runOnce
        // finishes only when the device's reader ends.
        asio::co_spawn(executor, Device<Stream>::write(device), asio::detached);
        co_await Device<Stream>::read(device);
    }

    // Writes one reply with its faults; false when the connection is over.
    awaitable<bool> writeReply(TestReply& reply, const TestRequest& request, bool keepAlive)
    {
        beast::error_code ec;
        // The reply's own delay and the server-wide delay add up: 200 ms plus 300 ms waits 500 ms.
        const std::chrono::milliseconds delay = reply.delay + server.replyDelay();
        if (delay.count() > 0) {
            asio::steady_timer timer(executor, delay);
            co_await timer.async_wait(redirect(ec));
        }
        // Reads and discards until the socket fails, so the client sees a connection that never
        // answers.
        if (reply.noAnswer) {
            // Hold the socket until the client or the server gives up.
            std::string sink(4096, '\0');
            while (!ec) {
                co_await beast::get_lowest_layer(stream).async_read_some(asio::buffer(sink), redirect(ec));
            }
            co_return false;
        }
        // The raw bytes are written as they are, then the connection half-closes and ends.
        if (reply.raw) {
            co_await asio::async_write(stream, asio::buffer(*reply.raw), redirect(ec));
            co_await linger();
            co_return false;
        }

        std::FILE* file = nullptr;
        uint64_t total = reply.body.size();
        // The file's size comes from seeking to its end; an unopenable or unseekable file turns
        // the reply into a 404 with an empty body.
        if (!reply.bodyFile.empty()) {
            file = std::fopen(reply.bodyFile.c_str(), "rb");
            if (!file || std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < 0) {
                if (file) {
                    std::fclose(file);
                }
                file = nullptr;
                reply = withStatus(404);
                total = 0;
            } else {
                total = static_cast<uint64_t>(std::ftell(file));
                std::fseek(file, 0, SEEK_SET);
            }
        }
        // Closes the file on every return from here on.
        std::unique_ptr<std::FILE, FileCloser> fileOwner(file);

        const int status = reply.status;
        // 1xx, 204 and 304 never get an automatic Content-Length or a body; a HEAD request gets
        // the header, with the length of the body it would have had, but no body.
        const bool bodiless = status < 200 || status == 204 || status == 304;
        const bool noBody = bodiless || request.method == "HEAD";
        // A status Beast does not know, such as 299, gets the reason phrase "Status".
        auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
        std::string head =
            "HTTP/1.1 " + std::to_string(status) + " " +
            (http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown ? std::string("Status")
                                                                                         : toString(reason)) +
            "\r\n";
        bool hasLength = false;
        bool saysClose = false;
        // Scripted headers go out as given; a scripted Content-Length suppresses the automatic
        // one, and a scripted Connection: close is not repeated.
        for (const auto& [name, value] : reply.headers) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || beast::iequals(name, "Content-Length");
            saysClose = saysClose || (beast::iequals(name, "Connection") && beast::iequals(value, "close"));
        }
        // Chunked wins over an announced length, and an announced length over the automatic one.
        if (reply.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (reply.contentLength) {
            head += "Content-Length: " + std::to_string(*reply.contentLength) + "\r\n";
        } else if (!hasLength && !bodiless) {
            head += "Content-Length: " + std::to_string(total) + "\r\n";
        }
        // A faked length or a cut body leaves the connection's framing broken, so such a reply
        // always ends the connection.
        const bool fault = reply.contentLength.has_value() || reply.closeAfterBody.has_value();
        const bool close = !keepAlive || saysClose || fault;
        if (close && !saysClose) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        co_await asio::async_write(stream, asio::buffer(head), redirect(ec));
        if (ec) {
            co_return false;
        }

        // The bytes actually sent: a 1000-byte body with closeAfterBody 300 sends 300; with
        // contentLength 2000 it sends 1000 and the client is left waiting for the rest.
        uint64_t limit = noBody ? 0 : total;
        if (reply.closeAfterBody) {
            limit = std::min(limit, *reply.closeAfterBody);
        }
        // At least three chunks when the body allows, so that a client's joining of chunks is used.
        const uint64_t pieceSize =
            reply.chunked ? std::clamp<uint64_t>((total + 2) / 3, 1, 8192) : static_cast<uint64_t>(kPiece);
        std::string piece;
        uint64_t at = 0;
        asio::steady_timer pace(executor);
        for (; at < limit && !ec;) {
            // The body stops here while the position has reached the hold point, and resumes once
            // the hold is lifted or raised.
            if (at >= server.holdAt()) {
                co_await waitAtHold(at);
            }
            // Waits a full piece's time before every piece except the first: 64 KiB at 65536 bytes
            // a second waits one second between pieces.
            if (const uint64_t perSecond = server.bodyPace.load(); perSecond > 0 && at > 0) {
                pace.expires_after(std::chrono::microseconds(pieceSize * 1'000'000 / perSecond));
                co_await pace.async_wait(redirect(ec));
            }
            // A piece also ends at the hold point: with a hold at 100 and 64 KiB pieces, 100 bytes
            // go out and the next pass waits at the hold.
            const uint64_t n = std::min({pieceSize, limit - at, std::max<uint64_t>(server.holdAt() - at, 1)});
            if (file) {
                piece.resize(n);
                // A short read of the file ends the connection mid-body without recording the
                // reply in repliesSent.
                if (std::fread(piece.data(), 1, n, file) != n) {
                    co_await linger();
                    co_return false;
                }
            } else {
                piece.assign(reply.body, at, n);
            }
            if (reply.chunked) {
                char size[32];
                // Each chunk's size line is the hex length, so a 4096-byte chunk starts with
                // "1000\r\n".
                std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
                std::string framed = size + piece + "\r\n";
                if (reply.closeAfterBody && at + n == limit) {
                    framed.resize(framed.size() - 2); // the cut falls inside the chunk
                }
                co_await asio::async_write(stream, asio::buffer(framed), redirect(ec));
            } else {
                co_await asio::async_write(stream, asio::buffer(piece), redirect(ec));
            }
            // The position only advances on a completed write, so sent counts bytes that were
            // fully written.
            if (!ec) {
                at += n;
            }
        }
        // Replies with no body bytes to send never appear in repliesSent.
        if (limit > 0) {
            server.bodyEnded(request, status, limit, at);
        }
        // The terminating chunk is left out when the body was cut, so the client sees an
        // unfinished chunked body.
        if (!ec && reply.chunked && !reply.closeAfterBody && !noBody) {
            static const std::string last = "0\r\n\r\n";
            co_await asio::async_write(stream, asio::buffer(last), redirect(ec));
        }
        if (ec) {
            co_return false;
        }
        if (close) {
            // After a fault the connection is half-closed even over TLS, without a close_notify;
            // an ordinary closing reply ends with closeNicely.
            if (fault) {
                co_await linger();
            } else {
                co_await closeNicely();
            }
            co_return false;
        }
        co_return true;
    }

    // Polls rather than waits on a signal: the hold is a test's tool, and a stopping server simply
    // never resumes this coroutine.
    awaitable<void> waitAtHold(uint64_t at)
    {
        server.heldBody(1);
        asio::steady_timer timer(executor);
        beast::error_code ec;
        while (at >= server.holdAt() && !ec) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(redirect(ec));
        }
        server.heldBody(-1);
    }

    // Ends the sending side and reads until the client closes (or a short while passes), so that
    // the client sees every byte sent rather than a reset.
    awaitable<void> linger()
    {
        auto& lowest = beast::get_lowest_layer(stream);
        beast::error_code ec;
        // Sending FIN first lets the client read every byte before it sees the end; the stream's
        // expiry bounds the drain to kLingerTime.
        lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
        lowest.expires_after(kLingerTime);
        std::string sink(4096, '\0');
        while (!ec) {
            co_await lowest.async_read_some(asio::buffer(sink), redirect(ec));
        }
        closeSocket(stream);
    }

    awaitable<void> closeNicely()
    {
        // Over TLS a close_notify is sent, bounded by kLingerTime, then the socket is closed; a
        // plain socket lingers instead.
        if constexpr (kIsTls<Stream>) {
            beast::error_code ec;
            beast::get_lowest_layer(stream).expires_after(kLingerTime);
            co_await stream.async_shutdown(redirect(ec));
            closeSocket(stream);
        } else {
            co_await linger();
        }
    }

    ServerState& server;
    Stream stream;
    asio::any_io_executor executor;
    bool moved = false; // the stream went to a relay device
};

template <class Stream> void startConnectionOf(ServerState& server, Stream&& stream)
{
    // The connection is registered before its coroutine starts, and the shared_ptr moved into run
    // is what keeps it alive from then on.
    auto connection = std::make_shared<HttpConnection<Stream>>(server, std::move(stream));
    const uint64_t id = server.addConnection(connection);
    auto executor = connection->executor;
    asio::co_spawn(executor, HttpConnection<Stream>::run(std::move(connection), id), asio::detached);
}

// Each defined in its own translation unit.
void startPlainConnection(ServerState& server, beast::tcp_stream&& stream);
// Each takes an accepted plain stream and starts serving it as a plain or TLS connection.
void startTlsConnection(ServerState& server, beast::tcp_stream&& stream);

} // namespace zqtest::detail
