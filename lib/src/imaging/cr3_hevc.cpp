// CR3 HEVC pictures. Tile counts and box sizes come from the file: tiles are capped at 256 and
// every unit is checked against its sample before it is taken.
#include "imaging/cr3_hevc.h"

#include "imaging/cr3.h"
#include "imaging/isobmff.h"

namespace zq {

namespace {

// A GRID declaring more tiles than this is rejected by cr3TrackGrid before any unit of the sample
// is read.
constexpr uint32_t kMaxTiles = 256;
// cr3CollectGrids stops walking once this many grids are held, so a file full of trak boxes cannot
// grow the list without bound.
constexpr size_t kMaxGrids = 64;

// An empty view, not a partial one, when [at, at + length) does not lie wholly inside the reader.
ByteView viewOf(const ByteReader& r, uint64_t at, uint64_t length)
{
    const auto s = r.slice(at, length);
    return s ? *s : ByteView();
}

// The first box of `type` standing anywhere in [from, end) with a 32-bit size above 7 that
// ends inside `end`.
std::optional<BoxHeader> scanForBox(const ByteReader& r, uint64_t from, uint64_t end, const char (&type)[5])
{
    // Tries every byte offset, not just box boundaries, so the type may be matched inside other
    // data; the size at q must cover its own 8-byte header and fit in what remains before end.
    for (uint64_t q = from; q < end && end - q >= 8; ++q) {
        if (!r.matches(q + 4, type))
            continue;
        const uint32_t size = r.u32(q).value_or(0);
        if (size > 7 && size <= end - q)
            return BoxHeader{q, 8, size, fourcc(type)};
    }
    return std::nullopt;
}

} // namespace

bool cr3FindHevcPreview(const ByteReader& r, ByteRange range, int depth, uint32_t wanted, HevcImage& out)
{
    if (depth > kCr3MaxDepth)
        return false;
    bool found = false;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        const uint64_t p = b.payload();
        // Only a wanted box whose payload holds at least 24 bytes, with a CISZ box header at p +
        // 16 (the three bytes there zero), is taken as a picture; other boxes are passed over and
        // the walk goes on.
        if (b.type == wanted && p + 16 < b.end() && b.end() >= p + 24 && r.u8(p + 16) == 0 && r.u8(p + 17) == 0 &&
            r.u8(p + 18) == 0 && r.matches(p + 20, "CISZ")) {
            // A THMB whose first payload byte is 0 keeps width and height two bytes earlier, at p
            // + 4 and p + 6, where a PRVW or a THMB with a nonzero first byte keeps them at p + 6
            // and p + 8.
            const bool oldThumb = wanted == fourcc("THMB") && r.u8(p) == 0;
            const uint32_t width = r.u16(p + (oldThumb ? 4 : 6)).value_or(0);
            const uint32_t height = r.u16(p + (oldThumb ? 6 : 8)).value_or(0);
            ByteView hvcC, data;
            // Reads the child boxes from the CISZ box to the end of the wanted box until one
            // cannot be read; a later hvcC or IMGD replaces an earlier one. hvcC keeps its whole
            // box, header included, while IMGD drops its first 12 bytes.
            for (uint64_t q = p + 16;;) {
                const auto c = isoBmffReadBox32(r, q, b.end());
                if (!c)
                    break;
                if (c->type == fourcc("hvcC"))
                    hvcC = viewOf(r, c->start, c->size);
                else if (c->type == fourcc("IMGD") && c->size > 12)
                    data = viewOf(r, c->start + 12, c->size - 12);
                q = c->end();
            }
            // A picture needs both parts and a nonzero size; otherwise found stays false and the
            // search goes on to the next box.
            if (!hvcC.empty() && !data.empty() && width != 0 && height != 0) {
                out = {hvcC, data, width, height, true};
                found = true;
            }
        } else if (b.type == fourcc("moov")) {
            // moov and uuid children are searched one level deeper, up to kCr3MaxDepth, so a
            // picture nested in either is found.
            found = cr3FindHevcPreview(r, b.payloadRange(), depth + 1, wanted, out);
        } else if (b.type == fourcc("uuid")) {
            if (const auto children = isoBmffUuidChildren(r, b))
                found = cr3FindHevcPreview(r, {*children, b.end()}, depth + 1, wanted, out);
        }
        // False once a picture is found, so later boxes cannot overwrite out.
        return !found;
    });
    return found;
}

HevcImage cr3HevcPreview(ByteView file, int selector)
{
    const ByteReader r(file);
    HevcImage out;
    if (r.size() <= 7 || !isoBmffIsFtyp(r))
        return out;
    // The result is not checked: out.found tells the caller, and a default HevcImage comes back
    // for a short or non-ftyp file.
    cr3FindHevcPreview(r, {0, r.size()}, 0, selector == 0 ? fourcc("THMB") : fourcc("PRVW"), out);
    return out;
}

