// The dispatcher behind zqSendRequest: library requests run at once on the caller's thread,
// camera and backend requests go to the router. Any thread may call it while the core is open.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace zq {

// The request id, or 0 when the request was refused (no event follows a refusal).
uint64_t apiHandleRequest(const Bytes& request);

// Fault seam for tests: called with a library request's type just before it runs.
using RequestHook = void (*)(uint8_t type);
void apiSetRequestHook(RequestHook hook);

} // namespace zq
