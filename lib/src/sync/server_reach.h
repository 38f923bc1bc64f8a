// Whether the server answers: every exchange of the sync engine's clients tells it, any HTTP
// status counting as an answer and a failed exchange (no connection, no reply, a stalled one) as
// none. The library keeps the last word for the window; the server answering again after failures
// makes every file the puller waits for due at once. Any thread; the engine's state under its lock.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace zq {

// A client that passes each exchange on to `inner` and reports whether the server answered it.
// An exchange the caller's own sink stopped says nothing of the server.
std::unique_ptr<HttpClient> reachReportingClient(std::unique_ptr<HttpClient> inner);

// The server answered (true) or did not (false). Ignored while the engine is not open or closing,
// when exchanges fail by the close's own abort.
void noteServerReach(bool reached);

} // namespace zq
