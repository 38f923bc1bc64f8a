// Ustar archives made in memory for the package tests: any header field can be set, so that the
// reader's refusals can be shown one fault at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorintest {

struct TarItem {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    std::string prefix; // the ustar prefix field
    bool badChecksum = false;
    bool paxPath = false;   // the name goes into a pax header, the ustar name field gets a stub
    std::string paxRecords; // extra raw pax records ("len key=value\n")

    TarItem& withMode(unsigned m)
    {
        mode = m;
        return *this;
    }
    TarItem& withPrefix(std::string p)
    {
        prefix = std::move(p);
        return *this;
    }
    TarItem& withBadChecksum()
    {
        badChecksum = true;
        return *this;
    }
    TarItem& withPaxPath()
    {
        paxPath = true;
        return *this;
    }
    TarItem& withPax(std::string records)
    {
        paxRecords = std::move(records);
        return *this;
    }
};

inline TarItem tarItem(std::string name, char type = '0', std::string data = {}, std::string link = {})
{
    TarItem item;
    item.name = std::move(name);
    item.type = type;
    item.data = std::move(data);
    item.link = std::move(link);
    return item;
}

class TarBuilder {
public:
    TarBuilder& add(const TarItem& item);
    TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644)
    {
        return add(tarItem(name, '0', data).withMode(mode));
    }
    // The archive with its two zero blocks, or without them.
    std::vector<uint8_t> bytes(bool endMarker = true) const;

private:
    void header(const TarItem& item, uint64_t size);
    std::vector<uint8_t> m_out;
};

// Sets the checksum of the header at `offset` after a test changed a field of it.
void rechecksum(std::vector<uint8_t>& archive, size_t offset);

// One pax record with its length worked out.
std::string paxRecord(const std::string& key, const std::string& value);

} // namespace quorintest
