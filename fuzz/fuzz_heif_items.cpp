// Fuzzes the HEIF item readers and the CR3 HEVC finders, and wraps what they find.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/cr3_hevc.h"
#include "imaging/heif.h"
#include "imaging/heif_writer.h"

namespace {

// Aborts when a non-empty view does not lie wholly inside the fuzz input; an empty view passes
// unchecked.
void inside(zq::ByteView v, const uint8_t* data, size_t size)
{
    if (!v.empty() && (v.data() < data || v.data() + v.size() > data + size))
        std::abort();
}

// Only a found image is checked, and both its hvcC and data views must be inside the input before
// they are wrapped as HEIF.
void use(const zq::HevcImage& img, const uint8_t* data, size_t size)
{
    if (!img.found)
        return;
    inside(img.hvcC, data, size);
    inside(img.data, data, size);
    (void)zq::wrapHevcAsHeif(img.hvcC, img.data, img.width, img.height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ByteView file(data, size);
    // The same bytes go through each of the three pick modes.
    for (const auto mode : {zq::HevcPick::Smallest, zq::HevcPick::Primary, zq::HevcPick::LargestOther})
        use(zq::heifPickHevcItem(file, mode), data, size);
    inside(zq::heifExifItem(file), data, size);
    (void)zq::heifJpegItem(file);
    // Both CR3 preview indices, 0 and 1, are tried.
    use(zq::cr3HevcPreview(file, 0), data, size);
    use(zq::cr3HevcPreview(file, 1), data, size);
    // Every grid tile must also be a view into the input.
    const zq::HevcGrid grid = zq::heifGridLayout(file);
    for (const auto& tile : grid.tiles)
        inside(tile, data, size);
    return 0;
}
