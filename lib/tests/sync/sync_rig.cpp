// The sync engine's test rig: forwarding clients over the fakes, the hold, and the wake-up.
#include "sync/sync_rig.h"

#include <optional>
#include <utility>
#include <vector>

#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_migrate.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "support/library_fixture.h"

namespace zqtest {

void Wakeup::ring()
{
    {
        std::lock_guard lock(m_mutex);
        // Raising the count under the mutex means a waiter that has read the old count but not yet
        // started waiting still sees the change once it holds the lock.
        m_rings.fetch_add(1);
    }
    m_rung.notify_all();
}

// Reads the ring count before checking done, so a ring that lands between the check and the wait
// shows up as a changed count and the loop checks again instead of sleeping until the deadline.
bool Wakeup::until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const uint64_t seen = m_rings.load();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        // wait_until returns false only when the deadline passes with no new ring.
        if (!m_rung.wait_until(lock, deadline, [&] { return m_rings.load() != seen; })) {
            lock.unlock();
            // One last check, so a condition met just as time runs out still counts.
            return done();
        }
    }
}

// The engine owns its clients; these hand every call to the rig's fakes, which outlive them.
class SyncRig::ForwardingHttp : public zq::HttpClient {
public:
    // httpAlive counts live clients, and TearDown expects it back at zero after syncClose.
    ForwardingHttp(SyncRig& rig, zq::AbortFlag abort) : m_rig(rig), m_abort(std::move(abort)) { ++m_rig.httpAlive; }
    ~ForwardingHttp() override { --m_rig.httpAlive; }

    std::optional<zq::HttpResponse> postJson(std::string_view url, std::string_view body,
                                             std::string_view token) override
    {
        // A held post that the abort flag ended returns no response, like a connection cut short.
        if (heldUntilAborted(url))
            return std::nullopt;
        auto reply = m_rig.http.postJson(url, body, token);
        // Each finished call rings, so any until() re-checks its counts.
        m_rig.wake.ring();
        return reply;
    }
    std::optional<zq::HttpResponse> postStreamWithProgress(std::string_view url, uint64_t size,
                                                           const zq::HttpSource& source, std::string_view contentType,
                                                           std::string_view token,
                                                           std::span<const zq::HttpHeader> headers,
                                                           const zq::HttpProgress& progress) override
    {
        if (heldUntilAborted(url))
            return std::nullopt;
        auto reply = m_rig.http.postStreamWithProgress(url, size, source, contentType, token, headers, progress);
        m_rig.wake.ring();
        return reply;
    }
    std::optional<zq::HttpBytesResponse> getWithProgress(std::string_view url, std::string_view token,
                                                         const zq::HttpProgress& progress) override
    {
        // Gets are never held; only the two post paths go through the hold.
        auto reply = m_rig.http.getWithProgress(url, token, progress);
        m_rig.wake.ring();
        return reply;
    }
    std::optional<zq::HttpStreamResponse> getToSink(std::string_view url, std::string_view token,
                                                    const zq::HttpSink& sink, const zq::HttpProgress& progress) override
    {
        auto reply = m_rig.http.getToSink(url, token, sink, progress);
        m_rig.wake.ring();
        return reply;
    }

private:
    // True when the post was held and the abort flag, not the test, let it go.
    bool heldUntilAborted(std::string_view url)
    {
        Hold& hold = m_rig.m_hold;
        std::unique_lock lock(hold.mutex);
        // The hold matches by path suffix and lets everything through once opened by release().
        if (hold.open || !url.ends_with(hold.pathSuffix))
            return false;
        // Counting and ringing here lets a test wait until the post is actually parked.
        ++m_rig.held;
        m_rig.wake.ring();
        // The abort flag has no wake of its own; the real client looks at it as often.
        while (!hold.open && !(m_abort && m_abort->load()))
            hold.released.wait_for(lock, std::chrono::milliseconds(5));
        --m_rig.held;
        // Still closed on leaving the loop means the abort flag ended the wait, not release().
        const bool aborted = !hold.open;
        if (aborted)
            ++m_rig.heldAborted;
        m_rig.wake.ring();
        return aborted;
    }

