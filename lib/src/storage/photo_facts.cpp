// Reading an arriving photo's facts once, with the imaging parsers. Pure apart from the reading
// counter, an atomic; any thread.
#include "storage/photo_facts.h"

#include <atomic>
#include <cstdint>

#include "imaging/exif.h"
#include "imaging/image_size.h"
#include "imaging/preview.h"

namespace zq {

namespace {

std::atomic<uint64_t> g_reads{0};

PhotoFacts::Preview placeOf(const EmbeddedPreview& preview, ByteView file)
{
    PhotoFacts::Preview place;
    if (!preview.found)
        return place;
    // The finder returns a view into the file; anything else is not a place in it.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(file.data());
    const uintptr_t at = reinterpret_cast<uintptr_t>(preview.bytes.data());
    if (preview.bytes.empty() || at < begin || at - begin > file.size() ||
        preview.bytes.size() > file.size() - (at - begin))
        return place;
    place.offset = at - begin;
    place.length = preview.bytes.size();
    place.width = preview.width;
    place.height = preview.height;
    place.isRgb = preview.isRgb;
    place.found = true;
    return place;
}

} // namespace

EmbeddedPreview PhotoFacts::preview(PreviewPolicy policy, ByteView file) const
{
    const Preview& place = policy == PreviewPolicy::Display ? display : thumbnail;
    EmbeddedPreview out;
    if (!place.found || place.offset > file.size() || place.length > file.size() - place.offset)
        return out;
    out.bytes = file.subspan(place.offset, place.length);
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
    facts.hasExif = hasExif(file);
    facts.thumbnail = placeOf(findEmbeddedPreview(file, PreviewPolicy::Thumbnail), file);
    facts.display = placeOf(findEmbeddedPreview(file, PreviewPolicy::Display), file);
    return facts;
}

uint64_t photoFactsReadCount()
{
    return g_reads.load(std::memory_order_relaxed);
}

} // namespace zq
