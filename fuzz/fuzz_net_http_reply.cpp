// Fuzz target for what a server may answer: the input (after one flag byte) is the raw reply of a
// route on one long-lived test server on 127.0.0.1, fetched with a GET into memory, a GET to a sink
// and, by the flag, a postJson. Nothing may crash, and every result stays within its cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "net/http_client.h"
#include "test_server.h"

namespace {

struct Rig {
    zqtest::TestServer server;
    std::unique_ptr<zq::HttpClient> client;

    Rig()
    {
        zq::HttpClientOptions options;
        // The server closes after the raw bytes; a stall bound only keeps a surprise short.
        options.timings.httpConnect = std::chrono::milliseconds(2'000);
        options.timings.httpSendStall = std::chrono::milliseconds(2'000);
        options.timings.httpReceiveStall = std::chrono::milliseconds(2'000);
        client = zq::makeHttpClient(options);
        if (!client)
            std::abort();
    }
};

void checkStatus(int32_t status)
{
    if (status < 100 || status > 999)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t rawSize = raw.size();

    zqtest::TestReply reply;
    reply.raw = std::move(raw);
    rig.server.clearRoutes();
    rig.server.route("GET", "/reply", reply);
    rig.server.route("POST", "/reply", reply);
    const std::string url = rig.server.baseUrl() + "/reply";

    // A decoded body never holds more than the bytes that came in.
    if (const auto got = rig.client->get(url, "")) {
        checkStatus(got->status);
        if (got->body.size() > rawSize || got->body.size() > zq::kHttpMaxMemoryBody)
            std::abort();
    }

    uint64_t sunk = 0;
    const auto sink = [&](std::span<const uint8_t> piece) {
        sunk += piece.size();
        return true;
    };
    if (const auto streamed = rig.client->getToSink(url, "", sink, {})) {
        checkStatus(streamed->status);
        if (streamed->bytes != sunk || sunk > rawSize)
            std::abort();
        if ((streamed->status < 200 || streamed->status > 299) && sunk != 0)
            std::abort();
    }

    if (flags & 1) {
        if (const auto posted = rig.client->postJson(url, "{}", "")) {
            checkStatus(posted->status);
            if (posted->body.size() > rawSize || posted->body.size() > zq::kHttpMaxJsonReply)
                std::abort();
        }
    }
    return 0;
}
