// Verification of received request messages, run before any field is read: by the dispatcher,
// the router and each backend thread again. Stateless; any thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "request_generated.h"

namespace zq {

// The verified root, or null for an empty buffer or one that is not a Request message. The
// result points into `request` and lives as long as its bytes.
const Request* verifyRequest(const Bytes& request);

struct RequestBodyType {
    uint8_t type = 0; // RequestBody number; 0 when the request carries none
    bool valid = false;
};

// Verifies the request; when valid, its body type byte (which may name no member table).
RequestBodyType requestBodyType(const Bytes& request);

} // namespace zq
