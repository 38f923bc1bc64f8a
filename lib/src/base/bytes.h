// zq::Bytes: a byte buffer kept inline up to 55 bytes and in one shared heap vector beyond.
// Event messages always fit inline, so queuing them never allocates. Immutable; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace zq {

class Bytes {
public:
    static constexpr size_t INLINE_CAPACITY = 55;

    Bytes() = default;
    Bytes(std::vector<uint8_t>&& bytes);
    Bytes(std::span<const uint8_t> bytes);
    Bytes(const uint8_t* data, size_t size) : Bytes(std::span<const uint8_t>(data, size)) {}
    // Shares a buffer as it is, whatever its size; its deleter may hand it back for reuse.
    explicit Bytes(std::shared_ptr<const std::vector<uint8_t>> shared);

    Bytes(const Bytes&) = default;
    Bytes& operator=(const Bytes&) = default;
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;

    const uint8_t* data() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    bool isInline() const { return !m_shared; }
    std::span<const uint8_t> span() const { return {data(), size()}; }

    bool operator==(const Bytes& other) const;

private:
    std::shared_ptr<const std::vector<uint8_t>> m_shared;
    uint8_t m_inline[INLINE_CAPACITY] = {};
    uint8_t m_length = 0;
};

} // namespace zq
