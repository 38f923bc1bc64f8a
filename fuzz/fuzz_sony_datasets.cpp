// Fuzzes the Sony extension's readers: the first byte picks the extended device info, one
// extended property record or the all-properties dataset; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ptp/sony_datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    zq::PtpReader reader(rest);
    switch (data[0] % 3) {
    case 0:
        if (const auto info = zq::sonyReadExtDeviceInfo(reader)) {
            if ((info->firstCodes.size() + info->secondCodes.size()) * 2 > rest.size())
                std::abort();
        }
        break;
    case 1:
        (void)zq::sonyReadExtDevicePropInfo(reader);
        break;
    default:
        // No more records than the payload could hold at their smallest.
        if (const auto all = zq::sonyReadAllExtDevicePropInfo(reader)) {
            if (all->size() > rest.size() / 6)
                std::abort();
        }
        break;
    }
    if (reader.position() > rest.size())
        std::abort();
    return 0;
}
