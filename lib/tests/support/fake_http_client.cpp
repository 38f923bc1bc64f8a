/*
 * An in-memory HttpClient for tests. A test registers queues of replies with script(), keyed by
 * HTTP method and URL path suffix. Each request method builds a FakeHttpCall and passes it to
 * take(), which records the call, picks the queue with the longest matching suffix and returns its
 * reply. The request method then turns that reply into its own result type, and a reply with no
 * status becomes nullopt. The mutex is held only inside the accessors and take(), so source, sink
 * and progress callbacks run without it.
 */
#include "support/fake_http_client.h"

#include <algorithm>

namespace zqtest {

namespace {

std::string_view withoutQuery(std::string_view url)
{
    // Cuts at the first '?', so "/a/b?x=1" becomes "/a/b"; a URL without '?' is returned whole.
    const size_t query = url.find('?');
    return query == std::string_view::npos ? url : url.substr(0, query);
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size check keeps substr from starting before the text; an empty suffix matches any text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

void FakeHttpClient::script(std::string method, std::string pathSuffix, std::vector<FakeHttpReply> replies)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier queue for the same method and suffix. An empty vector gives an empty
    // queue, which take() skips, so those calls go to a shorter suffix or the fallback.
    m_script[{std::move(method), std::move(pathSuffix)}] = std::deque<FakeHttpReply>(replies.begin(), replies.end());
}

void FakeHttpClient::setFallback(FakeHttpReply reply)
{
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(reply);
}

std::vector<FakeHttpCall> FakeHttpClient::calls() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the test reads it without holding the lock while requests continue.
    return m_calls;
}

std::vector<FakeHttpCall> FakeHttpClient::callsTo(const std::string& method, const std::string& pathSuffix) const
{
    std::lock_guard lock(m_mutex);
    std::vector<FakeHttpCall> out;
    // Uses the same query stripping and suffix test as take() but not the longest-match rule, so a
    // GET of ".../photos/x/download" is listed by both "/download" and "/photos/x/download".
    for (const FakeHttpCall& call : m_calls)
        if (call.method == method && endsWith(withoutQuery(call.url), pathSuffix))
            out.push_back(call);
    return out;
}

void FakeHttpClient::clearCalls()
{
    std::lock_guard lock(m_mutex);
    // Only the record is cleared; scripted queues and the fallback stay as they are.
    m_calls.clear();
}

FakeHttpReply FakeHttpClient::take(FakeHttpCall call)
{
    std::lock_guard lock(m_mutex);
    const std::string_view path = withoutQuery(call.url);
    // The longest matching suffix wins, so "/photos/x/download" is not taken by "/download".
    std::deque<FakeHttpReply>* best = nullptr;
    size_t bestLength = 0;
    for (auto& [key, replies] : m_script)
        if (key.first == call.method && endsWith(path, key.second) && key.second.size() >= bestLength &&
            !replies.empty()) {
            best = &replies;
            bestLength = key.second.size();
        }
    // The call is recorded whether or not a scripted reply exists, so fallback calls also appear
    // in calls().
    m_calls.push_back(std::move(call));
    if (!best)
        return m_fallback;
    // The reply is copied and popped only while more remain, so the last one repeats: a queue
    // {500, 200} answers 500, then 200 on every later call.
    FakeHttpReply reply = best->front();
    if (best->size() > 1)
        best->pop_front();
    return reply;
}

std::optional<zq::HttpResponse> FakeHttpClient::postJson(std::string_view url, std::string_view body,
                                                         std::string_view token)
{
    FakeHttpReply reply =
        take({"POST", std::string(url), std::string(token), "application/json", {}, std::string(body)});
    if (!reply.status)
        return std::nullopt;
    return zq::HttpResponse{*reply.status, zq::String(reply.body)};
}

std::optional<zq::HttpResponse> FakeHttpClient::postStreamWithProgress(
    std::string_view url, uint64_t size, const zq::HttpSource& source, std::string_view contentType,
    std::string_view token, std::span<const zq::HttpHeader> headers, const zq::HttpProgress& progress)
{
    FakeHttpCall call{"POST", std::string(url), std::string(token), std::string(contentType), {}, {}};
    for (const zq::HttpHeader& header : headers)
        call.headers.emplace_back(header.name, header.value);
    std::vector<uint8_t> piece(zq::kHttpUploadPiece);
    // Pulls the body in pieces of at most kHttpUploadPiece bytes, and the offset passed to the
    // source is the number of bytes gathered so far. With a size of 0 the loop never runs, the
    // body is empty and progress is never called.
    while (call.body.size() < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - call.body.size()));
        const std::optional<size_t> got = source(call.body.size(), std::span(piece.data(), want));
        // A source that fails, returns 0 or returns more than was asked ends the call before
        // take(), so nothing is recorded and no scripted reply is used up.
        if (!got || *got == 0 || *got > want)
            return std::nullopt;
        call.body.append(reinterpret_cast<const char*>(piece.data()), *got);
        // Reports progress after each piece as (bytes so far, total).
        if (progress)
            progress(call.body.size(), size);
    }
    FakeHttpReply reply = take(std::move(call));
    if (!reply.status)
        return std::nullopt;
    return zq::HttpResponse{*reply.status, zq::String(reply.body)};
}

std::optional<zq::HttpBytesResponse> FakeHttpClient::getWithProgress(std::string_view url, std::string_view token,
                                                                     const zq::HttpProgress& progress)
{
    FakeHttpReply reply = take({"GET", std::string(url), std::string(token), {}, {}, {}});
    if (!reply.status)
        return std::nullopt;
    // Progress is reported once, with the whole body as both done and total, and only when the
    // body is not empty.
    if (progress && !reply.body.empty())
        progress(reply.body.size(), reply.body.size());
    return zq::HttpBytesResponse{*reply.status,
                                 zq::Bytes(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size())};
}

std::optional<zq::HttpStreamResponse> FakeHttpClient::getToSink(std::string_view url, std::string_view token,
                                                                const zq::HttpSink& sink,
                                                                const zq::HttpProgress& progress)
{
    FakeHttpReply reply = take({"GET", std::string(url), std::string(token), {}, {}, {}});
    if (!reply.status)
        return std::nullopt;
    // Only a 2xx status counts as success here.
    const bool success = *reply.status >= 200 && *reply.status < 300;
    if (success && !reply.body.empty()) {
        // The body goes to the sink in one span. A sink that refuses it turns the result into
        // nullopt, even though take() has already recorded the call and used the reply.
        if (!sink(std::span(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size())))
            return std::nullopt;
        if (progress)
            progress(reply.body.size(), reply.body.size());
    }
    // A non-2xx reply never reaches the sink and reports 0 bytes written: 404 with body "nope"
    // gives {404, 0}.
    return zq::HttpStreamResponse{*reply.status, success ? reply.body.size() : 0};
}

} // namespace zqtest
