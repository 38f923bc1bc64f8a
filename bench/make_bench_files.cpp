// Writes the camera-like files the preview and thumbnail comparisons run on, without the test
// fixtures: a 25 MB NEF-like TIFF raw (RGB strip thumbnail, full-size JPEG, raw strip), a 25 MB
// CR3 (THMB, PRVW, a full-size JPEG track, raw data), a 6000 x 4000 JPEG with no preview and
// the same JPEG with an Exif thumbnail.
//
//   make_bench_files <folder> [copies]     copies (default 1) of the raw and the CR3
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codec.h"

namespace {

using Blob = std::vector<uint8_t>;
// Target size in bytes for each raw and CR3 file, 26,214,400 bytes, which the noise payload fills
// up to.
constexpr size_t kFileTarget = 25u * 1024 * 1024;

// Byte by byte: g++ 12 at -O3 misreports range inserts into small vectors as overflows.
void putLe(Blob& b, uint32_t v, int n)
{
    // Writes the low n bytes of v, least significant first; for example, v = 0x1234 with n = 2
    // gives 34 12.
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void putBe(Blob& b, uint32_t v, int n)
{
    // Writes the most significant of the n bytes first, as ISO boxes and JPEG markers require.
    for (int i = n - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put16le(Blob& b, uint32_t v)
{
    putLe(b, v, 2);
}
void put32le(Blob& b, uint32_t v)
{
    putLe(b, v, 4);
}
void put16(Blob& b, uint32_t v)
{
    putBe(b, v, 2);
}
void put32(Blob& b, uint32_t v)
{
    putBe(b, v, 4);
}
void putText(Blob& b, std::string_view t)
{
    for (const char c : t)
        b.push_back(uint8_t(c));
}
void append(Blob& b, const Blob& more)
{
    b.reserve(b.size() + more.size());
    for (const uint8_t v : more)
        b.push_back(v);
}

// Produces interleaved RGB pixels: red rises with x, green rises with y, and blue follows a
// checker of 64-pixel cells.
Blob gradient(uint32_t w, uint32_t h)
{
    Blob px(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 3;
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            // The XOR of cell indices times 40 is cut to its low byte, so the blue bands wrap
            // around instead of saturating.
            p[2] = uint8_t(((x / 64) ^ (y / 64)) * 40);
        }
    return px;
}

Blob jpeg(uint32_t w, uint32_t h)
{
    const zq::Bytes j = zq::jpegEncode(gradient(w, h), w, h, 90);
    return Blob(j.data(), j.data() + j.size());
}

// A linear congruential generator keeps only the top byte of each state, because the low bits of
// such a generator repeat quickly; the same seed always gives the same bytes.
Blob noise(size_t n, uint32_t seed)
{
    Blob b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = uint8_t(seed >> 24);
    }
    return b;
}

// One TIFF directory entry: a tag, a field type (2 ASCII, 3 SHORT, 4 LONG), a count, and either
// the value itself or the offset of the data.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// One little-endian IFD (entries sorted by the caller) and its next-IFD offset.
Blob ifd(const std::vector<Entry>& entries, uint32_t next = 0)
{
    Blob b;
    put16le(b, uint32_t(entries.size()));
    for (const Entry& e : entries) {
        put16le(b, e.tag);
        put16le(b, e.type);
        put32le(b, e.count);
        // A single SHORT sits left-justified in the 4-byte value field with two zero bytes after
        // it, as TIFF requires; any other value is written as 4 bytes, which holds an offset when
        // the data needs more than 4 bytes.
        if (e.type == 3 && e.count == 1) {
            put16le(b, e.value);
            put16le(b, 0);
        } else {
            put32le(b, e.value);
        }
    }
    put32le(b, next);
    return b;
}

// Builds a little-endian TIFF raw: IFD0 describes a 160 x 120 uncompressed RGB strip, and its
// SubIFDs tag points to one IFD for the full JPEG and one for a 6048 x 4024 raw strip of noise.
Blob nefLike(const Blob& full, uint32_t seed)
{
    const uint32_t tw = 160, th = 120;
    const Blob thumb = gradient(tw, th);
    const std::string make = std::string("NIKON CORPORATION") + '\0';
    const std::string model = std::string("NIKON D850") + '\0';
    // Layout: header, IFD0 (12 entries), SubIFD offsets, SubIFD A (JPEG), SubIFD B (raw),
    // make, model, thumbnail strip, full JPEG, raw strip.
    const uint32_t ifd0At = 8, ifd0Size = 2 + 12 * 12 + 4;
    // Every offset is worked out before any writing: IFD0 takes 150 bytes, so the SubIFD offsets
    // sit at 158, SubIFD A at 166, SubIFD B at 208, make at 298, model at 316 and the thumbnail at
    // 327. The full JPEG then starts 57,600 bytes later.
    const uint32_t subsAt = ifd0At + ifd0Size;
    const uint32_t subAAt = subsAt + 8, subASize = 2 + 3 * 12 + 4;
    const uint32_t subBAt = subAAt + subASize, subBSize = 2 + 7 * 12 + 4;
    const uint32_t makeAt = subBAt + subBSize, modelAt = makeAt + uint32_t(make.size());
    const uint32_t thumbAt = modelAt + uint32_t(model.size());
    const uint32_t fullAt = thumbAt + uint32_t(thumb.size());
    const uint32_t rawAt = fullAt + uint32_t(full.size());
    // The raw strip fills the file up to kFileTarget; if the JPEGs already pass that size, it
    // falls back to 1024 bytes.
    const size_t rawSize = kFileTarget > rawAt ? kFileTarget - rawAt : 1024;

    Blob b;
    putText(b, "II*");
    b.push_back(0);
    put32le(b, ifd0At);
    append(b, ifd({{254, 4, 1, 1},
                   {256, 4, 1, tw},
                   {257, 4, 1, th},
                   {259, 3, 1, 1},
                   {262, 3, 1, 2},
                   {271, 2, uint32_t(make.size()), makeAt},
                   {272, 2, uint32_t(model.size()), modelAt},
                   {273, 4, 1, thumbAt},
                   {277, 3, 1, 3},
                   {278, 4, 1, th},
                   {279, 4, 1, uint32_t(thumb.size())},
                   {330, 4, 2, subsAt}}));
    // The two SubIFD offsets that tag 330 points to, in this order.
    put32le(b, subAAt);
    put32le(b, subBAt);
    append(b, ifd({{254, 4, 1, 0}, {513, 4, 1, fullAt}, {514, 4, 1, uint32_t(full.size())}}));
    append(b, ifd({{254, 4, 1, 0},
                   {256, 4, 1, 6048},
                   {257, 4, 1, 4024},
                   {259, 3, 1, 1},
                   {262, 3, 1, 32803},
                   {273, 4, 1, rawAt},
                   {279, 4, 1, uint32_t(rawSize)}}));
    putText(b, make);
    putText(b, model);
    append(b, thumb);
    append(b, full);
    append(b, noise(rawSize, seed));
    return b;
}

// An ISO box is a 4-byte big-endian size that counts its own 8-byte header, then the type, then
// the payload.
Blob box(std::string_view type, const Blob& payload)
{
    Blob b;
    put32(b, uint32_t(8 + payload.size()));
    putText(b, type);
    append(b, payload);
    return b;
}

// A full box puts a 4-byte version-and-flags word in front of the payload.
Blob fullBox(std::string_view type, uint32_t versionFlags, const Blob& payload)
{
    Blob p;
    put32(p, versionFlags);
    append(p, payload);
    return box(type, p);
}

Blob uuid(const uint8_t (&id)[16], const Blob& payload)
{
    Blob p;
    for (const uint8_t v : id)
        p.push_back(v);
    append(p, payload);
    return box("uuid", p);
}

// Builds a CR3-like file: ftyp, then moov holding a metadata uuid box (CMT1 TIFF, THMB) and a
// track, then a preview uuid box holding PRVW, then mdat with the full JPEG followed by raw noise.
Blob cr3(const Blob& thumbJpeg, const Blob& display, const Blob& full, uint32_t seed)
{
    static const uint8_t kMeta[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    static const uint8_t kPreview[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                         0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
    Blob ftyp;
    putText(ftyp, "crx ");
    put32(ftyp, 1);
    putText(ftyp, "crx isom");
    const Blob ftypBox = box("ftyp", ftyp);

    const std::string make = std::string("Canon") + '\0';
    const std::string model = std::string("Canon EOS R5") + '\0';
    Blob cmt1;
    putText(cmt1, "II*");
    cmt1.push_back(0);
    put32le(cmt1, 8);
    // make starts at 62 (8-byte header, 4-entry IFD of 54 bytes) and model at 68, right after the
    // 6 bytes of "Canon" plus its NUL.
    const uint32_t strings = 8 + 2 + 4 * 12 + 4;
    append(cmt1, ifd({{256, 4, 1, 6000},
                      {257, 4, 1, 4000},
                      {271, 2, uint32_t(make.size()), strings},
                      {272, 2, uint32_t(model.size()), strings + uint32_t(make.size())}}));
    putText(cmt1, make);
    putText(cmt1, model);

    Blob thmb;
    put32(thmb, 0);
    put16(thmb, 160);
    put16(thmb, 120);
    put32(thmb, uint32_t(thumbJpeg.size()));
    put32(thmb, 0);
    append(thmb, thumbJpeg);
    Blob metaUuid = box("CMT1", cmt1);
    append(metaUuid, box("THMB", thmb));

    // The track's sample is the first thing in mdat; its offset is fixed once moov's size is known.
    auto track = [&](uint32_t offset) {
        Blob stsz;
        put32(stsz, uint32_t(full.size()));
        put32(stsz, 1);
        Blob stco;
        put32(stco, 1);
        put32(stco, offset);
        Blob stbl = fullBox("stsz", 0, stsz);
        append(stbl, fullBox("stco", 0, stco));
        return box("trak", box("mdia", box("minf", box("stbl", stbl))));
    };
    // moov is built twice; its size does not depend on the offset, which always takes 4 bytes in
    // stco, so moov(0) can be used for measuring.
    auto moov = [&](uint32_t offset) {
        Blob m = uuid(kMeta, metaUuid);
        append(m, track(offset));
        return box("moov", m);
    };
    Blob prvw;
    put32(prvw, 0);
    put16(prvw, 0);
    put16(prvw, 1620);
    put16(prvw, 1080);
    put16(prvw, 1);
    put32(prvw, uint32_t(display.size()));
    append(prvw, display);
    Blob previewUuid(8, 0);
    previewUuid[7] = 1;
    append(previewUuid, box("PRVW", prvw));
    const Blob previewBox = uuid(kPreview, previewUuid);

    const size_t before = ftypBox.size() + moov(0).size() + previewBox.size();
    // The sample comes right after mdat's 8-byte header.
    const uint32_t sampleAt = uint32_t(before + 8);
    // Fills the file to kFileTarget, as in nefLike; the offset has to fit in 32 bits because stco
    // holds 32-bit offsets.
    const size_t rawSize = kFileTarget > sampleAt + full.size() ? kFileTarget - sampleAt - full.size() : 1024;
    Blob mdat = full;
    append(mdat, noise(rawSize, seed));

    Blob out = ftypBox;
    append(out, moov(sampleAt));
    append(out, previewBox);
    append(out, box("mdat", mdat));
    return out;
}

// The full JPEG with an Exif APP1 whose IFD1 holds a 160 x 120 JPEG thumbnail.
Blob jpegWithExifThumbnail(const Blob& full, const Blob& thumb)
{
    const std::string make = std::string("Canon") + '\0';
    Blob tiff;
    putText(tiff, "II*");
    tiff.push_back(0);
    put32le(tiff, 8);
    // IFD0 has one entry, so IFD1 sits at 26, make at 56 and the thumbnail at 62.
    const uint32_t ifd1At = 8 + 2 + 12 + 4, makeAt = ifd1At + 2 + 2 * 12 + 4;
    const uint32_t thumbAt = makeAt + uint32_t(make.size());
    append(tiff, ifd({{271, 2, uint32_t(make.size()), makeAt}}, ifd1At));
    append(tiff, ifd({{513, 4, 1, thumbAt}, {514, 4, 1, uint32_t(thumb.size())}}));
    putText(tiff, make);
    append(tiff, thumb);
    Blob out;
    putBe(out, 0xFFD8FFE1, 4);
    // The APP1 length counts itself, the six-byte Exif header and the TIFF data; put16 keeps only
    // two bytes, so the thumbnail must keep this under 65,536.
    put16(out, uint32_t(2 + 6 + tiff.size()));
    putText(out, std::string_view("Exif\0\0", 6));
    append(out, tiff);
    // Starts at 2 to skip the SOI marker of full, since out already begins with FFD8.
    for (size_t i = 2; i < full.size(); ++i)
        out.push_back(full[i]);
    return out;
}

bool write(const std::string& path, const Blob& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // Reports failure for a short write or a failed close; a partly written file is left in place.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_bench_files <folder> [copies]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // A non-numeric count gives 0, so only the two JPEGs are written.
    const int copies = argc > 2 ? std::atoi(argv[2]) : 1;
    const Blob full = jpeg(6000, 4000);
    const Blob display = jpeg(1620, 1080);
    const Blob thumb = jpeg(160, 120);
    // Later writes are skipped once one fails, and the exit code is then 1.
    bool ok = write(dir + "/photo_6000x4000.jpg", full) &&
              write(dir + "/camera_6000x4000.jpg", jpegWithExifThumbnail(full, thumb));
    for (int i = 0; i < copies && ok; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/raw_%02d.nef", i);
        // Each copy gets its own seed, for example 1 and 100 for copy 0, so copies differ in their
        // noise.
        ok = write(dir + name, nefLike(full, uint32_t(i) + 1));
        std::snprintf(name, sizeof name, "/camera_%02d.cr3", i);
        ok = ok && write(dir + name, cr3(thumb, display, full, uint32_t(i) + 100));
    }
    return ok ? 0 : 1;
}
