// Arbitrary bytes from the relay server after the upgrade: one long-lived test server on 127.0.0.1
// writes each input raw to a freshly connected client, then drops it. Whatever the bytes, no crash,
// no message over the cap, no binary and nothing the bytes do not hold is delivered. The recorder is
// written on the client's connection thread and read here under its mutex.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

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
    void state(bool up)
    {
        std::lock_guard lock(m_mutex);
        (up ? m_ups : m_downs)++;
        m_changed.notify_all();
    }
    bool waitUps(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ups >= n; });
    }
    bool waitDowns(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_downs >= n; });
    }
    std::vector<std::string> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ups = 0;
    int m_downs = 0;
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

zqtest::TestServer& server()
{
    static zqtest::TestServer s;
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
    // The last input's device must be gone, or the bytes could go to it alone.
    for (int i = 0; i < 1000 && s.connectedDevices() > 0; ++i)
        std::this_thread::sleep_for(5ms);

    zq::WsClientOptions options;
    options.timings = zq::SyncTimings{}.scaled(0.01);
    options.timings.wsConnect = 10s;
    options.timings.wsReconnectFirst = 60s; // one connection per input
    Recorder recorder;
    auto client = zq::makeWsClient(options);
    if (!client->open(
            s.wsUrl(), "", [&](std::string_view text) { recorder.message(text); },
            [&](bool up) { recorder.state(up); }))
        fail("open refused");
    if (recorder.waitUps(1, 20s) && s.waitForDevices(1, 20s)) {
        s.sendRaw(std::string(reinterpret_cast<const char*>(data), size));
        // Queued behind the bytes, the close ends the socket after them (after raw bytes the server
        // sends no frame of its own): by its end the client has read every byte.
        s.closeDevices(1000);
        recorder.waitDowns(1, 5s);
    }
    client->close();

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
