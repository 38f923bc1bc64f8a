// The core's WebSocket client for the relay: after open, a connection thread of its own connects,
// receives whole text messages and reconnects with a growing delay until close. Callbacks run on
// that thread and must not call open or close on the same client. open, close, send and
// isConnected may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/string.h"
#include "net/http_client.h"
#include "net/sync_timings.h"

namespace zq {

inline constexpr size_t kWsMaxMessage = 1'048'576;

using WsMessageHandler = std::function<void(std::string_view text)>;
// true: connected; false: the connection that was up has ended (exactly once per connection).
using WsStateHandler = std::function<void(bool connected)>;

struct WsClientOptions {
    String caFile;
    AbortFlag abort;
    SyncTimings timings;
};

class WsClient {
public:
    virtual ~WsClient() = default;
    // ws:// or wss:// (http:// and https:// are taken as their WebSocket forms). False, with a
    // WARNING, when already open, the URL is malformed or not allowed, or the token holds a
    // control character.
    virtual bool open(std::string_view url, std::string_view token, WsMessageHandler onMessage,
                      WsStateHandler onState) = 0;
    // One text message; false while not connected (not logged) or when the send fails.
    virtual bool send(std::string_view text) = 0;
    virtual bool isConnected() const = 0;
    // Ends the connection and the thread; prompt from any state. A closed client may be opened again.
    virtual void close() = 0;
};

std::unique_ptr<WsClient> makeWsClient(WsClientOptions options = {});

} // namespace zq
