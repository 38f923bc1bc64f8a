// TIFF layout: header, then each IFD followed by its out-of-line values, then the blobs; every
// piece starts on an even offset.
#include "support/tiff_builder.h"

#include <algorithm>
#include <stdexcept>

namespace zqtest {

namespace {

// Rounds up to the next even number so every IFD region and blob starts on an even offset: even(7)
// is 7 + 1 = 8, and even(8) is 8 + 0 = 8.
uint32_t even(uint32_t n)
{
    return n + (n & 1);
}

} // namespace

// Appends an empty IFD and returns its index. Every other call names IFDs by that index; offsets
// come only from layout().
int TiffBuilder::ifd()
{
    m_ifds.emplace_back();
    return static_cast<int>(m_ifds.size() - 1);
}

// Stores the target's index; build turns it into that IFD's offset. The default of -1 writes 0,
// which ends the chain. at() throws std::out_of_range for an unknown `ifd`, but `target` is only
// looked up in build.
void TiffBuilder::next(int ifd, int target)
{
    m_ifds.at(ifd).next = target;
}
// Takes precedence over next(): once hasNextRaw is set, build writes `offset` verbatim, whatever
// index next() stored.
void TiffBuilder::nextRaw(int ifd, uint32_t offset)
{
    m_ifds.at(ifd).nextRaw = offset;
    m_ifds.at(ifd).hasNextRaw = true;
}

TiffBuilder::Entry TiffBuilder::make(uint16_t tag, uint16_t type, uint32_t count, Kind kind, Blob data)
{
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.kind = kind;
    e.data = std::move(data);
    return e;
}

// at() throws for an IFD index that ifd() never returned. Entries keep their insertion order here
// and are sorted only in build.
void TiffBuilder::add(int ifd, Entry e)
{
    m_ifds.at(ifd).entries.push_back(std::move(e));
}

void TiffBuilder::ascii(int ifd, uint16_t tag, std::string_view text)
{
    // The count includes the NUL, so "abc" gives count 4 and 4 bytes. That fits inline, while
    // "abcd" gives 5 bytes and goes out of line.
    Entry e = make(tag, 2, static_cast<uint32_t>(text.size() + 1), Kind::Data, Blob(text.begin(), text.end()));
    e.data.push_back(0);
    add(ifd, std::move(e));
}

// Values are encoded in the builder's byte order as SHORT (type 3). Two shorts are 4 bytes and
// stay inline; three are 6 bytes and go out of line.
void TiffBuilder::shorts(int ifd, uint16_t tag, const std::vector<uint16_t>& values)
{
    ByteWriter w(m_endian);
    for (uint16_t v : values)
        w.u16(v);
    add(ifd, make(tag, 3, static_cast<uint32_t>(values.size()), Kind::Data, w.take()));
}

// LONG (type 4). A single value fits the entry; two or more are placed out of line.
void TiffBuilder::longs(int ifd, uint16_t tag, const std::vector<uint32_t>& values)
{
    ByteWriter w(m_endian);
    for (uint32_t v : values)
        w.u32(v);
    add(ifd, make(tag, 4, static_cast<uint32_t>(values.size()), Kind::Data, w.take()));
}

// UNDEFINED (type 7). The count is the byte count, so anything longer than 4 bytes is placed after
// the IFD table.
void TiffBuilder::undefined(int ifd, uint16_t tag, const Blob& bytes)
{
    add(ifd, make(tag, 7, static_cast<uint32_t>(bytes.size()), Kind::Data, bytes));
}

// A Raw entry reserves no out-of-line space (dataBytes returns 0). `valueField` is written into
// the 4-byte field as is, so an offset or count that points anywhere can be written.
void TiffBuilder::raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField)
{
    Entry e = make(tag, type, count, Kind::Raw);
    e.raw = valueField;
    add(ifd, std::move(e));
}

