// Size probe: picks the reader by the file's first bytes.
#include "imaging/image_size.h"

#include "imaging/cr3.h"
#include "imaging/isobmff.h"
#include "imaging/jpeg.h"
#include "imaging/preview.h"
#include "imaging/tiff.h"

namespace zq {

ImageSize probeImageSize(ByteView file)
{
    const ByteReader r(file);
    if (isJpeg(r))
        return jpegFrameSize(file);
    // ISO-BMFF files take the ispe with the most pixels. Because the test is >=, a later ispe of
    // equal area wins, and a file with no ispe goes to the CR3 reader.
    if (file.size() >= 8 && isoBmffIsFtyp(r)) {
        const std::vector<ImageSize> sizes = isoBmffIspeSizes(file);
        if (sizes.empty())
            return cr3ImageSize(file);
        ImageSize best = sizes.front();
        for (const ImageSize& s : sizes) {
            if (uint64_t(s.width) * s.height >= uint64_t(best.width) * best.height)
                best = s;
        }
        // A zero side in the chosen size means no size at all.
        if (best.width == 0 || best.height == 0)
            return {};
        return best;
    }
    // Other files use the TIFF Exif pixel size, or else the size of the largest embedded preview.
    const ImageSize exif = tiffExifPixelSize(file);
    if (exif.found)
        return exif;
    const EmbeddedPreview preview = findEmbeddedPreview(file, PreviewPolicy::Full);
    if (preview.found)
        return {preview.width, preview.height, true};
    return {};
}

} // namespace zq
