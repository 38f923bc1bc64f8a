// Fuzzes the reader of a Nikon body's event list: it never reads past the data, never gives more
// records than the count or the bytes allow, and reserves nothing the data cannot fill.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "camera/ptp/makers/nikon_operations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<zq::PtpNikonEvent> events = zq::nikonReadEventList(std::span<const uint8_t>(data, size));
    if (size < 2) {
        if (!events.empty())
            std::abort();
        return 0;
    }
    const size_t count = data[0] | data[1] << 8;
    if (events.size() > count || events.size() > (size - 2) / 6)
        std::abort();
    for (size_t i = 0; i < events.size(); ++i) {
        const uint8_t* record = data + 2 + 6 * i;
        const uint16_t code = static_cast<uint16_t>(record[0] | record[1] << 8);
        const uint32_t param = record[2] | record[3] << 8 | record[4] << 16 | uint32_t(record[5]) << 24;
        if (events[i].code != code || events[i].param != param)
            std::abort();
    }
    return 0;
}
