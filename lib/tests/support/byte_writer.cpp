// Byte-order aware appending for fixture builders.
#include "support/byte_writer.h"

namespace zqtest {

// Writes the low `width` bytes of v, most significant first for Big and least significant first
// for Little; u16(0x0102) gives 01 02 big-endian and 02 01 little-endian.
ByteWriter& ByteWriter::un(uint64_t v, unsigned width)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = m_endian == zq::Endian::Big ? 8 * (width - 1 - i) : 8 * i;
        m_out.push_back(uint8_t(v >> shift));
    }
    return *this;
}

void ByteWriter::patch32(size_t at, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned shift = m_endian == zq::Endian::Big ? 8 * (3 - i) : 8 * i;
        // at() throws std::out_of_range when any of the four bytes lies past what was written, so
        // patching never grows the buffer.
        m_out.at(at + i) = uint8_t(v >> shift);
    }
}

Blob concat(std::initializer_list<std::span<const uint8_t>> parts)
{
    Blob out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace zqtest
