// The HEIF wrapper around a bare HEVC picture, written field by field.
#include "imaging/heif_writer.h"

namespace zq {

namespace {

// Writes the low 16 bits big-endian; any higher bits are dropped, so callers pass values that fit.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Big-endian 32-bit value as two 16-bit halves, high half first: 0x00001234 becomes 00 00 12 34.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
void putText(std::vector<uint8_t>& out, std::string_view t)
{
    out.insert(out.end(), t.begin(), t.end());
}
void putBytes(std::vector<uint8_t>& out, ByteView b)
{
    out.insert(out.end(), b.begin(), b.end());
}

// Size of the ftyp box built in wrapHevcAsHeif: an 8-byte header plus four 4-byte fields, 8 + 16 =
// 24.
constexpr uint32_t kFtypSize = 24;

} // namespace

std::vector<uint8_t> heifBox(std::string_view type, ByteView payload)
{
    std::vector<uint8_t> out;
    out.reserve(8 + payload.size());
    // The size counts the 8-byte header, so a 10-byte payload gives 18; only the first four
    // characters of the type are written.
    put32(out, static_cast<uint32_t>(8 + payload.size()));
    putText(out, type.substr(0, 4));
    putBytes(out, payload);
    return out;
}

std::vector<uint8_t> heifFullBox(std::string_view type, uint8_t version, uint32_t flags, ByteView payload)
{
    std::vector<uint8_t> body;
    body.reserve(4 + payload.size());
    // Version goes in the top byte and flags are cut to 24 bits: version 2 with flags 0 gives
    // 0x02000000.
    put32(body, uint32_t(version) << 24 | (flags & 0xFFFFFF));
    putBytes(body, payload);
    return heifBox(type, body);
}

std::vector<uint8_t> heifMetaBox(ByteView hvcC, uint32_t extentOffset, uint32_t dataLength, uint32_t width,
                                 uint32_t height)
{
    // Each child box is built in the one reused buffer p, cleared between boxes, and kept as its
    // own vector until the meta payload is put together.
    std::vector<uint8_t> p;
    put32(p, 0);
    putText(p, "pict");
    put32(p, 0);
    put32(p, 0);
    put32(p, 0);
    p.push_back(0);
    const auto hdlr = heifFullBox("hdlr", 0, 0, p);

    p.clear();
    put16(p, 1);
    // Item 1 is the only item; infe, iloc and ipma below all refer to that same id.
    const auto pitm = heifFullBox("pitm", 0, 0, p);

    p.clear();
    put16(p, 1);
    put16(p, 0);
    putText(p, "hvc1");
    p.push_back(0);
    const auto infe = heifFullBox("infe", 2, 0, p);
    p.clear();
    put16(p, 1);
    putBytes(p, infe);
    const auto iinf = heifFullBox("iinf", 0, 0, p);

    p.clear();
    p.push_back(0x44);
    p.push_back(0x00);
    put16(p, 1);
    put16(p, 1);
    put16(p, 0);
    put16(p, 1);
    // The extent is an absolute file position, which wrapHevcAsHeif finds by building this box
    // twice.
    put32(p, extentOffset);
    put32(p, dataLength);
    const auto iloc = heifFullBox("iloc", 0, 0, p);

    p.clear();
    put32(p, width);
    put32(p, height);
    const auto ispe = heifFullBox("ispe", 0, 0, p);
    p.clear();
    // The property order sets the indices that ipma refers to: the hvcC box first, ispe second.
    putBytes(p, hvcC);
    putBytes(p, ispe);
    const auto ipco = heifBox("ipco", p);
    p.clear();
    put32(p, 1);
    put16(p, 1);
    p.push_back(2);
    p.push_back(0x81);
    p.push_back(0x02);
    const auto ipma = heifFullBox("ipma", 0, 0, p);
    p.clear();
    putBytes(p, ipco);
    putBytes(p, ipma);
    const auto iprp = heifBox("iprp", p);

    p.clear();
    for (const auto* box : {&hdlr, &pitm, &iinf, &iloc, &iprp})
        putBytes(p, *box);
    return heifFullBox("meta", 0, 0, p);
}

Bytes wrapHevcAsHeif(ByteView hvcC, ByteView picture, uint32_t width, uint32_t height)
{
    if (hvcC.size() <= 23 || picture.empty() || width < 1 || width > 65535 || height < 1 || height > 65535)
        return {};
    // Every size of the wrapper is 32-bit.
    if (hvcC.size() > UINT32_MAX / 4 || picture.size() > UINT32_MAX - 8 - kFtypSize - 2 * hvcC.size() - 512)
        return {};
    const uint32_t length = static_cast<uint32_t>(picture.size());
    const auto probe = heifMetaBox(hvcC, 0, length, width, height);
    // Every field of meta has a fixed width, so its size does not depend on the offset, and a
    // probe built with offset 0 gives it. The picture starts after ftyp, meta and the 8-byte mdat
    // header: a 300-byte meta gives 24 + 300 + 8 = 332.
    const uint32_t extentOffset = static_cast<uint32_t>(kFtypSize + probe.size() + 8);
    const auto meta = heifMetaBox(hvcC, extentOffset, length, width, height);
    // Refused if the second build came out a different size, since the offset would then miss the
    // picture.
    if (meta.size() != probe.size())
        return {};

    std::vector<uint8_t> out;
    out.reserve(extentOffset + picture.size());
    std::vector<uint8_t> ftyp;
    putText(ftyp, "heic");
    put32(ftyp, 0);
    putText(ftyp, "mif1");
    putText(ftyp, "heic");
    putBytes(out, heifBox("ftyp", ftyp));
    putBytes(out, meta);
    // The mdat size counts its 8-byte header; the size check at the top keeps length + 8 within 32
    // bits.
    put32(out, length + 8);
    putText(out, "mdat");
    putBytes(out, picture);
    return Bytes(std::move(out));
}

} // namespace zq
