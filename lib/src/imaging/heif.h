// Reading the item structure of HEIF files: the item table with its locations and properties,
// the HEVC pictures, the Exif item and a JPEG item. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

struct HeifItemTable {
    std::vector<HeifItem> items; // usable HEVC items only
    uint32_t primaryId = 0;
};

// One item of an iloc box; `extents` holds its extent records (index, offset, length fields of
// the sizes given) for the caller to read with heifIlocExtent.
struct HeifIlocItem {
    uint32_t id = 0;
    uint16_t constructionMethod = 0;
    uint64_t baseOffset = 0;
    uint16_t extentCount = 0;
    ByteReader extents;
    uint8_t offsetSize = 0;
    uint8_t lengthSize = 0;
    uint8_t indexSize = 0;
};

struct HeifExtent {
    uint64_t offset = 0; // base offset included
    uint64_t length = 0;
    bool valid = false; // false when base + offset does not fit in 64 bits
};

// Calls onItem(const HeifIlocItem&) for each item of the iloc payload [range); onItem returns
// false to stop.
template <typename OnItem> void heifWalkIloc(const ByteReader& file, ByteRange iloc, OnItem&& onItem);
HeifExtent heifIlocExtent(const HeifIlocItem& item, uint16_t index);

// Item records (id and type) of an iinf payload, in order.
std::vector<HeifItem> heifParseIinf(const ByteReader& file, ByteRange iinf);
// Places every record whose item has exactly one extent and construction method 0.
void heifParseIloc(const ByteReader& file, ByteRange iloc, std::vector<HeifItem>& items);
// Sets hvcC and ispe from the item properties.
void heifParseIprp(const ByteReader& file, ByteRange iprp, std::vector<HeifItem>& items);
// The to-ids of every "dimg" reference (tiles and inputs of derived images).
std::vector<uint32_t> heifDimgTargets(const ByteReader& file, ByteRange iref);
// The from-ids of every "auxl" reference: depth maps, alpha planes, gain maps.
std::vector<uint32_t> heifAuxiliaryItems(const ByteReader& file, ByteRange iref);

HeifItemTable heifReadItems(ByteView file);
// The primary item with its properties (size, turns, mirror), whatever its type; none when the
// file names no primary item it describes.
std::optional<HeifItem> heifPrimaryItem(ByteView file);
// The largest picture, in pixels, that the file declares anywhere: every ispe property and every
// grid's canvas (a decoder sizes a grid by its descriptor, not by the grid's ispe). 0 for none;
// none when a grid's canvas cannot be read here, though another reader might read one.
std::optional<uint64_t> heifLargestDeclaredPixels(ByteView file);
HevcImage heifPickHevcItem(ByteView file, HevcPick mode);

// The TIFF data of the first Exif item, or an empty view.
ByteView heifExifItem(ByteView file);

struct HeifItemExtent {
    uint32_t itemId = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};
// Extents of construction-method-0 items of every meta box (at most 64), and the auxiliary item
// ids found beside them.
void isoBmffItemExtents(const ByteReader& file, ByteRange range, int depth, std::vector<HeifItemExtent>& out,
                        std::vector<uint32_t>& auxiliary);

// The first JPEG item (not an auxiliary image), up to the end of its JPEG stream.
std::optional<PreviewCandidate> heifJpegItem(ByteView file);

// ---- template body

template <typename OnItem> void heifWalkIloc(const ByteReader& file, ByteRange iloc, OnItem&& onItem)
{
    const ByteReader box = file.sub(iloc.begin, iloc.size());
    ByteCursor c(box);
    const uint8_t version = c.u8();
    c.skip(3);
    const uint8_t sizes = c.u8();
    const uint8_t sizes2 = c.u8();
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
    const unsigned indexSize = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    if (!c.ok() || offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8)
        return;
    const uint32_t count = version < 2 ? c.u16() : c.u32();
    for (uint32_t i = 0; i < count && c.ok(); ++i) {
        HeifIlocItem item;
        item.id = version < 2 ? c.u16() : c.u32();
        if (version == 1 || version == 2)
            item.constructionMethod = c.u16() & 15;
        c.u16(); // data reference index
        item.baseOffset = c.uN(baseSize);
        item.extentCount = c.u16();
        item.offsetSize = static_cast<uint8_t>(offsetSize);
        item.lengthSize = static_cast<uint8_t>(lengthSize);
        item.indexSize = static_cast<uint8_t>(indexSize);
        const uint64_t bytes = uint64_t(item.extentCount) * (offsetSize + lengthSize + indexSize);
        const uint64_t at = c.pos();
        if (!c.ok() || !c.skip(bytes))
            return;
        item.extents = box.sub(at, bytes);
        if (!onItem(static_cast<const HeifIlocItem&>(item)))
            return;
    }
}

} // namespace zq
