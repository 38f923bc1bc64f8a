// HEIF item tables. Item, property and reference counts come from the file; every loop is bounded
// by its box and by a fixed cap, and every location is checked against the file before use.
#include "imaging/heif.h"

#include <algorithm>
#include <unordered_set>

#include "imaging/isobmff.h"
#include "imaging/jpeg.h"

namespace zq {

namespace {

// The most iinf records kept; later records are not read.
constexpr size_t kMaxItems = 4096;
// The most ipco boxes indexed for ipma; an association pointing past this many is skipped.
constexpr size_t kMaxProperties = 256;
// The most extents gathered by isoBmffItemExtents before its walk stops.
constexpr size_t kMaxExtents = 64;
// Caps the to-ids read from one iref across all its reference boxes, and the auxiliary ids
// gathered by isoBmffItemExtents.
constexpr size_t kMaxReferenceIds = 65536;
// The deepest nesting of boxes that isoBmffItemExtents follows.
constexpr int kItemExtentsMaxDepth = 4;

// The first payload byte of a full box, 0 when out of range.
uint8_t boxVersion(const ByteReader& r, ByteRange payload)
{
    return r.u8(payload.begin).value_or(0);
}
// The low 24 bits of the first payload word, read big-endian whatever byte order the reader has.
uint32_t boxFlags(const ByteReader& r, ByteRange payload)
{
    return r.withEndian(Endian::Big).u32(payload.begin).value_or(0) & 0xFFFFFF;
}

// The meta payload after its version and flags.
std::optional<ByteRange> metaContents(const ByteReader& r, size_t minimumPayload)
{
    // Needs an ftyp file of at least 12 bytes and a meta box whose payload is at least
    // minimumPayload bytes; the returned range skips meta's 4 bytes of version and flags, so child
    // boxes start at its begin.
    if (r.size() < 12 || !isoBmffIsFtyp(r))
        return std::nullopt;
    const ByteRange meta = isoBmffFindBox(r, {0, r.size()}, fourcc("meta"));
    if (meta.size() < minimumPayload)
        return std::nullopt;
    return ByteRange{meta.begin + 4, meta.end};
}

bool dataInside(const ByteReader& r, uint64_t offset, uint64_t length)
{
    return r.has(offset, length);
}

// Records by id, so that long iloc and ipma boxes cost n log n rather than n x m.
using RecordIndex = std::vector<std::pair<uint32_t, size_t>>;

// Pairs sorted by id, then by position, so the records of one id are adjacent.
RecordIndex indexById(const std::vector<HeifItem>& items)
{
    RecordIndex byId;
    byId.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        byId.emplace_back(items[i].id, i);
    std::sort(byId.begin(), byId.end());
    return byId;
}

std::pair<RecordIndex::const_iterator, RecordIndex::const_iterator> recordsOf(const RecordIndex& byId, uint32_t id)
{
    // Compares ids only, so the 0 in the probe does not matter; an absent id gives an empty range.
    return std::equal_range(byId.begin(), byId.end(), std::pair<uint32_t, size_t>(id, 0),
                            [](const auto& a, const auto& b) { return a.first < b.first; });
}

template <typename Visit> void walkReferences(const ByteReader& r, ByteRange iref, Visit&& visit)
{
    if (iref.size() < 4)
        return;
    // Version 0 uses 16-bit item ids, any other version 32-bit ones.
    const bool wide = boxVersion(r, iref) != 0;
    const unsigned idSize = wide ? 4 : 2;
    size_t ids = 0;
    // Each child box is one reference type: a from-id, a 16-bit count, then count to-ids, each
    // passed to visit with the box type.
    for (uint64_t pos = iref.begin + 4;;) {
        const auto ref = isoBmffReadBox32(r, pos, iref.end);
        if (!ref)
            return;
        // The cursor covers only this reference box, so a count larger than the box runs the
        // cursor out and ends the inner loop.
        ByteCursor c(r.sub(ref->payload(), ref->end() - ref->payload()));
        const uint32_t from = static_cast<uint32_t>(c.uN(idSize));
        const uint16_t count = c.u16();
        // ids counts across all boxes; once the cap is reached, later boxes are still stepped over
        // but yield nothing.
        for (uint16_t k = 0; k < count && c.ok() && ids < kMaxReferenceIds; ++k, ++ids) {
            const uint32_t to = static_cast<uint32_t>(c.uN(idSize));
            if (c.ok())
                visit(ref->type, from, to);
        }
        pos = ref->end();
    }
}

} // namespace

// Extent records are index, offset and length fields of the item's sizes, laid end to end.
// Example: sizes 0, 4 and 4 give 8-byte records, so extent 2 reads its offset at 16 and its length
// at 20. The result is invalid when the index is past extentCount, a field cannot be read, or base
// plus offset would pass 64 bits.
HeifExtent heifIlocExtent(const HeifIlocItem& item, uint16_t index)
{
    const uint64_t per = uint64_t(item.indexSize) + item.offsetSize + item.lengthSize;
    const uint64_t at = per * index + item.indexSize;
    const auto offset = item.extents.uN(at, item.offsetSize);
    const auto length = item.extents.uN(at + item.offsetSize, item.lengthSize);
    if (index >= item.extentCount || !offset || !length || *offset > UINT64_MAX - item.baseOffset)
        return {};
    return {item.baseOffset + *offset, *length, true};
}

std::vector<HeifItem> heifParseIinf(const ByteReader& r, ByteRange iinf)
{
    std::vector<HeifItem> items;
    if (iinf.size() < 6)
        return items;
    // iinf version 0 holds a 16-bit entry count, other versions a 32-bit one; the entries follow
    // it.
    const bool wide = boxVersion(r, iinf) != 0;
    const uint32_t count = wide ? r.u32(iinf.begin + 4).value_or(0) : r.u16(iinf.begin + 4).value_or(0);
    uint64_t pos = iinf.begin + (wide ? 8 : 6);
    std::unordered_set<uint32_t> seen, grids;
    // The count bounds the loop, but so do kMaxItems and the first box that cannot be read inside
    // iinf; boxes that are not infe still use up the count.
    for (uint32_t i = 0; i < count && items.size() < kMaxItems; ++i) {
        const auto infe = isoBmffReadBox32(r, pos, iinf.end);
        if (!infe)
            break;
        pos = infe->end();
        if (infe->type != fourcc("infe"))
            continue;
        const uint8_t version = r.u8(infe->payload()).value_or(0);
        // Only infe versions 2 and 3 are read; others are passed over.
        if (version != 2 && version != 3)
            continue;
        // The id starts 12 bytes past the box start; a 16-bit (version 2) or 32-bit (version 3) id
        // is followed by 2 bytes, then the type. Example: a version 2 infe at start S puts the id
        // at S + 12 and the type at S + 16.
        const uint64_t idAt = infe->start + 12;
        const uint64_t typeAt = idAt + (version == 2 ? 2 : 4) + 2;
        // The type must lie within the infe box.
        if (typeAt + 4 > infe->end())
            continue;
        HeifItem item;
        item.id = version == 2 ? r.u16(idAt).value_or(0) : r.u32(idAt).value_or(0);
        // Ids are unique in a sound file; a repeated one is ignored so that a hostile file cannot
        // make every property and location apply to thousands of records.
        // A grid is sized whichever record of its id another reader keeps.
        if (r.matches(typeAt, "grid"))
            grids.insert(item.id);
        // Only the first record of an id is kept.
        if (!seen.insert(item.id).second)
            continue;
        item.isHevc = r.matches(typeAt, "hvc1");
        item.isExif = r.matches(typeAt, "Exif");
        items.push_back(item);
    }
    // Set after the loop, so the kept record of an id is marked a grid even when only a later
    // duplicate was one.
    for (HeifItem& item : items)
        item.isGrid = grids.count(item.id) != 0;
    return items;
}

// Items with several extents or another construction method keep the location they had.
void heifParseIloc(const ByteReader& r, ByteRange iloc, std::vector<HeifItem>& items)
{
    const RecordIndex byId = indexById(items);
    heifWalkIloc(r, iloc, [&](const HeifIlocItem& it) {
        if (it.constructionMethod != 0 || it.extentCount != 1)
            return true;
        const HeifExtent e = heifIlocExtent(it, 0);
        if (!e.valid)
            return true;
        // With ids made unique by heifParseIinf this is at most one record; an iloc id absent from
        // the records is ignored.
        const auto records = recordsOf(byId, it.id);
        for (auto rec = records.first; rec != records.second; ++rec) {
            items[rec->second].offset = e.offset;
            items[rec->second].length = e.length;
        }
        return true;
    });
}

void heifParseIprp(const ByteReader& r, ByteRange iprp, std::vector<HeifItem>& items)
{
    const ByteRange ipco = isoBmffFindBox(r, iprp, fourcc("ipco"));
    const ByteRange ipma = isoBmffFindBox(r, iprp, fourcc("ipma"));
    std::vector<BoxHeader> properties;
    // Property boxes are kept in file order, up to kMaxProperties, so ipma's 1-based index n names
    // properties[n - 1].
    for (uint64_t pos = ipco.begin; !ipco.empty() && properties.size() < kMaxProperties;) {
        const auto p = isoBmffReadBox32(r, pos, ipco.end);
        if (!p)
            break;
        properties.push_back(*p);
        pos = p->end();
    }
    // Without an ipma big enough for its version, flags and entry count, no property applies.
    if (ipma.size() < 8)
        return;

    const RecordIndex byId = indexById(items);

    // ipma version 0 has 16-bit item ids; flag bit 0 widens each association to 16 bits with a
    // 15-bit index, else it is 8 bits with a 7-bit index; the top bit is masked off.
    const unsigned idSize = boxVersion(r, ipma) == 0 ? 2 : 4;
    const bool wideAssociations = boxFlags(r, ipma) & 1;
    ByteCursor c(r.sub(ipma.begin, ipma.size()), 4);
    const uint32_t entries = c.u32();
    for (uint32_t i = 0; i < entries && c.ok(); ++i) {
        const uint32_t id = static_cast<uint32_t>(c.uN(idSize));
        const uint8_t count = c.u8();
        if (!c.ok())
            return;
        const auto records = recordsOf(byId, id);
        for (uint8_t k = 0; k < count; ++k) {
            // Example: an 8-bit association 0x83 gives index 3, which names properties[2].
            const uint32_t index = wideAssociations ? (c.u16() & 0x7FFF) : (c.u8() & 0x7F);
            if (!c.ok())
                return;
            // Index 0 names no property; an index past the collected properties is skipped,
            // including one beyond the cap.
            if (index == 0 || index > properties.size())
                continue;
            const BoxHeader& p = properties[index - 1];
            for (auto it = records.first; it != records.second; ++it) {
                HeifItem& item = items[it->second];
                if (p.type == fourcc("hvcC")) {
                    // The whole property box, header included, taken from a box already read
                    // inside ipco.
                    item.hvcC = *r.slice(p.start, p.size);
                } else if (p.type == fourcc("ispe") && p.size >= 20) {
                    // ispe keeps width and height after its 8-byte header and 4 bytes of version
                    // and flags; a later ispe replaces an earlier one.
                    item.width = r.u32(p.start + 12).value_or(0);
                    item.height = r.u32(p.start + 16).value_or(0);
                } else if (p.type == fourcc("irot") && p.size >= 9) {
                    // Several turns add up; the angle is the low two bits.
                    item.quarterTurns = uint8_t((item.quarterTurns + (r.u8(p.start + 8).value_or(0) & 3)) & 3);
                } else if (p.type == fourcc("imir") && p.size >= 9) {
                    // Each imir toggles, so two cancel; turns add modulo 4, so 3 then 2 gives 1.
                    item.mirrored = !item.mirrored;
                }
            }
        }
    }
}

std::vector<uint32_t> heifDimgTargets(const ByteReader& r, ByteRange iref)
{
    std::vector<uint32_t> out;
    // To-ids in file order with duplicates kept; heifReadItems uses them to leave out tiles and
    // inputs of derived images.
    walkReferences(r, iref, [&](uint32_t type, uint32_t, uint32_t to) {
        if (type == fourcc("dimg"))
            out.push_back(to);
    });
    return out;
}

std::vector<uint32_t> heifAuxiliaryItems(const ByteReader& r, ByteRange iref)
{
    std::vector<uint32_t> out;
    walkReferences(r, iref, [&](uint32_t type, uint32_t from, uint32_t) {
        // One auxl box with several to-ids visits its from-id once per to-id; checking the last
        // entry keeps one copy, though a from-id repeated in separate boxes can appear again.
        if (type == fourcc("auxl") && (out.empty() || out.back() != from))
            out.push_back(from);
    });
    return out;
}

namespace {

uint32_t primaryItemId(const ByteReader& r, ByteRange meta)
{
    // pitm version 0 carries a 16-bit id and needs 6 bytes, any other version a 32-bit id and 8
    // bytes; a missing or short pitm gives 0.
    const ByteRange pitm = isoBmffFindBox(r, meta, fourcc("pitm"));
    if (pitm.size() >= 6 && boxVersion(r, pitm) == 0)
        return r.u16(pitm.begin + 4).value_or(0);
    if (pitm.size() >= 8)
        return r.u32(pitm.begin + 4).value_or(0);
    return 0;
}

} // namespace

// Reads iinf and iprp but not iloc, so the item carries its type and properties but no location.
std::optional<HeifItem> heifPrimaryItem(ByteView file)
{
    const ByteReader r(file);
    const auto meta = metaContents(r, 4);
    if (!meta)
        return std::nullopt;
    const uint32_t primary = primaryItemId(r, *meta);
    std::vector<HeifItem> items = heifParseIinf(r, isoBmffFindBox(r, *meta, fourcc("iinf")));
    heifParseIprp(r, isoBmffFindBox(r, *meta, fourcc("iprp")), items);
    for (const HeifItem& item : items) {
        // With no pitm the id sought is 0, so a record with id 0 would be returned.
        if (item.id == primary)
            return item;
    }
    return std::nullopt;
}

// Locations, then properties, then references fill the records; an item is kept only if it is HEVC
// with an hvcC, a nonzero size and data length, is neither a dimg target nor an auxiliary item,
// and its data lies inside the file.
HeifItemTable heifReadItems(ByteView file)
{
    HeifItemTable table;
    const ByteReader r(file);
    const auto meta = metaContents(r, 4);
    if (!meta)
        return table;
    table.primaryId = primaryItemId(r, *meta);
    std::vector<HeifItem> items = heifParseIinf(r, isoBmffFindBox(r, *meta, fourcc("iinf")));
    if (items.empty())
        return table;
    heifParseIloc(r, isoBmffFindBox(r, *meta, fourcc("iloc")), items);
    heifParseIprp(r, isoBmffFindBox(r, *meta, fourcc("iprp")), items);
    const ByteRange iref = isoBmffFindBox(r, *meta, fourcc("iref"));
    std::vector<uint32_t> excluded = heifDimgTargets(r, iref);
    const std::vector<uint32_t> auxiliary = heifAuxiliaryItems(r, iref);
    excluded.insert(excluded.end(), auxiliary.begin(), auxiliary.end());
    // Sorted so that each item can be tested with binary_search.
    std::sort(excluded.begin(), excluded.end());

    for (const HeifItem& item : items) {
        if (item.isHevc && !item.hvcC.empty() && item.width != 0 && item.height != 0 && item.length != 0 &&
            !std::binary_search(excluded.begin(), excluded.end(), item.id) && dataInside(r, item.offset, item.length))
            table.items.push_back(item);
    }
    return table;
}

namespace {

// The canvas of a grid descriptor: version, flags (bit 0: 32-bit sizes), rows - 1, columns - 1,
// then the output width and height.
std::optional<uint64_t> gridCanvasPixels(const ByteReader& r, uint64_t at)
{
    // Example: flags 0 with width 4000 and height 3000 at at + 4 and at + 6 gives 12000000; with
    // flag bit 0 the sizes are 32-bit at at + 4 and at + 8. The product of two 32-bit values fits
    // in 64 bits.
    const auto flags = r.u8(at + 1);
    if (!flags)
        return std::nullopt;
    const bool wide = (*flags & 1) != 0;
    const auto w = r.uN(at + 4, wide ? 4 : 2);
    const auto h = r.uN(at + (wide ? 8 : 6), wide ? 4 : 2);
    if (!w || !h)
        return std::nullopt;
    return *w * *h;
}

} // namespace

// Starts from the largest ispe area, then reads each grid's canvas through iloc. Example: an ispe
// of 4000 by 3000 and a grid canvas of 8000 by 6000 give 48000000.
std::optional<uint64_t> heifLargestDeclaredPixels(ByteView file)
{
    uint64_t largest = 0;
    for (const ImageSize& s : isoBmffIspeSizes(file))
        largest = std::max(largest, uint64_t(s.width) * s.height);
    const ByteReader r(file);
    const auto meta = metaContents(r, 4);
    if (!meta)
        return largest;
    std::vector<std::pair<uint32_t, bool>> grids; // id, canvas read
    for (const HeifItem& item : heifParseIinf(r, isoBmffFindBox(r, *meta, fourcc("iinf")))) {
        if (item.isGrid)
            grids.emplace_back(item.id, false);
    }
    // Without grids the ispe maximum stands.
    if (grids.empty())
        return largest;
    std::sort(grids.begin(), grids.end());
    const ByteRange idat = isoBmffFindBox(r, *meta, fourcc("idat"));
    bool unreadable = false;
    heifWalkIloc(r, isoBmffFindBox(r, *meta, fourcc("iloc")), [&](const HeifIlocItem& it) {
        // Ids are unique in the list and false sorts first, so lower_bound lands on the grid's own
        // entry when it is present.
        const auto grid = std::lower_bound(grids.begin(), grids.end(), std::pair(it.id, false));
        if (grid == grids.end() || grid->first != it.id)
            return true;
        const HeifExtent e = heifIlocExtent(it, 0);
        std::optional<uint64_t> canvas;
        // Method 0 places the descriptor in the file; method 1 offsets count from the start of
        // idat's payload and must fall before its end; any other method leaves canvas empty.
        if (e.valid && it.constructionMethod == 0)
            canvas = gridCanvasPixels(r, e.offset);
        else if (e.valid && it.constructionMethod == 1 && e.offset < idat.size())
            canvas = gridCanvasPixels(r, idat.begin + e.offset);
        // One unreadable canvas ends the walk and makes the whole answer none.
        if (!canvas)
            unreadable = true;
        else
            largest = std::max(largest, *canvas);
        grid->second = true;
        return !unreadable;
    });
    const bool allRead = std::all_of(grids.begin(), grids.end(), [](const auto& g) { return g.second; });
    // A grid that iloc never located counts as unreadable too, since its canvas is unknown.
    if (unreadable || !allRead)
        return std::nullopt;
    return largest;
}

HevcImage heifPickHevcItem(ByteView file, HevcPick mode)
{
    const HeifItemTable table = heifReadItems(file);
    const HeifItem* best = nullptr;
    auto pixels = [](const HeifItem& i) { return uint64_t(i.width) * i.height; };
    for (const HeifItem& item : table.items) {
        // Smallest takes the fewest pixels, Primary the primary item, LargestOther the most pixels
        // among the rest; with strict comparisons the first item in table order wins a tie.
        switch (mode) {
        case HevcPick::Smallest:
            if (!best || pixels(item) < pixels(*best))
                best = &item;
            break;
        case HevcPick::Primary:
            if (!best && item.id == table.primaryId)
                best = &item;
            break;
        case HevcPick::LargestOther:
            if (item.id != table.primaryId && (!best || pixels(item) > pixels(*best)))
                best = &item;
            break;
        }
    }
    if (!best)
        return {};
    HevcImage out;
    out.hvcC = best->hvcC;
    // heifReadItems kept only items whose data passed dataInside, so this span lies inside the
    // file.
    out.data = file.subspan(static_cast<size_t>(best->offset), static_cast<size_t>(best->length));
    out.width = best->width;
    out.height = best->height;
    out.found = true;
    return out;
}

ByteView heifExifItem(ByteView file)
{
    const ByteReader r(file);
    const auto meta = metaContents(r, 4);
    if (!meta)
        return {};
    std::vector<HeifItem> items = heifParseIinf(r, isoBmffFindBox(r, *meta, fourcc("iinf")));
    heifParseIloc(r, isoBmffFindBox(r, *meta, fourcc("iloc")), items);
    for (const HeifItem& item : items) {
        // The first Exif item with more than 4 bytes inside the file and a usable header offset is
        // returned; others are passed over.
        if (!item.isExif || item.length <= 4 || !dataInside(r, item.offset, item.length))
            continue;
        // The item opens with the TIFF header's offset, counted from the end of that number.
        const uint64_t skip = r.u32(item.offset).value_or(0);
        // Example: length 100 and skip 6 give TIFF data from offset + 10, 90 bytes long; a skip
        // leaving no bytes is rejected.
        if (skip + 4 >= item.length)
            continue;
        const uint64_t start = item.offset + 4 + skip;
        if (start >= r.size())
            continue;
        return file.subspan(static_cast<size_t>(start), static_cast<size_t>(item.length - skip - 4));
    }
    return {};
}

void isoBmffItemExtents(const ByteReader& r, ByteRange range, int depth, std::vector<HeifItemExtent>& out,
                        std::vector<uint32_t>& auxiliary)
{
    if (depth > kItemExtentsMaxDepth)
        return;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        // meta is a full box: its children start 4 bytes past the payload, after version and
        // flags.
        if (b.type == fourcc("meta") && b.size >= b.headerSize + 4) {
            isoBmffItemExtents(r, {b.payload() + 4, b.end()}, depth + 1, out, auxiliary);
        } else if (b.type == fourcc("iref")) {
            // Auxiliary ids are gathered from each iref the walk meets, up to kMaxReferenceIds.
            for (const uint32_t id : heifAuxiliaryItems(r, b.payloadRange())) {
                if (auxiliary.size() < kMaxReferenceIds)
                    auxiliary.push_back(id);
            }
        } else if (b.type == fourcc("iloc")) {
            heifWalkIloc(r, b.payloadRange(), [&](const HeifIlocItem& it) {
                // Only construction method 0 gives file offsets; every extent of such an item is
                // kept, not just the first.
                if (it.constructionMethod != 0)
                    return true;
                for (uint16_t k = 0; k < it.extentCount; ++k) {
                    // False ends the iloc walk once kMaxExtents extents are held; the outer walk
                    // stops at the same count below.
                    if (out.size() >= kMaxExtents)
                        return false;
                    const HeifExtent e = heifIlocExtent(it, k);
                    if (e.valid)
                        out.push_back({it.id, e.offset, e.length});
                }
                return true;
            });
        }
        return out.size() < kMaxExtents;
    });
}

