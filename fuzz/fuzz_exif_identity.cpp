// Fuzzes the EXIF identity reader (JPEG APP1, TIFF, HEIF Exif item, CR3 CMT blocks, maker notes).
#include <cstddef>
#include <cstdint>

#include "imaging/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ExifIdentity id = zq::readExifIdentity({data, size});
    (void)id;
    (void)zq::hasExif({data, size});
    return 0;
}
