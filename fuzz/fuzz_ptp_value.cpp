// Fuzzes decodePtpValue (DataType in the first two bytes, then the payload) and checks that a
// decoded value writes back to bytes of its announced size that decode to the same value; also
// feeds the payload as UTF-8 to the PTP string writer, which must emit well-formed UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ptp/ptp_datasets.h"

namespace {

void checkStringWriter(std::string_view text)
{
    zq::PtpBuffer b;
    b.appendString(text);
    const auto p = b.payload();
    if (p.empty() || p.size() != 1 + (p[0] == 0 ? 0 : 2u * p[0]))
        std::abort();
    for (size_t i = 1; i + 3 < p.size(); i += 2) {
        const unsigned u = p[i] | p[i + 1] << 8;
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (low)
            std::abort();
        if (high) {
            const unsigned next = p[i + 2] | p[i + 3] << 8;
            if (!(next >= 0xDC00 && next <= 0xDFFF) || i + 5 >= p.size())
                std::abort();
            i += 2;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
    const std::span<const uint8_t> payload(data + 2, size - 2);
    checkStringWriter(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));

    zq::PtpReader reader(payload);
    const auto value = zq::decodePtpValue(type, reader);
    if (reader.position() > payload.size())
        std::abort();
    if (!value)
        return 0;
    zq::PtpBuffer out;
    if (!zq::encodePtpValue(*value, out))
        std::abort();
    const auto size_ = zq::encodedPtpValueSize(*value);
    if (!size_ || *size_ != out.payload().size())
        std::abort();
    zq::PtpReader again(out.payload());
    const auto back = zq::decodePtpValue(type, again);
    if (!back || !(*back == *value) || again.remaining() != 0)
        std::abort();
    return 0;
}
