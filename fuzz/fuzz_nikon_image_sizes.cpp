// Fuzzes the Nikon ImageSize reading: a DevicePropDesc from a body, then its sizes and ranks. Every
// size comes from an enumerated text of the form width "x" height, largest first, ranked 1 to 3.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "camera/ptp/makers/nikon_driver.h"
#include "ptp/ptp_buffer.h"
#include "ptp/ptp_datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zq::PtpReader reader(std::span<const uint8_t>(data, size));
    const std::optional<zq::PtpPropDesc> desc = zq::readDevicePropDesc(reader);
    if (!desc)
        return 0;
    const std::vector<zq::NikonImageSize> sizes = zq::nikonImageSizes(*desc);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const zq::NikonImageSize& s = sizes[i];
        if (s.text.view().find('x') == std::string_view::npos || s.rank < 1 || s.rank > 3)
            std::abort();
        if (i > 0 && s.pixels > sizes[i - 1].pixels)
            std::abort();
        if ((i == 0) != (s.rank == 1))
            std::abort();
    }
    for (const char* text : {"", "1", "12x", "0x0", "4294967295x4294967295", "99999999999"})
        (void)zq::parseDecimal(text);
    return 0;
}
