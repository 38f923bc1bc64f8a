// Fuzzes the Sigma dataset readers: the first byte picks the reader (and a DataGroup's widths),
// the rest is the data phase. A DataGroup or an IFD that reads also writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ptp/sigma_datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the reader, so empty input has nothing to pick with.
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    // Only the low three bits choose the reader; with first byte 13, 13 % 8 = 5 gives the
    // DataGroup case, and any remainder of 7 falls to the default.
    switch (data[0] % 8) {
    case 0:
        (void)zq::sigmaReadBlock(rest, "Fuzz");
        break;
    case 1:
        // An IFD that reads must also write without failure and read back to equal entries.
        if (const auto ifd = zq::sigmaReadIfdBlock(rest)) {
            zq::PtpBuffer out;
            out.clear();
            if (!zq::sigmaWriteIfd(out, ifd->entries))
                std::abort();
            const auto again = zq::sigmaReadIfdBlock(out.payload());
            if (!again || again->entries != ifd->entries)
                std::abort();
        }
        break;
    case 2:
        (void)zq::sigmaReadConfigApi(rest);
        break;
    case 3:
        (void)zq::sigmaReadCamStatus2(rest);
        break;
    case 4:
        (void)zq::sigmaReadCaptStatus(rest);
        break;
    case 5: {
        // The bits above the low three pick the width table; first byte 13 gives 13 / 8 = 1, then
        // 1 % SIGMA_DATA_GROUPS, so the same byte fixes both the case and the widths.
        const auto& widths = zq::SIGMA_GROUP_WIDTHS[(data[0] / 8) % zq::SIGMA_DATA_GROUPS];
        if (const auto group = zq::sigmaReadDataGroup(rest, widths)) {
            zq::PtpBuffer out;
            out.clear();
            zq::sigmaWriteDataGroup(out, *group, widths);
            const auto again = zq::sigmaReadDataGroup(out.payload(), widths);
            // The round trip compares only fieldsPresent and fields, not the whole group.
            if (!again || again->fieldsPresent != group->fieldsPresent || again->fields != group->fields)
                std::abort();
        }
        break;
    }
    case 6:
        // A chunk that reads must have its data inside the payload it was read from.
        if (const auto chunk = zq::sigmaReadPictureChunk(rest))
            if (chunk->data.data() < rest.data() || chunk->data.data() + chunk->data.size() > rest.data() + rest.size())
                std::abort();
        break;
    default:
        (void)zq::sigmaReadPictFileInfo2(rest);
        break;
    }
    return 0;
}
