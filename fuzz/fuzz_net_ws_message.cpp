// Arbitrary bytes from the relay server right after the upgrade: one long-lived test server on
// 127.0.0.1 answers each client's upgrade with 101 and the input, then ends its side. Whatever the
// bytes: no crash, and nothing delivered but whole text messages the bytes hold, within the cap.
// The recorder is written on the client's connection thread and read here under its mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/log.h"
#include "net/ws_client.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;

class Recorder {
public:
    void message(std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        m_messages.emplace_back(text);
    }
    // The one attempt ended: its connection went down, or it failed with a WARNING line.
    void ended()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    bool waitEnded(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }
    std::vector<std::string> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::vector<std::string> m_messages;
};

// The whole text messages a lenient reading of the bytes finds, in order. The client stops earlier
// on whatever RFC 6455 forbids, so what it delivers must be a prefix of these.
std::vector<std::string> textMessagesIn(std::span<const uint8_t> bytes)
{
    std::vector<std::string> found;
    std::string text;
    int current = 0; // the opcode of the message under way: 1 text, 2 binary, 0 none
    size_t at = 0;
    // Every frame takes at least two bytes: the loop ends with the input.
    while (bytes.size() - at >= 2) {
        const uint8_t first = bytes[at];
        const uint8_t second = bytes[at + 1];
        at += 2;
        const bool fin = (first & 0x80) != 0;
        const int opcode = first & 0x0f;
        uint64_t length = second & 0x7f;
        const size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (bytes.size() - at < lengthBytes)
            break;
        if (lengthBytes) {
            length = 0;
            for (size_t i = 0; i < lengthBytes; ++i)
                length = length << 8 | bytes[at + i];
            at += lengthBytes;
        }
        uint8_t key[4] = {0, 0, 0, 0};
        if (second & 0x80) {
            if (bytes.size() - at < 4)
                break;
            for (size_t i = 0; i < 4; ++i)
                key[i] = bytes[at + i];
            at += 4;
        }
        if (length > bytes.size() - at)
            break;
        const std::span<const uint8_t> payload = bytes.subspan(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        if (opcode == 8)
            break;
        if (opcode == 0) {
            if (current == 0)
                break;
        } else if (opcode == 1 || opcode == 2) {
            if (current != 0)
                break;
            current = opcode;
            text.clear();
        } else {
            continue; // pings, pongs and reserved opcodes add nothing
        }
        if (current == 1) {
            for (size_t i = 0; i < payload.size(); ++i)
                text += static_cast<char>(payload[i] ^ key[i % 4]);
            if (text.size() > zq::kWsMaxMessage)
                break;
        }
        if (fin) {
            if (current == 1)
                found.push_back(text);
            current = 0;
        }
    }
    return found;
}

std::atomic<Recorder*> g_current{nullptr};

// The accept key of RFC 6455 4.2.2 for the client's key.
std::string acceptKey(const std::string& clientKey)
{
    const std::string key = clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(key.data(), key.size(), digest, &digestSize, EVP_sha1(), nullptr);
    unsigned char accept[4 * EVP_MAX_MD_SIZE];
    const int acceptSize = EVP_EncodeBlock(accept, digest, static_cast<int>(digestSize));
    return std::string(reinterpret_cast<const char*>(accept), static_cast<size_t>(acceptSize));
}

zqtest::TestServer& server()
{
    // OpenSSL's configuration loaded here, on this thread: loaded on a server thread (where the
    // accept key is made) it leaves per-thread state that outlives the process's cleanup.
    static const bool crypto = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    (void)crypto;
    static zqtest::TestServer s;
    // A failed upgrade (too many bytes behind the 101 for the client's buffer) ends an attempt
    // without a down: the WARNING line tells.
    static const bool sink = zq::logOpen(zq::String(), [](ZqLogLevel level, int64_t, int32_t, const char* text) {
        if (level == ZQ_LOG_WARNING && std::string_view(text).starts_with("ws: "))
            if (Recorder* recorder = g_current.load())
                recorder->ended();
    });
    (void)sink;
    return s;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_net_ws_message: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zqtest::TestServer& s = server();
    // A route's raw reply, not the relay's raw mode: the relay's own replies (to the client's close
    // or ping) could cross the bytes on its socket.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    s.clearRoutes();
    s.route(
        "GET", "/fuzz",
        [bytes](const zqtest::TestRequest& request) {
            zqtest::TestReply reply;
            reply.raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        acceptKey(request.header("Sec-WebSocket-Key").value_or("")) + "\r\n\r\n" + bytes;
            return reply;
        },
        1);

    zq::WsClientOptions options;
    options.timings = zq::SyncTimings{}.scaled(0.01);
    options.timings.wsConnect = std::chrono::seconds(10);
    options.timings.wsReconnectFirst = std::chrono::seconds(60); // one attempt per input
    Recorder recorder;
    g_current.store(&recorder);
    auto client = zq::makeWsClient(options);
    if (!client->open(
            s.baseUrl() + "/fuzz", "", [&](std::string_view text) { recorder.message(text); },
            [&](bool up) {
                if (!up)
                    recorder.ended();
            }))
        fail("open refused");
    // The server ends its side after the bytes, so every attempt ends by itself.
    recorder.waitEnded(std::chrono::seconds(10));
    client->close();
    g_current.store(nullptr);

    const std::vector<std::string> delivered = recorder.messages();
    const std::vector<std::string> expected = textMessagesIn(std::span<const uint8_t>(data, size));
    if (delivered.size() > expected.size())
        fail("more messages delivered than the bytes hold");
    for (size_t i = 0; i < delivered.size(); ++i) {
        if (delivered[i].size() > zq::kWsMaxMessage)
            fail("a message over the cap was delivered");
        if (delivered[i] != expected[i])
            fail("a delivered message is not the text the bytes hold");
    }
    return 0;
}
