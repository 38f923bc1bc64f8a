// Ustar archives for tests.
#include "support/tar_builder.h"

#include <cstdio>
#include <cstring>

namespace quorintest {

namespace {

// Copies at most `length` bytes, so a longer text is cut off and a shorter one leaves the rest of
// the field zero.
void put(std::vector<uint8_t>& block, size_t offset, size_t length, const std::string& text)
{
    std::memcpy(block.data() + offset, text.data(), std::min(length, text.size()));
}

std::string octal(uint64_t value, size_t width)
{
    char buffer[32];
    // Zero-padded octal of width-1 digits, leaving the field's last byte for the NUL; mode 0644 at
    // width 8 gives "0000644".
    std::snprintf(buffer, sizeof buffer, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return buffer;
}

void pad(std::vector<uint8_t>& out)
{
    // Rounds up to the next 512-byte boundary: 700 bytes become 1024, while an aligned size stays.
    out.resize((out.size() + 511) / 512 * 512, 0);
}

} // namespace

void rechecksum(std::vector<uint8_t>& archive, size_t offset)
{
    // Ustar sums the header with the checksum field read as eight spaces; six digits and a NUL
    // then overwrite it.
    std::memset(archive.data() + offset + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += archive[offset + i];
    std::string text = octal(sum, 7);
    std::memcpy(archive.data() + offset + 148, text.c_str(), text.size() + 1);
}

std::string paxRecord(const std::string& key, const std::string& value)
{
    std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    // The length prefix counts its own digits: for "path=a" the body " path=a\n" is 8 bytes, and
    // "9" plus 8 makes 9.
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

void TarBuilder::header(const TarItem& item, uint64_t size)
{
    std::vector<uint8_t> block(512, 0);
    put(block, 0, 100, item.name);
    put(block, 100, 8, octal(item.mode, 8));
    put(block, 108, 8, octal(0, 8));
    put(block, 116, 8, octal(0, 8));
    put(block, 124, 12, octal(size, 12));
    put(block, 136, 12, octal(0, 12));
    block[156] = static_cast<uint8_t>(item.type);
    put(block, 157, 100, item.link);
    put(block, 257, 6, std::string("ustar\0", 6));
    put(block, 263, 2, "00");
    put(block, 345, 155, item.prefix);
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : block)
        sum += b;
    // Adding one after summing makes the stored checksum wrong by exactly one.
    if (item.badChecksum)
        ++sum;
    put(block, 148, 8, octal(sum, 7));
    m_out.insert(m_out.end(), block.begin(), block.end());
}

TarBuilder& TarBuilder::add(const TarItem& item)
{
    // The pax header entry comes first, carrying the records as its data, padded to a whole block.
    if (item.paxPath || !item.paxRecords.empty()) {
        std::string records = item.paxRecords;
        if (item.paxPath)
            records += paxRecord("path", item.name);
        TarItem pax = tarItem("PaxHeader", 'x');
        header(pax, records.size());
        m_out.insert(m_out.end(), records.begin(), records.end());
        pad(m_out);
    }
    TarItem plain = item;
    // With paxPath the real name lives only in the pax record.
    if (item.paxPath)
        plain.name = "stub";
    header(plain, item.data.size());
    m_out.insert(m_out.end(), item.data.begin(), item.data.end());
    pad(m_out);
    return *this;
}

std::vector<uint8_t> TarBuilder::bytes(bool endMarker) const
{
    std::vector<uint8_t> out = m_out;
    // The end marker is two zero blocks; without it the archive stops after the last item's
    // padding.
    if (endMarker)
        out.resize(out.size() + 1024, 0);
    return out;
}

} // namespace quorintest