HevcGrid cr3TrackGrid(const ByteReader& r, ByteRange trak)
{
    const ByteRange stsd = isoBmffFindBox(r, trak, fourcc("stsd"));
    // Needs 44 bytes so that the width and height at stsd.begin + 40 and + 42 lie inside stsd.
    if (stsd.size() < 44)
        return {};
    // The first sample entry follows the stsd version, flags and entry count; width and height sit
    // 32 and 34 bytes into it, where an ISO BMFF visual sample entry keeps them.
    const uint64_t entry = stsd.begin + 8;
    const uint32_t entrySize = r.u32(entry).value_or(0);
    // An entry too short to hold its fields, or one running past stsd, yields an empty grid.
    if (entrySize <= 35 || entrySize > stsd.end - entry)
        return {};
    const uint64_t entryEnd = entry + entrySize;
    HevcGrid grid;
    grid.width = r.u16(stsd.begin + 40).value_or(0);
    grid.height = r.u16(stsd.begin + 42).value_or(0);
    if (grid.width == 0 || grid.height == 0)
        return {};

    // hvcC and GRID are found by byte scan from 12 bytes into the entry up to the entry's end, not
    // by walking child boxes.
    const auto hvcC = scanForBox(r, stsd.begin + 20, entryEnd, "hvcC");
    const auto gridBox = scanForBox(r, stsd.begin + 20, entryEnd, "GRID");
    // GRID must hold 24 bytes, since the tile count and the column and row bytes are read up to
    // its 20th byte.
    if (!hvcC || !gridBox || gridBox->size < 24)
        return {};
    grid.hvcC = viewOf(r, hvcC->start, hvcC->size);
    const uint32_t tileCount = r.u32(gridBox->start + 12).value_or(0);
    // Columns and rows are stored minus one: bytes 3 and 1 give a 4 by 2 grid, which must declare
    // exactly 8 tiles.
    grid.columns = r.u8(gridBox->start + 18).value_or(0) + 1u;
    grid.rows = r.u8(gridBox->start + 19).value_or(0) + 1u;
    if (tileCount < 1 || tileCount > kMaxTiles || tileCount != grid.columns * grid.rows)
        return {};

    const auto sample = isoBmffFirstSample(r, trak);
    // The sample must lie inside the file and must not open with a JPEG start marker.
    if (!sample || sample->size < 8 || !r.has(sample->offset, sample->size) ||
        r.matches(sample->offset, "\xFF\xD8\xFF"))
        return {};
    const ByteReader s = r.sub(sample->offset, sample->size);
    uint64_t pos = 0;
    // Each unit is a 4-byte length and that many bytes. The loop may take one unit past tileCount,
    // so a sample holding extra units fails the count check below. Example: tileCount 2 with units
    // of 100 and 200 bytes in a 308-byte sample gives tiles at 4 and 108, then pos 308 leaves no
    // room for a length and the loop ends.
    while (grid.tiles.size() <= tileCount) {
        const uint32_t unit = s.u32(pos).value_or(0);
        // A zero length or a unit overrunning the sample ends the loop; the count check then
        // decides.
        if (unit == 0 || !s.has(pos + 4, unit))
            break;
        // The has check just above guarantees this slice exists.
        grid.tiles.push_back(*s.slice(pos + 4, unit));
        pos += 4 + uint64_t(unit);
        // Fewer than 4 bytes left cannot hold another length; such trailing bytes are ignored.
        if (!s.has(pos, 4))
            break;
    }
    if (grid.tiles.size() != tileCount)
        return {};
    grid.found = true;
    return grid;
}

void cr3CollectGrids(const ByteReader& r, ByteRange range, int depth, std::vector<HevcGrid>& out)
{
    if (depth > kCr3MaxDepth)
        return;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        // Returning false stops the walk once kMaxGrids grids are held; nested calls check the
        // same vector.
        if (out.size() >= kMaxGrids)
            return false;
        if (b.type == fourcc("trak")) {
            // Every trak is tried; a track whose first sample is not a matching tile set gives
            // found false and is dropped.
            HevcGrid g = cr3TrackGrid(r, b.payloadRange());
            if (g.found)
                out.push_back(std::move(g));
        } else if (b.type == fourcc("moov")) {
            cr3CollectGrids(r, b.payloadRange(), depth + 1, out);
        } else if (b.type == fourcc("uuid")) {
            if (const auto children = isoBmffUuidChildren(r, b))
                cr3CollectGrids(r, {*children, b.end()}, depth + 1, out);
        }
        return true;
    });
}

HevcGrid heifGridLayout(ByteView file)
{
    const ByteReader r(file);
    if (r.size() <= 7 || !isoBmffIsFtyp(r))
        return {};
    std::vector<HevcGrid> grids;
    cr3CollectGrids(r, {0, r.size()}, 0, grids);
    HevcGrid* best = nullptr;
    // Areas are compared in 64 bits; on a tie the grid found first stays.
    for (HevcGrid& g : grids) {
        if (!best || uint64_t(g.width) * g.height > uint64_t(best->width) * best->height)
            best = &g;
    }
    // No grid found gives a default HevcGrid.
    return best ? std::move(*best) : HevcGrid{};
}

} // namespace zq
