// Appends numbers and text in a chosen byte order; the base of the image fixture builders.
// Test-only; one builder per thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"

namespace zqtest {

using Blob = std::vector<uint8_t>;

class ByteWriter {
public:
    explicit ByteWriter(zq::Endian endian = zq::Endian::Big) : m_endian(endian) {}

    ByteWriter& u8(uint32_t v)
    {
        m_out.push_back(uint8_t(v));
        return *this;
    }
    ByteWriter& u16(uint32_t v) { return un(v, 2); }
    ByteWriter& u32(uint32_t v) { return un(v, 4); }
    ByteWriter& u64(uint64_t v) { return un(v, 8); }
    ByteWriter& un(uint64_t v, unsigned width);
    ByteWriter& text(std::string_view t)
    {
        m_out.insert(m_out.end(), t.begin(), t.end());
        return *this;
    }
    ByteWriter& bytes(std::span<const uint8_t> b)
    {
        m_out.insert(m_out.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& zeros(size_t n)
    {
        m_out.insert(m_out.end(), n, 0);
        return *this;
    }
    // Overwrites a 32-bit number written earlier.
    void patch32(size_t at, uint32_t v);

    size_t size() const { return m_out.size(); }
    const Blob& out() const { return m_out; }
    Blob take() { return std::move(m_out); }

private:
    zq::Endian m_endian;
    Blob m_out;
};

Blob concat(std::initializer_list<std::span<const uint8_t>> parts);

} // namespace zqtest
