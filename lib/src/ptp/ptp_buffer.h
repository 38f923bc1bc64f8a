// PTP data phases: PtpReader walks a received payload (little-endian, sticky failure flag) on top
// of the one bounds-checked ByteCursor; PtpBuffer builds an outgoing payload behind a 12-byte
// container header reserve. Both belong to the thread that made them; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/string.h"

namespace zq {

// A 128-bit PTP number as two halves, low first on the wire.
struct PtpU128 {
    uint64_t lo = 0;
    uint64_t hi = 0;
    bool operator==(const PtpU128&) const = default;
};

// Bytes of the PTP container header that precede every payload in a PtpBuffer.
constexpr size_t PTP_HEADER_RESERVE = 12;

class PtpReader {
public:
    PtpReader() = default;
    explicit PtpReader(std::span<const uint8_t> payload) : m_cursor(ByteReader(payload, Endian::Little)) {}

    bool ok() const { return m_cursor.ok(); }
    uint64_t position() const { return m_cursor.pos(); }
    uint64_t size() const { return m_cursor.reader().size(); }
    // Bytes left after the position; 0 once the reader failed.
    uint64_t remaining() const { return m_cursor.remaining(); }

    uint8_t readU8() { return m_cursor.u8(); }
    uint16_t readU16() { return m_cursor.u16(); }
    uint32_t readU32() { return m_cursor.u32(); }
    uint64_t readU64() { return m_cursor.u64(); }
    int64_t readI64() { return static_cast<int64_t>(m_cursor.u64()); }
    PtpU128 readU128();
    std::vector<uint8_t> readBytes(uint64_t count);
    // A view of the next `count` bytes, valid as long as the payload; empty on failure.
    std::span<const uint8_t> readSpan(uint64_t count) { return m_cursor.bytes(count); }
    String readString();

    // A uint32 element count, accepted only when the bytes left can hold that many elements of
    // at least `minElementBytes` each; a refused count logs a WARNING and fails the reader.
    uint32_t readArrayCount(uint32_t minElementBytes);
    // The same rule for a count read elsewhere; true when it is refused.
    bool checkElementCount(uint64_t count, uint32_t minElementBytes);

    std::vector<uint8_t> readU8Array();
    std::vector<int8_t> readI8Array();
    std::vector<uint16_t> readU16Array();
    std::vector<int16_t> readI16Array();
    std::vector<uint32_t> readU32Array();
    std::vector<int32_t> readI32Array();
    std::vector<uint64_t> readU64Array();
    std::vector<PtpU128> readU128Array();

private:
    template <typename T> std::vector<T> readArray();

    ByteCursor m_cursor;
};

// Skips value-initialisation on growth, so that appendBytes does not zero a received data phase
// of many megabytes before it copies it in; lock() zeroes what it hands out itself.
template <typename T> struct PtpNoInitAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = PtpNoInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class PtpBuffer {
public:
    PtpBuffer() = default;

    // Cuts the data back to its header reserve; the capacity stays.
    void clear();
    // Opens a write of `bytes` after the data and hands out the span to fill.
    std::span<uint8_t> lock(size_t bytes);
    // The same without zeroing the span, for a writer that commits only what it filled: zeroing a
    // received data phase first would touch every byte twice.
    std::span<uint8_t> lockUnzeroed(size_t bytes) { return lockUninitialized(bytes); }
    // Closes the open write after `bytes` of it.
    void commit(size_t bytes);

    void appendU8(uint8_t v);
    void appendU16(uint16_t v);
    void appendU32(uint32_t v);
    void appendU64(uint64_t v);
    void appendI8(int8_t v) { appendU8(static_cast<uint8_t>(v)); }
    void appendI16(int16_t v) { appendU16(static_cast<uint16_t>(v)); }
    void appendI32(int32_t v) { appendU32(static_cast<uint32_t>(v)); }
    void appendI64(int64_t v) { appendU64(static_cast<uint64_t>(v)); }
    void appendU128(PtpU128 v);
    void appendBytes(std::span<const uint8_t> bytes);
    void appendU8Array(std::span<const uint8_t> values);
    void appendU16Array(std::span<const uint16_t> values);
    void appendU32Array(std::span<const uint32_t> values);
    void appendI32Array(std::span<const int32_t> values);
    void appendU64Array(std::span<const uint64_t> values);
    void appendU128Array(std::span<const PtpU128> values);
    // A PTP string from UTF-8 text: count byte, at most 254 UTF-16 units, a zero unit.
    void appendString(std::string_view text);

    // Every byte, header reserve included.
    std::span<const uint8_t> bytes() const { return {m_data.data(), m_data.size()}; }
    size_t size() const { return m_data.size(); }
    size_t capacity() const { return m_data.capacity(); }
    // The bytes after the header reserve; empty for a buffer of 12 bytes or fewer.
    std::span<const uint8_t> payload() const;
    bool locked() const { return m_locked; }

private:
    std::span<uint8_t> lockUninitialized(size_t bytes);

    std::vector<uint8_t, PtpNoInitAllocator<uint8_t>> m_data;
    size_t m_lockStart = PTP_HEADER_RESERVE;
    [[maybe_unused]] uint8_t m_lockMode = 0; // 0: the open write appends after the data
    bool m_locked = false;
};

// The UTF-16 units a PTP string of `text` holds: invalid UTF-8 bytes, surrogate code points and
// code points above U+10FFFF become U+FFFD; cut to 254 units without splitting a pair. Returns
// the unit count written to `units`.
size_t ptpStringUnits(std::string_view text, uint16_t (&units)[256]);

// `text` with its one placeholder filled by `code`, e.g. "0x{:04x}"; the text itself when the
// placeholder does not format.
String formatString(std::string_view text, uint16_t code);

} // namespace zq
