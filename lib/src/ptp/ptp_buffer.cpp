// PtpReader and PtpBuffer: the byte-level PTP reads and writes every dataset and driver uses.
// Pure functions of the caller's reader or buffer; no shared state.
#include "ptp/ptp_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "base/platform.h"

namespace zq {

namespace {

template <typename T> T loadLe(const uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<U>(v | static_cast<U>(U(p[i]) << (8 * i)));
    return static_cast<T>(v);
}

template <typename T> void storeLe(uint8_t* p, T value)
{
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// ---- reader ----

PtpU128 PtpReader::readU128()
{
    const std::span<const uint8_t> b = m_cursor.bytes(16);
    if (b.size() != 16)
        return {};
    return {loadLe64(b.data()), loadLe64(b.data() + 8)};
}

std::vector<uint8_t> PtpReader::readBytes(uint64_t count)
{
    // The span is checked against the payload before the list is made from it.
    const std::span<const uint8_t> b = m_cursor.bytes(count);
    return std::vector<uint8_t>(b.begin(), b.end());
}

String PtpReader::readString()
{
    const uint8_t count = readU8();
    if (!ok() || count == 0)
        return String();
    const std::span<const uint8_t> b = m_cursor.bytes(uint64_t(count) * 2);
    if (!ok())
        return String();
    // The last unit is the terminator, whatever its value.
    char16_t units[255];
    const size_t n = count - 1u;
    for (size_t i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(loadLe16(b.data() + 2 * i));
    return toUtf8(std::u16string_view(units, n));
}

bool PtpReader::checkElementCount(uint64_t count, uint32_t minElementBytes)
{
    // Named so that the assertion reads as the log's readers know it.
    const uint32_t min_element_bytes = minElementBytes;
    zq_ASSERT(min_element_bytes > 0U);
    const uint64_t left = remaining();
    if (minElementBytes > 0 && left / minElementBytes >= count)
        return false;
    logFormat(ZQ_LOG_WARNING, "ptp: element count {} ({}B/element min) exceeds {} remaining bytes; aborting read",
              count, minElementBytes, left);
    // Fails the cursor for good: a read past the end always fails.
    m_cursor.skip(UINT64_MAX);
    return true;
}

uint32_t PtpReader::readArrayCount(uint32_t minElementBytes)
{
    if (!ok())
        return 0;
    const uint32_t count = readU32();
    if (!ok())
        return 0;
    if (checkElementCount(count, minElementBytes))
        return 0;
    return count;
}

template <typename T> std::vector<T> PtpReader::readArray()
{
    const uint32_t count = readArrayCount(sizeof(T));
    std::vector<T> out;
    if (count == 0)
        return out;
    // The count was checked against the bytes left, so this span is present and the list is
    // never larger than the payload.
    const std::span<const uint8_t> b = m_cursor.bytes(uint64_t(count) * sizeof(T));
    if (!ok())
        return out;
    out.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), b.data(), b.size());
    } else {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = loadLe<T>(b.data() + size_t(i) * sizeof(T));
    }
    return out;
}

std::vector<uint8_t> PtpReader::readU8Array()
{
    return readArray<uint8_t>();
}
std::vector<int8_t> PtpReader::readI8Array()
{
    return readArray<int8_t>();
}
std::vector<uint16_t> PtpReader::readU16Array()
{
    return readArray<uint16_t>();
}
std::vector<int16_t> PtpReader::readI16Array()
{
    return readArray<int16_t>();
}
std::vector<uint32_t> PtpReader::readU32Array()
{
    return readArray<uint32_t>();
}
std::vector<int32_t> PtpReader::readI32Array()
{
    return readArray<int32_t>();
}
std::vector<uint64_t> PtpReader::readU64Array()
{
    return readArray<uint64_t>();
}

std::vector<PtpU128> PtpReader::readU128Array()
{
    const uint32_t count = readArrayCount(16);
    std::vector<PtpU128> out;
    if (count == 0)
        return out;
    const std::span<const uint8_t> b = m_cursor.bytes(uint64_t(count) * 16);
    if (!ok())
        return out;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = {loadLe64(b.data() + size_t(i) * 16), loadLe64(b.data() + size_t(i) * 16 + 8)};
    return out;
}

// ---- buffer ----

void PtpBuffer::clear()
{
    zq_ASSERT(m_locked == false);
    if (m_data.size() > PTP_HEADER_RESERVE)
        m_data.resize(PTP_HEADER_RESERVE);
    m_lockStart = PTP_HEADER_RESERVE;
}

std::span<uint8_t> PtpBuffer::lock(size_t bytes)
{
    // Zeroed, so a caller that commits more than it wrote never sends stale heap bytes.
    const std::span<uint8_t> span = lockUninitialized(bytes);
    if (!span.empty())
        std::memset(span.data(), 0, span.size());
    return span;
}

std::span<uint8_t> PtpBuffer::lockUninitialized(size_t bytes)
{
    zq_ASSERT(m_locked == false);
    if (m_data.size() < PTP_HEADER_RESERVE) {
        const size_t old = m_data.size();
        m_data.resize(PTP_HEADER_RESERVE);
        std::memset(m_data.data() + old, 0, PTP_HEADER_RESERVE - old);
    }
    const size_t start = m_data.size();
    m_lockStart = start;
    if (m_data.capacity() < start + bytes) {
        // Doubling in 512-byte steps keeps a payload built field by field amortised linear.
        const size_t want = std::max(start + bytes, 2 * m_data.capacity());
        m_data.reserve((want + 511) / 512 * 512);
    }
    m_data.resize(start + bytes);
    m_locked = true;
    return {m_data.data() + start, bytes};
}

void PtpBuffer::commit(size_t bytes)
{
    zq_ASSERT(m_locked);
    zq_ASSERT(m_lockStart + bytes <= m_data.size());
    // A commit longer than its lock would expose bytes nobody wrote; keep what was locked.
    bytes = std::min(bytes, m_data.size() - std::min(m_lockStart, m_data.size()));
    m_data.resize(m_lockStart + bytes);
    m_locked = false;
}

std::span<const uint8_t> PtpBuffer::payload() const
{
    if (m_data.size() <= PTP_HEADER_RESERVE)
        return {};
    return {m_data.data() + PTP_HEADER_RESERVE, m_data.size() - PTP_HEADER_RESERVE};
}

void PtpBuffer::appendU8(uint8_t v)
{
    lock(1)[0] = v;
    commit(1);
}

void PtpBuffer::appendU16(uint16_t v)
{
    storeLe(lock(2).data(), v);
    commit(2);
}

void PtpBuffer::appendU32(uint32_t v)
{
    storeLe(lock(4).data(), v);
    commit(4);
}

void PtpBuffer::appendU64(uint64_t v)
{
    storeLe(lock(8).data(), v);
    commit(8);
}

void PtpBuffer::appendU128(PtpU128 v)
{
    uint8_t* p = lock(16).data();
    storeLe(p, v.lo);
    storeLe(p + 8, v.hi);
    commit(16);
}

void PtpBuffer::appendBytes(std::span<const uint8_t> bytes)
{
    // Every byte is overwritten at once: a received data phase of megabytes is not zeroed first.
    const std::span<uint8_t> out = lockUninitialized(bytes.size());
    if (!bytes.empty())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

namespace {

template <typename T> void appendArray(PtpBuffer& buffer, std::span<const T> values)
{
    buffer.appendU32(static_cast<uint32_t>(values.size()));
    const size_t bytes = values.size() * sizeof(T);
    uint8_t* p = buffer.lock(bytes).data();
    for (size_t i = 0; i < values.size(); ++i)
        storeLe(p + i * sizeof(T), values[i]);
    buffer.commit(bytes);
}

} // namespace

void PtpBuffer::appendU8Array(std::span<const uint8_t> values)
{
    appendArray(*this, values);
}
void PtpBuffer::appendU16Array(std::span<const uint16_t> values)
{
    appendArray(*this, values);
}
void PtpBuffer::appendU32Array(std::span<const uint32_t> values)
{
    appendArray(*this, values);
}
void PtpBuffer::appendI32Array(std::span<const int32_t> values)
{
    appendArray(*this, values);
}
void PtpBuffer::appendU64Array(std::span<const uint64_t> values)
{
    appendArray(*this, values);
}

void PtpBuffer::appendU128Array(std::span<const PtpU128> values)
{
    appendU32(static_cast<uint32_t>(values.size()));
    const size_t bytes = values.size() * 16;
    uint8_t* p = lock(bytes).data();
    for (size_t i = 0; i < values.size(); ++i) {
        storeLe(p + i * 16, values[i].lo);
        storeLe(p + i * 16 + 8, values[i].hi);
    }
    commit(bytes);
}

size_t ptpStringUnits(std::string_view text, uint16_t (&units)[256])
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
    size_t n = 0;
    // Stops once 255 units are known: the count byte holds at most 254 plus the terminator.
    for (size_t i = 0; i < size && n < 255;) {
        const uint8_t b = s[i];
        uint32_t cp = 0xFFFD;
        size_t length = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && size - i > 1) {
            cp = uint32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3Fu);
            length = 2;
        } else if ((b & 0xF0) == 0xE0 && size - i > 2) {
            cp = uint32_t(b & 0x0F) << 12 | uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3Fu);
            length = 3;
        } else if ((b & 0xF8) == 0xF0 && size - i > 3) {
            cp = uint32_t(b & 0x07) << 18 | uint32_t(s[i + 1] & 0x3F) << 12 | uint32_t(s[i + 2] & 0x3F) << 6 |
                 (s[i + 3] & 0x3Fu);
            length = 4;
        }
        // A surrogate code point or one past U+10FFFF has no UTF-16 form; written as it came it
        // would give the camera unpaired or wrong surrogates.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            units[n++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[n++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units[n++] = static_cast<uint16_t>(cp);
        }
        i += length;
    }
    if (n >= 255) {
        n = 254;
        if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF)
            --n;
    }
    return n;
}

void PtpBuffer::appendString(std::string_view text)
{
    if (text.empty()) {
        appendU8(0);
        return;
    }
    uint16_t units[256];
    const size_t n = ptpStringUnits(text, units);
    const size_t bytes = 1 + 2 * (n + 1);
    uint8_t* p = lock(bytes).data();
    p[0] = static_cast<uint8_t>(n + 1);
    for (size_t i = 0; i < n; ++i)
        storeLe(p + 1 + 2 * i, units[i]);
    storeLe(p + 1 + 2 * n, uint16_t(0));
    commit(bytes);
}

String formatString(std::string_view text, uint16_t code)
{
    try {
        return String(fmt::format(fmt::runtime(text), code));
    } catch (const fmt::format_error&) {
        return String(text);
    }
}

} // namespace zq
