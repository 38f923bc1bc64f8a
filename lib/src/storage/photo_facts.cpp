// Reading an arriving photo's facts once, with the imaging parsers. Pure apart from the reading
// counter, an atomic; any thread.
#include "storage/photo_facts.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "imaging/exif.h"
#include "imaging/image_size.h"
#include "imaging/orientation.h"
#include "imaging/preview.h"

namespace zq {

namespace {

// Only counts readings. Relaxed ordering is enough because nothing else is synchronised through
// it.
std::atomic<uint64_t> g_reads{0};

// Where `part`, a view the parsers returned into `file`, lies in it; none for anything else.
std::optional<PhotoFacts::Place> placeOf(ByteView part, ByteView file)
{
    // Comparing as integers keeps the check defined for pointers that lie outside `file`. For a
    // 100-byte file at address B, a 20-byte part at B+10 gives {10, 20}, while one at B+90 fails
    // because 20 > 100 − 90.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(file.data());
    const uintptr_t at = reinterpret_cast<uintptr_t>(part.data());
    // An empty part gives none, which is why a Place of length 0 means absent.
    if (part.empty() || at < begin || at - begin > file.size() || part.size() > file.size() - (at - begin))
        return std::nullopt;
    return PhotoFacts::Place{at - begin, part.size()};
}

PhotoFacts::Preview previewPlaceOf(const EmbeddedPreview& preview, ByteView file)
{
    PhotoFacts::Preview place;
    const std::optional<PhotoFacts::Place> at = preview.found ? placeOf(preview.bytes, file) : std::nullopt;
    if (!at)
        return place;
    place.offset = at->offset;
    place.length = at->length;
    place.width = preview.width;
    place.height = preview.height;
    place.isRgb = preview.isRgb;
    place.found = true;
    return place;
}

ByteView slice(ByteView file, uint64_t offset, uint64_t length)
{
    // Written without adding offset and length, so huge values cannot overflow. Facts applied to
    // bytes shorter than the file they were read from give an empty view.
    if (offset > file.size() || length > file.size() - offset)
        return {};
    return file.subspan(offset, length);
}

} // namespace

ByteView PhotoFacts::exifBlock(ByteView file) const
{
    return slice(file, exif.offset, exif.length);
}

EmbeddedPreview PhotoFacts::preview(PreviewPolicy policy, ByteView file) const
{
    const Preview& place = policy == PreviewPolicy::Display ? display : thumbnail;
    EmbeddedPreview out;
    const ByteView bytes = place.found ? slice(file, place.offset, place.length) : ByteView();
    if (bytes.empty())
        return out;
    out.bytes = bytes;
    out.width = place.width;
    out.height = place.height;
    out.isRgb = place.isRgb;
    out.found = true;
    return out;
}

PhotoFacts readPhotoFacts(ByteView file)
{
    g_reads.fetch_add(1, std::memory_order_relaxed);
    PhotoFacts facts;
    facts.size = probeImageSize(file);
    const ByteView exif = findExif(file);
    // With no EXIF, the Place stays zero and hasExif() reports false.
    facts.exif = placeOf(exif, file).value_or(PhotoFacts::Place());
    facts.orientation = exifOrientation(file, exif);
    // This must follow the orientation, since the shown size is turned by it.
    facts.shown = shownSize(facts.size, file, facts.orientation);
    facts.thumbnail = previewPlaceOf(findEmbeddedPreview(file, PreviewPolicy::Thumbnail), file);
    facts.display = previewPlaceOf(findEmbeddedPreview(file, PreviewPolicy::Display), file);
    return facts;
}

uint64_t photoFactsReadCount()
{
    return g_reads.load(std::memory_order_relaxed);
}

} // namespace zq
