// Shared verification of received flatbuffers messages: the size and address rules that hold for
// every root type, then the generated verifier with its default limits. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace zq {

// The smallest message: root offset, vtable offset, vtable size and table size.
constexpr size_t MESSAGE_MIN_SIZE = 12;

// Verifies `data` as a buffer whose root is T and returns the root, or null. Refused before the
// generated verifier runs: null or short buffers, buffers the verifier cannot address (it asserts
// on them), and buffers not on an 8-byte boundary (the accessors would read misaligned scalars).
template <typename T> const T* verifyMessageRoot(const uint8_t* data, size_t size)
{
    if (!data || size < MESSAGE_MIN_SIZE || size >= FLATBUFFERS_MAX_BUFFER_SIZE)
        return nullptr;
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0)
        return nullptr;
    flatbuffers::Verifier::Options options;
    options.max_depth = 64;
    options.max_tables = 1000000;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(data, size, options);
    if (!verifier.VerifyBuffer<T>(nullptr))
        return nullptr;
    return flatbuffers::GetRoot<T>(data);
}

// Bytes from an address that may not be 8-byte aligned (a database blob, a caller's array),
// copied only when they are misaligned. The view lives as long as this object.
class AlignedMessage {
public:
    explicit AlignedMessage(std::span<const uint8_t> bytes)
    {
        if (bytes.empty()) {
            m_data = nullptr;
        } else if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(uint64_t) == 0) {
            m_data = bytes.data();
        } else {
            m_copy.resize((bytes.size() + sizeof(uint64_t) - 1) / sizeof(uint64_t));
            std::memcpy(m_copy.data(), bytes.data(), bytes.size());
            m_data = reinterpret_cast<const uint8_t*>(m_copy.data());
        }
        m_size = bytes.size();
    }
    AlignedMessage(const AlignedMessage&) = delete;
    AlignedMessage& operator=(const AlignedMessage&) = delete;

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    std::vector<uint64_t> m_copy;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace zq