// A LONG with count 1 whose value build resolves to the offset of IFD `target`. An index with no
// IFD throws in build, not here.
void TiffBuilder::pointer(int ifd, uint16_t tag, int target)
{
    Entry e = make(tag, 4, 1, Kind::IfdPtr);
    e.targets = {target};
    add(ifd, std::move(e));
}

// The count is the number of targets. One target is written inline; two or more take 4 bytes each
// out of line, reserved by dataBytes.
void TiffBuilder::subIfds(int ifd, const std::vector<int>& targets)
{
    Entry e = make(330, 4, static_cast<uint32_t>(targets.size()), Kind::SubIfds);
    e.targets = targets;
    add(ifd, std::move(e));
}

// Resolved in build to the blob's position after all IFDs; an unknown blob index throws
// std::out_of_range there.
void TiffBuilder::blobOffset(int ifd, uint16_t tag, int blob)
{
    Entry e = make(tag, 4, 1, Kind::BlobOff);
    e.targets = {blob};
    add(ifd, std::move(e));
}

// Resolved in build to the blob's byte size, not its padded size.
void TiffBuilder::blobLength(int ifd, uint16_t tag, int blob)
{
    Entry e = make(tag, 4, 1, Kind::BlobLen);
    e.targets = {blob};
    add(ifd, std::move(e));
}

// The count of 0 is replaced in build by the target IFD's unpadded region size (its table plus its
// out-of-line values). The value is the target's offset.
void TiffBuilder::makerNoteIfd(int ifd, int target)
{
    Entry e = make(37500, 7, 0, Kind::MakerIfd);
    e.targets = {target};
    add(ifd, std::move(e));
}

// Blobs are laid out after every IFD, in the order they were added; the returned index is what
// blobOffset and blobLength take.
int TiffBuilder::blob(Blob bytes)
{
    m_blobs.push_back(std::move(bytes));
    return static_cast<int>(m_blobs.size() - 1);
}

// Out-of-line space for one entry, rounded to even. Only Data and SubIfds entries get any, and
// only past 4 bytes: 5 data bytes reserve 6, and 4 reserve 0. This must match the `value.size() >
// 4` branches in build, or the size check at its end throws.
uint32_t TiffBuilder::dataBytes(const Entry& e)
{
    uint32_t bytes = 0;
    if (e.kind == Kind::Data)
        bytes = static_cast<uint32_t>(e.data.size());
    else if (e.kind == Kind::SubIfds)
        bytes = 4 * static_cast<uint32_t>(e.targets.size());
    return bytes > 4 ? even(bytes) : 0;
}

// Derives offsets from entry counts and data sizes alone. Example: the first IFD sits at 8, after
// the header. With two entries, one holding 6 data bytes, its size is 2 + 24 + 4 + 6 = 36, so the
// next piece starts at 44.
TiffBuilder::Layout TiffBuilder::layout() const
{
    Layout l;
    uint32_t pos = 8;
    for (const Ifd& d : m_ifds) {
        l.ifdAt.push_back(pos);
        uint32_t size = 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
        for (const Entry& e : d.entries)
            size += dataBytes(e);
        // Kept unpadded; build uses it as a maker note's count.
        l.ifdRegion.push_back(size);
        // Only the position advances by the padded size; ifdRegion above keeps the exact size.
        pos += even(size);
    }
    for (const Blob& b : m_blobs) {
        l.blobAt.push_back(pos);
        pos += even(static_cast<uint32_t>(b.size()));
    }
    l.total = pos;
    return l;
}

// Recomputes the whole layout on each call. This is cheap for test-sized data and agrees with
// build, because both use the same entries.
uint32_t TiffBuilder::ifdOffset(int ifd) const
{
    return layout().ifdAt.at(ifd);
}
uint32_t TiffBuilder::blobPosition(int blob) const
{
    return layout().blobAt.at(blob);
}

