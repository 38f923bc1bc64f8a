// Fuzzes the PTP dataset readers: the first byte picks DeviceInfo, ObjectInfo, DevicePropDesc
// or a bare property form (its DataType in the next two bytes); the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ptp/ptp_datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    zq::PtpReader reader(rest);
    switch (data[0] % 4) {
    case 0:
        (void)zq::readDeviceInfo(reader);
        break;
    case 1:
        (void)zq::readObjectInfo(reader);
        break;
    case 2:
        if (const auto d = zq::readDevicePropDesc(reader)) {
            // A value read under a DataType always writes back under it.
            zq::PtpBuffer out;
            if (!zq::encodePtpValue(d->currentValue, out))
                std::abort();
        }
        break;
    default: {
        if (rest.size() < 2)
            return 0;
        const uint16_t type = static_cast<uint16_t>(rest[0] | rest[1] << 8);
        zq::PtpReader form(rest.subspan(2));
        (void)zq::readPropForm(form, type);
        if (form.position() > rest.size() - 2)
            std::abort();
        break;
    }
    }
    if (reader.position() > rest.size())
        std::abort();
    return 0;
}