    SyncRig& m_rig;
    zq::AbortFlag m_abort;
};

class SyncRig::ForwardingWs : public zq::WsClient {
public:
    explicit ForwardingWs(SyncRig& rig) : m_rig(rig) {}

    bool open(std::string_view url, std::string_view token, zq::WsMessageHandler onMessage,
              zq::WsStateHandler onState) override
    {
        return m_rig.relay.open(url, token, std::move(onMessage), std::move(onState));
    }
    bool send(std::string_view text) override { return m_rig.relay.send(text); }
    bool isConnected() const override { return m_rig.relay.isConnected(); }
    void close() override
    {
        m_rig.relay.close();
        // Rings so waiters notice the relay closing.
        m_rig.wake.ring();
    }

private:
    SyncRig& m_rig;
};

void SyncRig::SetUp()
{
    // Every event is recorded and rings the wake-up, which is what drainEvents waits on.
    ASSERT_TRUE(zq::eventOpen(
        [this](const uint8_t* data, size_t size) {
            m_events.record(data, size);
            wake.ring();
        },
        zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None)));
    ASSERT_TRUE(zq::dbOpen((m_dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf));
    ASSERT_TRUE(zq::dbLibraryEnsure());
    // Calls with nothing scripted get 200 with an empty JSON object.
    http.setFallback({200, "{}"});
    installClients();
}

void SyncRig::TearDown()
{
    // The engine is closed and its clients dropped before the httpAlive check, so a client still
    // alive at that point outlived the close.
    zq::syncClose();
    zq::syncSetClients({});
    zq::syncSetConnectedCameras({});
    EXPECT_EQ(httpAlive.load(), 0) << "a client outlived the engine's close";
    for (const LogLine& line : m_log.lines())
        EXPECT_EQ(line.text.find(SYNC_TOKEN), std::string::npos) << "the token reached the log: " << line.text;
    zq::dbClose();
    zq::eventClose();
}

void SyncRig::useTimings(const zq::SyncTimings& timings)
{
    m_timings = timings;
    installClients();
}

void SyncRig::installClients()
{
    zq::SyncClients clients;
    clients.timings = m_timings;
    clients.http = [this](zq::HttpClientOptions options) -> std::unique_ptr<zq::HttpClient> {
        ++httpMade;
        // failHttpMake and failWsMake let a test make the factories return nullptr; the counters
        // record each attempt either way.
        if (failHttpMake)
            return nullptr;
        return std::make_unique<ForwardingHttp>(*this, options.abort);
    };
    clients.ws = [this](zq::WsClientOptions) -> std::unique_ptr<zq::WsClient> {
        ++wsMade;
        if (failWsMake)
            return nullptr;
        return std::make_unique<ForwardingWs>(*this);
    };
    zq::syncSetClients(std::move(clients));
}

void SyncRig::holdPosts(std::string pathSuffix)
{
    std::lock_guard lock(m_hold.mutex);
    m_hold.pathSuffix = std::move(pathSuffix);
    // Closes the hold for posts ending in the suffix until release() reopens it.
    m_hold.open = false;
}

void SyncRig::release()
{
    {
        std::lock_guard lock(m_hold.mutex);
        m_hold.open = true;
    }
    m_hold.released.notify_all();
}

std::string SyncRig::syncState()
{
    const std::vector<std::string> rows = dbRows("SELECT sync_state FROM library WHERE id = 1");
    // An empty string stands for no library row.
    return rows.empty() ? std::string() : rows.front();
}

void SyncRig::drainEvents()
{
    // A fixed base plus a counter per rig, so each call waits for its own marker rather than one
    // posted earlier.
    const uint64_t marker = 0x7100000000000000ull + ++m_marker;
    zq::eventPost(
        zq::makeEventMessage(zq::EventKind::RequestDone, 0, 0, marker, zq::RequestStatus::Ok, zq::DbTable::None));
    const bool seen = wake.until([&] {
        for (const zq::Bytes& message : m_events.messages()) {
            const std::optional<zq::EventFields> fields = zq::readEvent(message.span());
            if (fields && fields->kind == zq::EventKind::RequestDone && fields->request == marker)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(seen) << "the marker event never arrived";
}

} // namespace zqtest
