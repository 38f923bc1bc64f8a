// Fuzzes the maker-note shutter count readers.
#include <cstddef>
#include <cstdint>

#include "imaging/exif.h"
#include "imaging/shutter_count.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)zq::shutterCountFromExif({data, size});
    // The readers also take a bare TIFF block.
    (void)zq::nikonShutterCount({data, size});
    (void)zq::canonShutterCount({data, size});
    return 0;
}
