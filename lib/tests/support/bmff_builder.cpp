// ISO base media fixture building. Layouts whose offsets point forward are built twice: the
// sizes never depend on the offsets, so the second build places every offset exactly.
#include "support/bmff_builder.h"

#include <stdexcept>

namespace zqtest {

namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and std::stoi
// throws on a pair that is not hex.
Blob fromHex(std::string_view hex)
{
    Blob out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

void append(Blob& out, std::span<const uint8_t> b)
{
    out.insert(out.end(), b.begin(), b.end());
}

} // namespace

// The 32-bit size counts the 8-byte header: a 10-byte payload gives a size of 18.
Blob box(std::string_view type, std::span<const uint8_t> payload)
{
    ByteWriter w;
    w.u32(static_cast<uint32_t>(payload.size() + 8)).text(type).bytes(payload);
    return w.take();
}

// A size field of 1 means a 64-bit size follows the type, so the header is 16 bytes and the stored
// size is the payload plus 16.
Blob box64(std::string_view type, std::span<const uint8_t> payload)
{
    ByteWriter w;
    w.u32(1).text(type).u64(payload.size() + 16).bytes(payload);
    return w.take();
}

// A size field of 0 means the box runs to the end of the file, so no length is written.
Blob boxToEnd(std::string_view type, std::span<const uint8_t> payload)
{
    ByteWriter w;
    w.u32(0).text(type).bytes(payload);
    return w.take();
}

// The version sits in the top byte and the flags in the low 24 bits: version 1 with flags 3 gives
// 0x01000003.
Blob fullBox(std::string_view type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload)
{
    ByteWriter w;
    w.u32(uint32_t(version) << 24 | (flags & 0xFFFFFF)).bytes(payload);
    return box(type, w.out());
}

// The 16-byte extended type comes from the hex string and is placed ahead of the payload inside a
// plain uuid box.
Blob uuidBox(std::string_view uuidHex, std::span<const uint8_t> payload)
{
    const Blob uuid = fromHex(uuidHex);
    return box("uuid", concat({uuid, payload}));
}

// Writes the major brand, a minor version of 0, then each compatible brand. Brands are written as
// given, so they must be four characters, like "crx ".
Blob ftyp(std::string_view major, const std::vector<std::string>& compatible)
{
    ByteWriter w;
    w.text(major).u32(0);
    for (const auto& c : compatible)
        w.text(c);
    return box("ftyp", w.out());
}

// ---- CR3

namespace {

// Lays out one of three headers: THMB version 0, THMB of a later version, or anything else (PRVW).
// declaredLength lets a test state a length that differs from the JPEG it carries. With HEVC data,
// the JPEG is replaced by a 12-byte CISZ, the hvcC and an IMGD whose size is the data plus 12.
Blob cr3PictureBox(std::string_view type, const Cr3Picture& pic)
{
    ByteWriter p;
    const bool hevc = !pic.hevc.empty();
    if (type == "THMB" && pic.version == 0) {
        p.u32(0).u16(pic.width).u16(pic.height);
        p.u32(pic.declaredLength.value_or(static_cast<uint32_t>(pic.jpeg.size()))).u16(0).u16(0);
    } else if (type == "THMB") {
        p.u32(uint32_t(pic.version) << 24).u16(0).u16(pic.width).u16(pic.height);
        p.u16(0).u32(pic.declaredLength.value_or(static_cast<uint32_t>(pic.jpeg.size())));
    } else {
        p.u32(0).u16(0).u16(pic.width).u16(pic.height).u16(1);
        p.u32(pic.declaredLength.value_or(static_cast<uint32_t>(pic.jpeg.size())));
    }
    if (hevc) {
        ByteWriter cisz;
        cisz.u32(12).text("CISZ").u32(0);
        ByteWriter imgd;
        imgd.u32(static_cast<uint32_t>(pic.hevc.size() + 12)).text("IMGD").u32(0).bytes(pic.hevc);
        p.bytes(cisz.out()).bytes(pic.hvcC).bytes(imgd.out());
    } else {
        p.bytes(pic.jpeg);
    }
    return box(type, p.out());
}

// Builds one track whose single chunk starts at offset, or at offsetOverride when a test wants a
// wrong one. co64 writes that offset in 64 bits and stco in 32. sizeInTable puts the sample size
// in a one-entry table instead of a uniform size.
Blob trackBox(const Cr3Track& t, uint64_t offset)
{
    ByteWriter entry;
    // Visual sample entry: reserved, data reference index, pre-defined, sizes, resolutions,
    // frame count, compressor name, depth, pre-defined; then its child boxes.
    entry.zeros(6).u16(1).zeros(16).u16(t.width).u16(t.height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    entry.zeros(32).u16(24).u16(0xFFFF);
    entry.bytes(t.hvcC);
    if (t.gridTiles) {
        ByteWriter g;
        // The GRID box is 4+4+4+4+2+1+1+4 = 24 bytes, matching its size field. Columns and rows
        // are stored minus one.
        g.u32(24).text("GRID").u32(0).u32(*t.gridTiles).u16(0).u8(t.gridColumns - 1).u8(t.gridRows - 1).u32(0);
        entry.bytes(g.out());
    }
    const Blob sampleEntry = box("CRAW", entry.out());
    ByteWriter stsdP;
    stsdP.u32(1).bytes(sampleEntry);
    ByteWriter stsz;
    if (t.sizeInTable)
        stsz.u32(0).u32(1).u32(static_cast<uint32_t>(t.sample.size()));
    else
        stsz.u32(static_cast<uint32_t>(t.sample.size())).u32(1);
    ByteWriter chunk;
    const uint64_t at = t.offsetOverride.value_or(offset);
    if (t.co64)
        chunk.u32(1).u64(at);
    else
        chunk.u32(1).u32(static_cast<uint32_t>(at));
    ByteWriter stts, stsc;
    stts.u32(1).u32(1).u32(1);
    stsc.u32(1).u32(1).u32(1).u32(1);
    const Blob stbl = box("stbl", concat({fullBox("stsd", 0, 0, stsdP.out()), fullBox("stts", 0, 0, stts.out()),
                                          fullBox("stsc", 0, 0, stsc.out()), fullBox("stsz", 0, 0, stsz.out()),
                                          fullBox(t.co64 ? "co64" : "stco", 0, 0, chunk.out())}));
    ByteWriter vmhd;
    vmhd.zeros(8);
    const Blob minf = box("minf", concat({fullBox("vmhd", 0, 1, vmhd.out()), stbl}));
    ByteWriter hdlr;
    hdlr.u32(0).text("vide").zeros(12).u8(0);
    ByteWriter mdhd;
    mdhd.zeros(20);
    const Blob mdia = box("mdia", concat({fullBox("mdhd", 0, 0, mdhd.out()), fullBox("hdlr", 0, 0, hdlr.out()), minf}));
    ByteWriter tkhd;
    tkhd.zeros(80);
    return box("trak", concat({fullBox("tkhd", 0, 3, tkhd.out()), mdia}));
}

// In the first pass offsets is empty and every chunk offset is 0. Because the offset fields have a
// fixed width, both passes come out the same size.
Blob cr3Once(const Cr3Spec& spec, const std::vector<uint64_t>& offsets)
{
    Blob meta;
    ByteWriter cncv;
    cncv.text("CanonCR3_001/01.09.00/00.00.00");
    append(meta, box("CNCV", cncv.out()));
    if (!spec.cmt1.empty())
        append(meta, box("CMT1", spec.cmt1));
    if (!spec.cmt2.empty())
        append(meta, box("CMT2", spec.cmt2));
    if (!spec.cmt3.empty())
        append(meta, box("CMT3", spec.cmt3));
    if (spec.thmb)
        append(meta, cr3PictureBox("THMB", *spec.thmb));
    Blob moov = uuidBox(kCanonMetadataUuid, meta);
    ByteWriter mvhd;
    mvhd.zeros(96);
    append(moov, fullBox("mvhd", 0, 0, mvhd.out()));
    for (size_t i = 0; i < spec.tracks.size(); ++i)
        append(moov, trackBox(spec.tracks[i], offsets.empty() ? 0 : offsets[i]));

    // The mdat is appended last, so the samples always sit at the very end of the file.
    Blob out = concat({ftyp("crx ", {"crx ", "isom"}), box("moov", moov)});
    if (spec.prvw) {
        ByteWriter p;
        if (spec.prvwUuidPadding)
            p.u32(0).u32(1);
        p.bytes(cr3PictureBox("PRVW", *spec.prvw));
        append(out, uuidBox(kCanonPreviewUuid, p.out()));
    }
    Blob samples;
    for (const Cr3Track& t : spec.tracks)
        append(samples, t.sample);
    append(out, spec.mdat64 ? box64("mdat", samples) : box("mdat", samples));
    return out;
}

} // namespace

// The samples end the file, so the first offset is the total size minus their sizes. For a
// 5000-byte file with samples of 300 and 200 bytes, the offsets are 4500 and 4800. This works for
// both mdat forms, since the header comes before the data.
Blob buildCr3(const Cr3Spec& spec)
{
    const Blob first = cr3Once(spec, {});
    uint64_t samplesSize = 0;
    for (const Cr3Track& t : spec.tracks)
        samplesSize += t.sample.size();
    uint64_t at = first.size() - samplesSize;
    std::vector<uint64_t> offsets;
    for (const Cr3Track& t : spec.tracks) {
        offsets.push_back(at);
        at += t.sample.size();
    }
    Blob out = cr3Once(spec, offsets);
    // The second pass must have the same size as the first, or the offsets it wrote would be
    // wrong.
    if (out.size() != first.size())
        throw std::logic_error("cr3 builder layout mismatch");
    return out;
}

// ---- HEIF

namespace {

// dataStart is where the mdat payload begins: 0 on the first pass, and the real position on the
// second. Items are placed back to back in the order they are listed.
Blob heifOnce(const HeifSpec& spec, uint64_t dataStart)
{
    Blob meta;
    ByteWriter hdlr;
    hdlr.u32(0).text("pict").zeros(12).u8(0);
    append(meta, fullBox("hdlr", 0, 0, hdlr.out()));
    if (spec.primary) {
        ByteWriter p;
        if (spec.pitmVersion == 0)
            p.u16(*spec.primary);
        else
            p.u32(*spec.primary);
        append(meta, fullBox("pitm", spec.pitmVersion, 0, p.out()));
    }

    ByteWriter iinf;
    if (spec.iinfVersion == 0)
        iinf.u16(static_cast<uint32_t>(spec.items.size()));
    else
        iinf.u32(static_cast<uint32_t>(spec.items.size()));
    for (const HeifItemSpec& item : spec.items) {
        ByteWriter infe;
        if (spec.infeVersion == 2)
            infe.u16(item.id);
        else
            infe.u32(item.id);
        infe.u16(0).text(item.type.substr(0, 4)).u8(0);
        iinf.bytes(fullBox("infe", spec.infeVersion, 0, infe.out()));
    }
    append(meta, fullBox("iinf", spec.iinfVersion, 0, iinf.out()));

    ByteWriter iloc;
    const uint8_t v = spec.ilocVersion;
    iloc.u8(uint32_t(spec.offsetSize) << 4 | spec.lengthSize);
    // Only versions 1 and 2 carry an index size; the other versions write 0 in its place.
    iloc.u8(uint32_t(spec.baseOffsetSize) << 4 | ((v == 1 || v == 2) ? spec.indexSize : 0));
    if (v < 2)
        iloc.u16(static_cast<uint32_t>(spec.items.size()));
    else
        iloc.u32(static_cast<uint32_t>(spec.items.size()));
    uint64_t at = dataStart;
    // With a base offset field present, the base is the data start and each extent offset is
    // written relative to it.
    const uint64_t base = spec.baseOffsetSize ? dataStart : 0;
    for (const HeifItemSpec& item : spec.items) {
        if (v < 2)
            iloc.u16(item.id);
        else
            iloc.u32(item.id);
        if (v == 1 || v == 2)
            iloc.u16(item.constructionMethod);
        iloc.u16(0);
        iloc.un(base, spec.baseOffsetSize);
        iloc.u16(static_cast<uint32_t>(item.extents));
        // An item's data is split evenly across its extents, and the last extent takes the
        // remainder: 10 bytes in 3 extents gives 3, 3 and 4.
        const size_t per = item.extents > 0 ? item.data.size() / size_t(item.extents) : 0;
        for (int k = 0; k < item.extents; ++k) {
            const size_t len = k + 1 == item.extents ? item.data.size() - per * size_t(k) : per;
            if (v == 1 || v == 2)
                iloc.un(uint64_t(k + 1), spec.indexSize);
            const uint64_t offset = item.offsetOverride.value_or(at + per * size_t(k));
            iloc.un(offset - base, spec.offsetSize);
            iloc.un(len, spec.lengthSize);
        }
        at += item.data.size();
    }
    append(meta, fullBox("iloc", v, 0, iloc.out()));

    if (!spec.references.empty()) {
        Blob refs;
        for (const HeifReference& r : spec.references) {
            ByteWriter w;
            // A version 0 iref uses 16-bit item IDs, and other versions use 32-bit IDs.
            w.un(r.from, spec.irefVersion == 0 ? 2 : 4).u16(static_cast<uint32_t>(r.to.size()));
            for (uint32_t to : r.to)
                w.un(to, spec.irefVersion == 0 ? 2 : 4);
            append(refs, box(r.type, w.out()));
        }
        append(meta, fullBox("iref", spec.irefVersion, 0, refs));
    }

    Blob ipco;
    for (const Blob& p : spec.properties)
        append(ipco, p);
    ByteWriter ipma;
    // Only items with properties get an ipma entry, so the count has to skip the others.
    uint32_t entries = 0;
    for (const HeifItemSpec& item : spec.items)
        entries += item.properties.empty() ? 0 : 1;
    ipma.u32(entries);
    for (const HeifItemSpec& item : spec.items) {
        if (item.properties.empty())
            continue;
        ipma.un(item.id, spec.ipmaVersion == 0 ? 2 : 4).u8(static_cast<uint32_t>(item.properties.size()));
        for (uint16_t index : item.properties) {
            // Flag 1 on the ipma (ipmaWide) selects 16-bit property indices; otherwise each index
            // is one byte.
            if (spec.ipmaWide)
                ipma.u16(index);
            else
                ipma.u8(index);
        }
    }
    append(meta, box("iprp", concat({box("ipco", ipco),
                                     fullBox("ipma", spec.ipmaVersion, spec.ipmaWide ? 1 : 0, ipma.out())})));

    Blob data;
    for (const HeifItemSpec& item : spec.items)
        append(data, item.data);
    return concat({ftyp("heic", {"mif1", "heic"}), fullBox("meta", 0, 0, meta),
                   spec.mdat64 ? box64("mdat", data) : box("mdat", data)});
}

} // namespace

// The item data ends the file, so it starts at the total size minus the data size. The second pass
// places the offsets there, and the size check confirms the layout did not move.
Blob buildHeif(const HeifSpec& spec)
{
    const Blob first = heifOnce(spec, 0);
    uint64_t dataSize = 0;
    for (const HeifItemSpec& item : spec.items)
        dataSize += item.data.size();
    Blob out = heifOnce(spec, first.size() - dataSize);
    if (out.size() != first.size())
        throw std::logic_error("heif builder layout mismatch");
    return out;
}

Blob ispeProperty(uint32_t width, uint32_t height)
{
    ByteWriter w;
    w.u32(width).u32(height);
    return fullBox("ispe", 0, 0, w.out());
}

// The fixed record is 23 bytes including the empty array count. It is padded with zeros up to
// payloadBytes, and a smaller request adds no padding.
Blob fakeHvcC(size_t payloadBytes)
{
    ByteWriter w;
    w.u8(1).u8(1).u32(0x60000000).zeros(6).u8(93).u16(0xF000).u8(0xFC).u8(0xFD).u8(0xF8).u8(0xF8).u16(0).u8(0x0F);
    w.u8(0); // no parameter set arrays
    while (w.size() < payloadBytes)
        w.u8(0);
    return box("hvcC", w.out());
}

Blob exifItemData(const Blob& tiff)
{
    ByteWriter w;
    // The leading 6 is the length of the "Exif\0\0" header that comes before the TIFF data.
    w.u32(6).text(std::string_view("Exif\0\0", 6)).bytes(tiff);
    return w.take();
}

} // namespace zqtest
