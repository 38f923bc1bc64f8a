// The core's HTTP client: one synchronous exchange per call, on the calling thread. Any status,
// 4xx and 5xx included, is a response; only a failed exchange (bad URL, refused address, no
// connection, broken or short reply, abort) gives the empty result, logged here at WARNING.
// A client is used by one thread at a time; its connection is kept between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/string.h"
#include "net/sync_timings.h"

namespace zq {

struct HttpResponse {
    int32_t status = 0;
    String body;
};

struct HttpBytesResponse {
    int32_t status = 0;
    Bytes body;
};

// The result of a GET whose body went to a sink: the sink saw `bytes` bytes of a 2xx body; the
// body of any other status is read and dropped.
struct HttpStreamResponse {
    int32_t status = 0;
    uint64_t bytes = 0;
};

// One extra request header; both views borrow the caller's text for the call.
struct HttpHeader {
    std::string_view name;
    std::string_view value;
};

// (done, total) after each piece; total 0 when the reply announced no length.
using HttpProgress = std::function<void(uint64_t done, uint64_t total)>;
// Takes the next piece of a streamed body; false stops the exchange (the GET then fails).
using HttpSink = std::function<bool(std::span<const uint8_t> piece)>;
// Fills `into` with the upload's bytes from `offset` on and returns how many it wrote (fewer only
// where the body ends); none when they cannot be had, which ends the exchange as a failure.
using HttpSource = std::function<std::optional<size_t>(uint64_t offset, std::span<uint8_t> into)>;

// Set from any thread (the sync engine's close); every exchange of the clients that share it ends
// promptly, as a failure.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr size_t kHttpUploadPiece = 262'144;

// A source over bytes in memory, which must outlive the exchange.
HttpSource spanSource(std::span<const uint8_t> bytes);
// Caps on what a reply may make the client hold.
inline constexpr uint64_t kHttpMaxMemoryBody = 256ull << 20;
inline constexpr uint64_t kHttpMaxJsonReply = 16ull << 20;

struct HttpClientOptions {
    // A PEM file of the certificate authorities to trust instead of the system's (tests).
    String caFile;
    AbortFlag abort;
    SyncTimings timings;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // "Content-Type: application/json", "Accept: application/json", the bearer token when not
    // empty. The reply body is capped at kHttpMaxJsonReply.
    virtual std::optional<HttpResponse> postJson(std::string_view url, std::string_view body,
                                                 std::string_view token) = 0;
    // A body of `size` bytes taken from `source` in pieces of at most kHttpUploadPiece as they go
    // out, so that a large file need not be held; progress after each piece.
    virtual std::optional<HttpResponse> postStreamWithProgress(std::string_view url, uint64_t size,
                                                               const HttpSource& source, std::string_view contentType,
                                                               std::string_view token,
                                                               std::span<const HttpHeader> headers,
                                                               const HttpProgress& progress) = 0;
    // The same from memory.
    std::optional<HttpResponse> postBodyWithProgress(std::string_view url, std::span<const uint8_t> body,
                                                     std::string_view contentType, std::string_view token,
                                                     std::span<const HttpHeader> headers, const HttpProgress& progress)
    {
        return postStreamWithProgress(url, body.size(), spanSource(body), contentType, token, headers, progress);
    }
    std::optional<HttpResponse> postBody(std::string_view url, std::span<const uint8_t> body,
                                         std::string_view contentType, std::string_view token,
                                         std::span<const HttpHeader> headers)
    {
        return postBodyWithProgress(url, body, contentType, token, headers, {});
    }
    // The body in memory, capped at kHttpMaxMemoryBody.
    virtual std::optional<HttpBytesResponse> getWithProgress(std::string_view url, std::string_view token,
                                                             const HttpProgress& progress) = 0;
    std::optional<HttpBytesResponse> get(std::string_view url, std::string_view token)
    {
        return getWithProgress(url, token, {});
    }
    // The body handed to the sink as it arrives, so memory does not grow with it.
    virtual std::optional<HttpStreamResponse> getToSink(std::string_view url, std::string_view token,
                                                        const HttpSink& sink, const HttpProgress& progress) = 0;

    // While set, the flag ends this client's exchanges as the shared abort does, within one poll
    // and whether or not bytes move, but leaves the client and the others sharing the abort
    // working: one download the user stopped. Null clears it. The calling thread's, as the client.
    virtual void setStop(const std::atomic<bool>* stop) { m_stop = stop; }

protected:
    const std::atomic<bool>* stopFlag() const { return m_stop; }
    bool stopRequested() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* m_stop = nullptr;
};

// Null when the client cannot be made.
std::unique_ptr<HttpClient> makeHttpClient(HttpClientOptions options = {});

} // namespace zq
