// What the sync engine makes of one event message: a record to push, a heartbeat, or nothing.
// Runs on the core's event thread and reads the library on that thread's own connection, never
// under the sync mutex; it keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sync/push_queue.h"

namespace zq {

struct EventWork {
    std::optional<PushItem> item;
    // A camera came or went: the account's devices should see it at once.
    bool heartbeat = false;

    bool operator==(const EventWork&) const = default;
};

// Bytes that are not a verified Event message give nothing.
EventWork syncWorkOfEvent(std::span<const uint8_t> message);

} // namespace zq