Blob TiffBuilder::build() const
{
    // Computed once, before writing, so every pointer (next, IFD, SubIFD, blob) can name an offset
    // that lies ahead of it.
    const Layout l = layout();
    ByteWriter w(m_endian);
    // The byte-order mark is "II" or "MM", followed by 42 written in that order.
    const char order = m_endian == zq::Endian::Little ? 'I' : 'M';
    w.u8(uint8_t(order)).u8(uint8_t(order)).u16(42);
    // The first-IFD field is the raw override if set; otherwise the offset of m_first; 0 when no
    // IFD exists.
    w.u32(m_hasFirstRaw ? m_firstRaw : (m_ifds.empty() ? 0 : l.ifdAt.at(m_first)));
    for (size_t i = 0; i < m_ifds.size(); ++i) {
        const Ifd& d = m_ifds[i];
        std::vector<Entry> entries = d.entries;
        // Entries are sorted by tag on a copy, so the builder stays reusable. The sort is stable,
        // so duplicate tags keep their insertion order. Sorting leaves sizes unchanged, so the
        // layout still holds.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // Out-of-line values begin right after the table and its 4-byte next pointer.
        const uint32_t tableEnd = l.ifdAt[i] + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        uint32_t dataAt = tableEnd;
        // Out-of-line values collect in a second writer because the table has to be written first.
        // They are appended after the next pointer.
        ByteWriter data(m_endian);
        w.u16(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            uint32_t count = e.count;
            Blob value;
            ByteWriter v(m_endian);
            switch (e.kind) {
            case Kind::Data:
                value = e.data;
                break;
            case Kind::Raw:
                v.u32(e.raw);
                break;
            case Kind::IfdPtr:
                v.u32(l.ifdAt.at(e.targets[0]));
                break;
            case Kind::SubIfds:
                for (int t : e.targets)
                    v.u32(l.ifdAt.at(t));
                break;
            case Kind::BlobOff:
                v.u32(l.blobAt.at(e.targets[0]));
                break;
            case Kind::BlobLen:
                v.u32(static_cast<uint32_t>(m_blobs.at(e.targets[0]).size()));
                break;
            // The value is the target IFD's offset and the count its region size. This entry is
            // never placed out of line, so the 4-byte value sits in the entry.
            case Kind::MakerIfd:
                v.u32(l.ifdAt.at(e.targets[0]));
                count = l.ifdRegion.at(e.targets[0]);
                break;
            }
            // Data entries keep their own bytes; every other kind takes the 4 bytes built above.
            // Empty data also ends up empty here and is zero-padded to 4 below.
            if (value.empty())
                value = v.take();
            w.u16(e.tag).u16(e.type).u32(count);
            if (e.kind == Kind::Data && value.size() > 4) {
                w.u32(dataAt);
                data.bytes(value);
                // Odd-sized values get a pad byte, matching even() in dataBytes, so the next
                // value's offset stays even.
                if (value.size() & 1)
                    data.u8(0);
                dataAt += even(static_cast<uint32_t>(value.size()));
            } else if (e.kind == Kind::SubIfds && value.size() > 4) {
                w.u32(dataAt);
                data.bytes(value);
                // No padding is needed here: 4 bytes per target is always even.
                dataAt += static_cast<uint32_t>(value.size());
            } else {
                // Values of 4 bytes or fewer are left-justified in the field and zero-filled, e.g.
                // one SHORT becomes its 2 bytes followed by 2 zeros.
                value.resize(4, 0);
                w.bytes(value);
            }
        }
        // The next pointer is the raw offset if one was set, otherwise the next IFD's offset,
        // otherwise 0.
        w.u32(d.hasNextRaw ? d.nextRaw : (d.next >= 0 ? l.ifdAt.at(d.next) : 0));
        w.bytes(data.out());
        // Pads the IFD to even, mirroring `pos += even(size)` in layout.
        if (w.size() & 1)
            w.u8(0);
    }
    for (const Blob& b : m_blobs) {
        w.bytes(b);
        if (w.size() & 1)
            w.u8(0);
    }
    // A guard that the bytes written match the computed layout, so any offset handed out through
    // ifdOffset or blobPosition points where the data actually is.
    if (w.size() != l.total)
        throw std::logic_error("tiff builder layout mismatch");
    return w.take();
}

} // namespace zqtest
