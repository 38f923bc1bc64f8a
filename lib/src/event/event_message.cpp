// Building and reading event messages. Each call has its own builder, so any thread may build;
// the builder works in a buffer on the caller's stack and never touches the heap.
#include "event/event_message.h"

#include <new>

#include "base/log.h"
#include "messages/message_verify.h"

namespace zq {

namespace {

// Hands the builder one stack block of the size it first asks for; anything beyond goes to the
// heap (it cannot happen with this schema, a full message being 48 bytes).
class StackAllocator final : public flatbuffers::Allocator {
public:
    static constexpr size_t CAPACITY = 1024;

    uint8_t* allocate(size_t size) override
    {
        if (!m_used && size <= CAPACITY) {
            m_used = true;
            return m_block;
        }
        return new uint8_t[size];
    }
    void deallocate(uint8_t* p, size_t) override
    {
        if (p == m_block)
            m_used = false;
        else
            delete[] p;
    }

private:
    alignas(16) uint8_t m_block[CAPACITY];
    bool m_used = false;
};

} // namespace

Bytes makeEventMessage(EventKind kind, int32_t camera, uint64_t value, uint64_t request, RequestStatus status,
                       DbTable detail)
{
    StackAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(StackAllocator::CAPACITY, &allocator);
    // Largest fields first: added in field-id order the full message would be 64 bytes.
    EventBuilder event(builder);
    event.add_value(value);
    event.add_request(request);
    event.add_camera(camera);
    event.add_detail(detail);
    event.add_status(status);
    event.add_kind(kind);
    builder.Finish(event.Finish());
    zq_ASSERT(builder.GetSize() <= Bytes::INLINE_CAPACITY);
    return Bytes(builder.GetBufferPointer(), builder.GetSize());
}

const Event* verifyEvent(const uint8_t* data, size_t size)
{
    return verifyMessageRoot<Event>(data, size);
}

std::optional<EventFields> readEvent(std::span<const uint8_t> bytes)
{
    const AlignedMessage message(bytes);
    const Event* event = verifyEvent(message.data(), message.size());
    if (!event)
        return std::nullopt;
    EventFields fields;
    fields.kind = event->kind();
    fields.camera = event->camera();
    fields.request = event->request();
    fields.status = event->status();
    fields.value = event->value();
    fields.detail = event->detail();
    return fields;
}

} // namespace zq
