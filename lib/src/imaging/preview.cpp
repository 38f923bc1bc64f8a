// The preview choice over the candidates of every container kind.
#include "imaging/preview.h"

#include <vector>

#include "imaging/cr3.h"
#include "imaging/heif.h"
#include "imaging/image_size.h"
#include "imaging/isobmff.h"
#include "imaging/jpeg.h"
#include "imaging/tiff.h"

namespace zq {

namespace {

// A JPEG candidate counts for Display only when its longer side reaches this many pixels.
constexpr uint32_t kDisplayMinSide = 1024;

// The best candidate so far under one measure; set marks that one was found, and pixels is width
// times height in 64 bits for comparing.
struct Winner {
    ByteView bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t pixels = 0;
    bool isRgb = false;
    bool set = false;
};

EmbeddedPreview answer(const Winner& w)
{
    if (!w.set)
        return {};
    return {w.bytes, w.width, w.height, w.isRgb, true};
}

} // namespace

EmbeddedPreview findEmbeddedPreview(ByteView file, PreviewPolicy policy)
{
    const ByteReader r(file);
    std::vector<PreviewCandidate> jpegs;
    std::vector<RgbStripCandidate> rgbs;
    ByteReader base;
    // ISO-BMFF files offer a HEIF JPEG item or, when there is none, the JPEGs collected across the
    // whole file; all other files need a TIFF block, whose previews, RGB strips and MPF images are
    // gathered.
    if (file.size() > 7 && isoBmffIsFtyp(r)) {
        base = r;
        if (const auto item = heifJpegItem(file))
            jpegs.push_back(*item);
        else
            cr3CollectJpegs(r, {0, r.size()}, 0, jpegs);
    } else {
        const TiffBlock tiff = tiffBlockOf(file);
        if (!tiff.found)
            return {};
        base = tiff.block;
        tiffCollectPreviews(tiff.block, jpegs, rgbs);
        jpegMpfImages(file, tiff.offset, jpegs);
    }

    Winner smallest, largest, display;
    for (const PreviewCandidate& c : jpegs) {
        const auto bytes = base.slice(c.offset, c.length);
        // A candidate must lie inside the base reader and begin with FF D8 FF, or it is dropped.
        if (!bytes || c.length < 3 || !base.matches(c.offset, "\xFF\xD8\xFF"))
            continue;
        // A frame with no width or height is no picture anyone can decode or show.
        const ImageSize size = probeImageSize(*bytes);
        if (!size.found || size.width == 0 || size.height == 0)
            continue;
        const Winner w{*bytes, size.width, size.height, uint64_t(size.width) * size.height, false, true};
        // The strict comparisons keep the first candidate seen when pixel counts tie.
        if (!smallest.set || w.pixels < smallest.pixels)
            smallest = w;
        if (!largest.set || w.pixels > largest.pixels)
            largest = w;
        // Display takes the smallest JPEG whose longer side is at least 1024.
        if (std::max(w.width, w.height) >= kDisplayMinSide && (!display.set || w.pixels < display.pixels))
            display = w;
    }
    // Recorded before the RGB strips, which compete only for smallest and so can be picked only
    // for Thumbnail.
    const bool anyJpeg = largest.set;
    for (const RgbStripCandidate& c : rgbs) {
        const auto bytes = base.slice(c.offset, c.length);
        if (!bytes)
            continue;
        const Winner w{*bytes, c.width, c.height, uint64_t(c.width) * c.height, true, true};
        if (!smallest.set || w.pixels < smallest.pixels)
            smallest = w;
    }

    const bool jpegInput = isJpeg(r);
    switch (policy) {
    case PreviewPolicy::Thumbnail:
        return answer(smallest);
    case PreviewPolicy::Display:
        // For a file that is not itself a JPEG, a Display pick as large as the largest JPEG yields
        // no embedded preview.
        if (!display.set || (!jpegInput && display.pixels == largest.pixels))
            return {};
        return answer(display);
    case PreviewPolicy::Full:
    default:
        // Full returns an embedded JPEG only for a non-JPEG file whose largest JPEG has more
        // pixels than the smallest candidate; a lone candidate therefore gives an empty result.
        if (jpegInput || !anyJpeg || largest.pixels <= smallest.pixels)
            return {};
        return answer(largest);
    }
}

} // namespace zq
