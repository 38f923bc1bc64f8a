// An in-memory WsClient: the test plays the server by calling deliver() and setConnected(), which
// run the client's callbacks on the test's thread; sent texts are recorded. One mutex guards the
// records; callbacks run without it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/ws_client.h"

namespace zqtest {

class FakeWsClient : public zq::WsClient {
public:
    // Makes the next open fail.
    void failNextOpen();
    // Calls onState; false when not open.
    bool setConnected(bool connected);
    // Calls onMessage; false when not open.
    bool deliver(std::string_view text);

    std::string openedUrl() const;
    std::string openedToken() const;
    std::vector<std::string> sent() const;
    int openCount() const;
    int closeCount() const;

    bool open(std::string_view url, std::string_view token, zq::WsMessageHandler onMessage,
              zq::WsStateHandler onState) override;
    bool send(std::string_view text) override;
    bool isConnected() const override;
    void close() override;

private:
    mutable std::mutex m_mutex;
    bool m_open = false;
    bool m_connected = false;
    bool m_failNextOpen = false;
    int m_opens = 0;
    int m_closes = 0;
    std::string m_url;
    std::string m_token;
    zq::WsMessageHandler m_onMessage;
    zq::WsStateHandler m_onState;
    std::vector<std::string> m_sent;
};

} // namespace zqtest
