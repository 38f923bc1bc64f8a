// Fuzzes the size probe (JPEG frame headers, ISO-BMFF ispe, CR3 CMT1, TIFF tags and previews)
// and the size as shown (EXIF orientation, a HEIF primary item's turns).
#include <cstddef>
#include <cstdint>

#include "imaging/image_size.h"
#include "imaging/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ImageSize s = zq::probeImageSize({data, size});
    const zq::ImageSize shown = zq::shownSize(s, {data, size});
    if ((shown.width != s.width || shown.height != s.height) && (shown.width != s.height || shown.height != s.width))
        __builtin_trap(); // turning only ever trades the sides
    (void)shown;
    return 0;
}
