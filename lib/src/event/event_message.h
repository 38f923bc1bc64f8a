// The event message: one builder for every event the core posts, and the verifying reader the
// window runs before it reads one. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "event_generated.h"

namespace zq {

// A field equal to 0 is left out of the message; a full message is 48 bytes, so the result is
// always held inline.
Bytes makeEventMessage(EventKind kind, int32_t camera, uint64_t value, uint64_t request, RequestStatus status,
                       DbTable detail);

// The verified root table, or null when the bytes are not an Event message. The bytes must stay
// put while the table is read, and must start at an 8-byte boundary (the core's messages do):
// a misaligned start is refused rather than read misaligned.
const Event* verifyEvent(const uint8_t* data, size_t size);

// The six fields, copied out.
struct EventFields {
    EventKind kind = EventKind::CameraOpened;
    int32_t camera = 0;
    uint64_t request = 0;
    RequestStatus status = RequestStatus::Ok;
    uint64_t value = 0;
    DbTable detail = DbTable::None;

    bool operator==(const EventFields&) const = default;
};

// A CameraClosed event carries its reason in the status field.
constexpr RequestStatus closeReasonStatus(CameraCloseReason reason)
{
    return static_cast<RequestStatus>(reason);
}
constexpr CameraCloseReason closeReasonOf(const EventFields& event)
{
    return static_cast<CameraCloseReason>(event.status);
}

// Verifies and copies the fields out; accepts bytes at any address. Nothing when the bytes are
// not an Event message.
std::optional<EventFields> readEvent(std::span<const uint8_t> bytes);

} // namespace zq
