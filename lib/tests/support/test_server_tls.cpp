// The test server's TLS connections (https and wss); their state lives on each socket's strand.
#include "test_server_detail.h"

namespace zqtest::detail {

void startTlsConnection(ServerState& server, beast::tcp_stream&& stream)
{
    startConnectionOf(server, beast::ssl_stream<beast::tcp_stream>(std::move(stream), *server.sslContext));
}

} // namespace zqtest::detail
