// The one bounds-checked reader over outside bytes (camera files, PTP data, blobs). Every read
// checks `length <= size - offset` in 64-bit arithmetic and fails instead of reading past the end.
// A value type over a borrowed view; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zq {

enum class Endian : uint8_t { Little, Big };

inline uint16_t loadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint16_t loadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline uint32_t loadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint32_t loadLe32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}
inline uint64_t loadBe64(const uint8_t* p)
{
    return uint64_t(loadBe32(p)) << 32 | loadBe32(p + 4);
}
inline uint64_t loadLe64(const uint8_t* p)
{
    return uint64_t(loadLe32(p + 4)) << 32 | loadLe32(p);
}

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes, Endian endian = Endian::Big)
        : m_data(bytes.data()), m_size(bytes.size()), m_endian(endian)
    {
    }

    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    Endian endian() const { return m_endian; }
    std::span<const uint8_t> bytes() const { return {m_data, static_cast<size_t>(m_size)}; }

    bool has(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }

    std::optional<uint8_t> u8(uint64_t offset) const
    {
        if (!has(offset, 1))
            return std::nullopt;
        return m_data[offset];
    }
    std::optional<uint16_t> u16(uint64_t offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return m_endian == Endian::Big ? loadBe16(m_data + offset) : loadLe16(m_data + offset);
    }
    std::optional<uint32_t> u32(uint64_t offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        return m_endian == Endian::Big ? loadBe32(m_data + offset) : loadLe32(m_data + offset);
    }
    std::optional<uint64_t> u64(uint64_t offset) const
    {
        if (!has(offset, 8))
            return std::nullopt;
        return m_endian == Endian::Big ? loadBe64(m_data + offset) : loadLe64(m_data + offset);
    }

    // The bytes [offset, offset + length), or nothing when they are not all inside.
    std::optional<std::span<const uint8_t>> slice(uint64_t offset, uint64_t length) const
    {
        if (!has(offset, length))
            return std::nullopt;
        return std::span<const uint8_t>(m_data + offset, static_cast<size_t>(length));
    }

    // A reader over [offset, offset + length) with the same byte order; empty when out of range.
    ByteReader sub(uint64_t offset, uint64_t length) const
    {
        if (!has(offset, length))
            return ByteReader();
        return ByteReader(std::span<const uint8_t>(m_data + offset, static_cast<size_t>(length)), m_endian);
    }

    ByteReader withEndian(Endian endian) const
    {
        ByteReader r = *this;
        r.m_endian = endian;
        return r;
    }

    bool matches(uint64_t offset, std::string_view text) const
    {
        if (!has(offset, text.size()))
            return false;
        for (size_t i = 0; i < text.size(); ++i) {
            if (m_data[offset + i] != static_cast<uint8_t>(text[i]))
                return false;
        }
        return true;
    }

    // An unsigned number of `width` bytes (0 to 8; width 0 reads as 0), as file formats with
    // variable field sizes store them.
    std::optional<uint64_t> uN(uint64_t offset, unsigned width) const
    {
        if (width > 8 || !has(offset, width))
            return std::nullopt;
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = m_endian == Endian::Big ? 8 * (width - 1 - i) : 8 * i;
            v |= uint64_t(m_data[offset + i]) << shift;
        }
        return v;
    }

private:
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    Endian m_endian = Endian::Big;
};

// Reads forward through a ByteReader. A read that does not fit returns 0 and leaves the cursor
// failed for good, so a run of field reads is checked once, at its end, with ok().
class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(const ByteReader& reader, uint64_t pos = 0) : m_reader(reader), m_pos(pos)
    {
        if (pos > reader.size())
            m_ok = false;
    }

    bool ok() const { return m_ok; }
    uint64_t pos() const { return m_pos; }
    uint64_t remaining() const { return m_ok && m_pos <= m_reader.size() ? m_reader.size() - m_pos : 0; }
    const ByteReader& reader() const { return m_reader; }

    uint8_t u8() { return static_cast<uint8_t>(take(m_reader.u8(m_pos), 1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(m_reader.u16(m_pos), 2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(m_reader.u32(m_pos), 4)); }
    uint64_t u64() { return take(m_reader.u64(m_pos), 8); }
    uint64_t uN(unsigned width) { return take(m_reader.uN(m_pos, width), width); }

    bool skip(uint64_t length)
    {
        if (!m_ok || !m_reader.has(m_pos, length))
            return m_ok = false;
        m_pos += length;
        return true;
    }
    std::span<const uint8_t> bytes(uint64_t length)
    {
        const auto s = m_ok ? m_reader.slice(m_pos, length) : std::nullopt;
        if (!s) {
            m_ok = false;
            return {};
        }
        m_pos += length;
        return *s;
    }

private:
    template <typename T> uint64_t take(std::optional<T> v, uint64_t width)
    {
        if (!m_ok || !v) {
            m_ok = false;
            return 0;
        }
        m_pos += width;
        return *v;
    }

    ByteReader m_reader;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

} // namespace zq
