// Fuzzes the size probe (JPEG frame headers, ISO-BMFF ispe, CR3 CMT1, TIFF tags and previews).
#include <cstddef>
#include <cstdint>

#include "imaging/image_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ImageSize s = zq::probeImageSize({data, size});
    (void)s;
    return 0;
}
