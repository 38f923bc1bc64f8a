// The reach the sync engine's exchanges tell. The engine's copy lives in SyncContext under its
// lock; the library's copy is written under a mutex of this file, each time with the engine's
// latest word, so two threads reporting at once cannot leave the older word stored.
#include "sync/server_reach.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/log.h"
#include "db/db_library.h"
#include "sync/sync_context.h"

namespace zq {

namespace {

class ReachReportingClient final : public HttpClient {
public:
    explicit ReachReportingClient(std::unique_ptr<HttpClient> inner) : m_inner(std::move(inner)) {}

    void setStop(const std::atomic<bool>* stop) override
    {
        HttpClient::setStop(stop);
        m_inner->setStop(stop);
    }

    std::optional<HttpResponse> postJson(std::string_view url, std::string_view body, std::string_view token) override
    {
        return reported(m_inner->postJson(url, body, token));
    }

    std::optional<HttpResponse> postStreamWithProgress(std::string_view url, uint64_t size, const HttpSource& source,
                                                       std::string_view contentType, std::string_view token,
                                                       std::span<const HttpHeader> headers,
                                                       const HttpProgress& progress) override
    {
        // A source that cannot give its bytes fails the exchange on this computer.
        bool sourceFailed = false;
        const HttpSource watched = [&](uint64_t offset, std::span<uint8_t> into) {
            std::optional<size_t> wrote = source(offset, into);
            sourceFailed = sourceFailed || !wrote;
            return wrote;
        };
        std::optional<HttpResponse> reply =
            m_inner->postStreamWithProgress(url, size, watched, contentType, token, headers, progress);
        if (reply || !(sourceFailed || stopRequested()))
            noteServerReach(reply.has_value());
        return reply;
    }

    std::optional<HttpBytesResponse> getWithProgress(std::string_view url, std::string_view token,
                                                     const HttpProgress& progress) override
    {
        return reported(m_inner->getWithProgress(url, token, progress));
    }

    std::optional<HttpStreamResponse> getToSink(std::string_view url, std::string_view token, const HttpSink& sink,
                                                const HttpProgress& progress) override
    {
        bool sinkRefused = false;
        const HttpSink watched = [&](std::span<const uint8_t> piece) {
            const bool taken = sink(piece);
            sinkRefused = sinkRefused || !taken;
            return taken;
        };
        std::optional<HttpStreamResponse> reply = m_inner->getToSink(url, token, watched, progress);
        if (reply || !(sinkRefused || stopRequested()))
            noteServerReach(reply.has_value());
        return reply;
    }

private:
    // An exchange the user's stop ended says nothing of the server either.
    template <typename Reply> std::optional<Reply> reported(std::optional<Reply> reply) const
    {
        if (reply || !stopRequested())
            noteServerReach(reply.has_value());
        return reply;
    }

    std::unique_ptr<HttpClient> m_inner;
};

// Serialises the library's writes; taken without the sync lock.
std::mutex& reachWriteMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

} // namespace

std::unique_ptr<HttpClient> reachReportingClient(std::unique_ptr<HttpClient> inner)
{
    if (!inner)
        return nullptr;
    return std::make_unique<ReachReportingClient>(std::move(inner));
}

void noteServerReach(bool reached)
{
    SyncContext& c = syncCtx();
    {
        std::lock_guard lock(c.lock);
        if (!c.opened || c.closing || reached == c.serverReached)
            return;
        c.serverReached = reached;
        if (reached) {
            // Whatever waits was last tried against a server that did not answer.
            c.pullRetryNow = true;
            c.pullWake = true;
            c.pullCond.notify_one();
        }
    }
    if (reached)
        log(ZQ_LOG_INFO, "zqsync: the server answers again");
    else
        log(ZQ_LOG_WARNING, "zqsync: the server cannot be reached");

    std::lock_guard write(reachWriteMutex());
    bool latest = true;
    {
        std::lock_guard lock(c.lock);
        latest = c.serverReached;
    }
    dbLibrarySetServerReached(latest);
}

} // namespace zq
