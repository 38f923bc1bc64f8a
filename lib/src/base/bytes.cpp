// zq::Bytes construction; any thread.
#include "base/bytes.h"

#include <algorithm>

namespace zq {

// Builds a Bytes in one of two forms: contents of up to INLINE_CAPACITY bytes are copied into the
// object's own array with m_length set, and larger ones go into one shared const vector. Every
// reader branches on whether m_shared is set, so an inline value and a shared one with equal bytes
// compare equal. Copies share the heap vector.
Bytes::Bytes(std::vector<uint8_t>&& bytes)
{
    if (bytes.size() > INLINE_CAPACITY) {
        m_shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    } else {
        std::copy(bytes.begin(), bytes.end(), m_inline);
        m_length = static_cast<uint8_t>(bytes.size());
    }
}

// Takes the pointer as given even when it holds 55 bytes or fewer, so isInline is false and
// m_length stays 0.
Bytes::Bytes(std::shared_ptr<const std::vector<uint8_t>> shared) : m_shared(std::move(shared)) {}

Bytes::Bytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() > INLINE_CAPACITY) {
        m_shared = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    } else {
        if (!bytes.empty())
            std::memcpy(m_inline, bytes.data(), bytes.size());
        m_length = static_cast<uint8_t>(bytes.size());
    }
}

Bytes::Bytes(Bytes&& other) noexcept : m_shared(std::move(other.m_shared)), m_length(other.m_length)
{
    // Copies the whole array whatever m_length is, so there is no branch on which form other uses.
    std::memcpy(m_inline, other.m_inline, INLINE_CAPACITY);
}

Bytes& Bytes::operator=(Bytes&& other) noexcept
{
    if (this != &other) {
        m_shared = std::move(other.m_shared);
        std::memcpy(m_inline, other.m_inline, INLINE_CAPACITY);
        m_length = other.m_length;
    }
    return *this;
}

const uint8_t* Bytes::data() const
{
    if (m_shared)
        return m_shared->empty() ? nullptr : m_shared->data();
    return m_length ? m_inline : nullptr;
}

size_t Bytes::size() const
{
    return m_shared ? m_shared->size() : m_length;
}

bool Bytes::operator==(const Bytes& other) const
{
    const size_t n = size();
    return n == other.size() && (n == 0 || std::memcmp(data(), other.data(), n) == 0);
}

} // namespace zq
