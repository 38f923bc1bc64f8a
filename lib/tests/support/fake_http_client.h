// An in-memory HttpClient for the sync engine's fast tests: replies scripted per method and path,
// every call recorded. Callers on several threads are fine: one mutex guards the script and the
// records, and is not held while a progress callback or sink runs.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace zqtest {

struct FakeHttpCall {
    std::string method; // "POST" or "GET"
    std::string url;
    std::string token;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One scripted reply; no status means a failed exchange (the empty result).
struct FakeHttpReply {
    std::optional<int32_t> status = 200;
    std::string body;
};

class FakeHttpClient : public zq::HttpClient {
public:
    // Replies for calls whose URL, without its query, ends with `pathSuffix`, used in order; the
    // last one repeats. Calls nothing matches get `fallback`.
    void script(std::string method, std::string pathSuffix, std::vector<FakeHttpReply> replies);
    void setFallback(FakeHttpReply reply);
    std::vector<FakeHttpCall> calls() const;
    // Calls of that method whose URL without its query ends with pathSuffix.
    std::vector<FakeHttpCall> callsTo(const std::string& method, const std::string& pathSuffix) const;
    void clearCalls();

    std::optional<zq::HttpResponse> postJson(std::string_view url, std::string_view body,
                                             std::string_view token) override;
    // Takes the body from the source piece by piece, as the real client does; a source that fails
    // makes the call fail without a reply taken.
    std::optional<zq::HttpResponse> postStreamWithProgress(std::string_view url, uint64_t size,
                                                           const zq::HttpSource& source, std::string_view contentType,
                                                           std::string_view token,
                                                           std::span<const zq::HttpHeader> headers,
                                                           const zq::HttpProgress& progress) override;
    std::optional<zq::HttpBytesResponse> getWithProgress(std::string_view url, std::string_view token,
                                                         const zq::HttpProgress& progress) override;
    std::optional<zq::HttpStreamResponse> getToSink(std::string_view url, std::string_view token,
                                                    const zq::HttpSink& sink,
                                                    const zq::HttpProgress& progress) override;

private:
    FakeHttpReply take(FakeHttpCall call);

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::deque<FakeHttpReply>> m_script;
    FakeHttpReply m_fallback{404, {}};
    std::vector<FakeHttpCall> m_calls;
};

} // namespace zqtest
