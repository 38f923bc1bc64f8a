// Fuzzes the EXIF identity and orientation readers (JPEG APP1, TIFF, HEIF Exif item, CR3 CMT
// blocks, maker notes). An orientation is always one of the eight.
#include <cstddef>
#include <cstdint>

#include <cstdlib>

#include "imaging/exif.h"
#include "imaging/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ExifIdentity id = zq::readExifIdentity({data, size});
    (void)id;
    (void)zq::hasExif({data, size});
    const uint8_t orientation = zq::exifOrientation({data, size});
    if (orientation < 1 || orientation > 8)
        std::abort();
    return 0;
}