std::optional<PreviewCandidate> heifJpegItem(ByteView file)
{
    const ByteReader r(file);
    std::vector<HeifItemExtent> extents;
    std::vector<uint32_t> auxiliary;
    isoBmffItemExtents(r, {0, r.size()}, 0, extents, auxiliary);
    // Extents are tried in the order gathered; the first that passes every check is the answer.
    for (const HeifItemExtent& e : extents) {
        if (std::find(auxiliary.begin(), auxiliary.end(), e.itemId) != auxiliary.end())
            continue;
        if (e.length < 4 || !r.has(e.offset, e.length) || !r.matches(e.offset, "\xFF\xD8\xFF"))
            continue;
        // PreviewCandidate holds a 32-bit offset and length, so larger ones are skipped.
        if (e.offset > UINT32_MAX || e.length > UINT32_MAX)
            continue;
        // The stream's own end: an FF D9 inside its Exif thumbnail is not it.
        const auto end = jpegStreamEnd(file.subspan(static_cast<size_t>(e.offset), static_cast<size_t>(e.length)));
        // When no stream end is found, the whole extent is taken.
        const uint64_t length = end ? *end : e.length;
        return PreviewCandidate{static_cast<uint32_t>(e.offset), static_cast<uint32_t>(length)};
    }
    return std::nullopt;
}

} // namespace zq
