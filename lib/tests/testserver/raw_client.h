// Test clients of the test server: a raw loopback socket whose reads give up after a deadline, and
// Beast's WebSocket client as a relay device. Each belongs to the one test thread that uses it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_server.h"

namespace zqtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Reads give up after a deadline, so a server that never answers fails the test instead of hanging it.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }

    void send(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            at += static_cast<size_t>(n);
        }
    }

    // Everything until the server closes; nullopt when the deadline passes first.
    std::optional<std::string> readToEnd()
    {
        std::string out;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                return out;
            }
            if (n < 0) {
                return std::nullopt;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
    }

    // One whole reply, leaving the connection open; nullopt when it closes or stalls first.
    std::optional<http::response<http::string_body>> readReply()
    {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        beast::error_code ec;
        for (;;) {
            if (!m_pending.empty()) {
                const size_t used = parser.put(asio::buffer(m_pending), ec);
                m_pending.erase(0, used);
                if (ec && ec != http::error::need_more) {
                    return std::nullopt;
                }
                if (parser.is_done()) {
                    return parser.release();
                }
            }
            char buffer[16384];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            m_pending.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending;
};

inline std::string get(const std::string& path, const std::string& extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

inline std::string post(const std::string& path, const std::string& body, const std::string& extra = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

// A Beast WebSocket client on the relay, with the token a device would send.
struct DeviceClient {
    explicit DeviceClient(const TestServer& server, std::string token = "device-token") : ws(io)
    {
        asio::connect(ws.next_layer(), tcp::resolver(io).resolve("127.0.0.1", std::to_string(server.port())));
        ws.set_option(websocket::stream_base::decorator(
            [token](websocket::request_type& request) { request.set(http::field::authorization, "Bearer " + token); }));
    }

    asio::io_context io;
    websocket::stream<tcp::socket> ws;
};

} // namespace zqtest
