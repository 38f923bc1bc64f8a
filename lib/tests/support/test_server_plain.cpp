// The test server's plain connections (http and ws); their state lives on each socket's strand.
#include "test_server_detail.h"

namespace zqtest::detail {

void startPlainConnection(ServerState& server, beast::tcp_stream&& stream)
{
    startConnectionOf(server, std::move(stream));
}

} // namespace zqtest::detail
