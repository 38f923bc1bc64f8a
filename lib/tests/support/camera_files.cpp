// Camera file fixtures built from the TIFF, JPEG and maker note builders.
#include "support/camera_files.h"

#include "support/jpeg_builder.h"

namespace zqtest {

int addExif(TiffBuilder& t, int ifd0, const ExifSpec& s)
{
    // Make, model and orientation go into IFD0 even when no Exif IFD is asked for, so a spec with
    // exifIfd false still carries the camera's identity.
    if (!s.make.empty())
        t.ascii(ifd0, 271, s.make);
    if (!s.model.empty())
        t.ascii(ifd0, 272, s.model);
    if (s.orientation)
        t.shorts(ifd0, 274, {*s.orientation});
    // -1 tells callers there is no Exif IFD to add further tags to.
    if (!s.exifIfd)
        return -1;
    const int exif = t.ifd();
    // Tag 34665 links IFD0 to the new Exif IFD, which is where capture time, serial, pixel size
    // and the maker notes below go.
    t.pointer(ifd0, 34665, exif);
    if (s.dateTimeOriginal)
        t.ascii(exif, 0x9003, *s.dateTimeOriginal);
    if (s.offsetTimeOriginal)
        t.ascii(exif, 0x9011, *s.offsetTimeOriginal);
    if (s.subSecTimeOriginal)
        t.ascii(exif, 0x9291, *s.subSecTimeOriginal);
    if (s.bodySerial)
        t.ascii(exif, 0xA431, *s.bodySerial);
    if (s.pixelX)
        t.longs(exif, 40962, {*s.pixelX});
    if (s.pixelY)
        t.shorts(exif, 40963, {static_cast<uint16_t>(*s.pixelY)});
    // The Nikon note goes in as one UNDEFINED MakerNote (37500) value, while the Canon note is
    // handed the builder and the Exif IFD to add itself.
    if (s.nikon)
        t.undefined(exif, 37500, nikonMakerNote(*s.nikon));
    if (s.canon)
        addCanonMakerNote(t, exif, *s.canon);
    return exif;
}

Blob buildExifTiff(const ExifSpec& s)
{
    TiffBuilder t(s.endian);
    const int ifd0 = t.ifd();
    addExif(t, ifd0, s);
    if (!s.thumbnail.empty()) {
        const int ifd1 = t.ifd();
        // IFD1 is chained as the next IFD after IFD0, as EXIF places the thumbnail; compression 6
        // marks it as a JPEG.
        t.next(ifd0, ifd1);
        t.shorts(ifd1, 259, {6});
        const int blob = t.blob(s.thumbnail);
        // Offset and length name the blob handle rather than a number, so they follow wherever the
        // builder puts the thumbnail bytes.
        t.blobOffset(ifd1, 513, blob);
        t.blobLength(ifd1, 514, blob);
    }
    return t.build();
}

Blob buildCameraJpeg(const ExifSpec& exif, const Blob& primary, const std::vector<Blob>& mpfImages)
{
    const Blob tiff = buildExifTiff(exif);
    if (mpfImages.empty())
        return jpegInsertAfterSoi(primary, {exifSegment(tiff)});
    return jpegWithMpf(primary, mpfImages, exif.endian, tiff);
}

Blob buildTiffRaw(const RawSpec& s)
{
    TiffBuilder t(s.exif.endian);
    const int ifd0 = t.ifd();
    // NewSubfileType 1 marks IFD0 as a reduced-resolution image, with the full raw in a SubIFD.
    t.longs(ifd0, 254, {1});
    addExif(t, ifd0, s.exif);
    if (s.rgbThumbWidth > 0) {
        Blob px(size_t(s.rgbThumbWidth) * s.rgbThumbHeight * 3);
        // Fills with i*7 wrapped to a byte: 0, 7, 14, ... 252, then 3 at i = 37 (259 mod 256).
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t(i * 7);
        const int strip = t.blob(px);
        t.longs(ifd0, 256, {uint32_t(s.rgbThumbWidth)});
        t.longs(ifd0, 257, {uint32_t(s.rgbThumbHeight)});
        t.shorts(ifd0, 258, {8, 8, 8});
        t.shorts(ifd0, 259, {1});
        t.shorts(ifd0, 262, {2});
        t.blobOffset(ifd0, 273, strip);
        t.shorts(ifd0, 277, {3});
        // RowsPerStrip equals the height, so the whole thumbnail is one strip.
        t.longs(ifd0, 278, {uint32_t(s.rgbThumbHeight)});
        t.blobLength(ifd0, 279, strip);
    }
    if (!s.ifd0Jpeg.empty()) {
        const int blob = t.blob(s.ifd0Jpeg);
        t.blobOffset(ifd0, 513, blob);
        t.blobLength(ifd0, 514, blob);
    }
    // SubIFDs are listed in creation order: SubIFD JPEGs, then strip JPEGs, then the raw, so the
    // raw is always last.
    std::vector<int> subs;
    for (const Blob& jpeg : s.subIfdJpegs) {
        const int sub = t.ifd();
        t.longs(sub, 254, {1});
        t.shorts(sub, 259, {6});
        const int blob = t.blob(jpeg);
        t.blobOffset(sub, 513, blob);
        t.blobLength(sub, 514, blob);
        subs.push_back(sub);
    }
    for (const Blob& jpeg : s.stripJpegs) {
        const int sub = t.ifd();
        t.shorts(sub, 259, {7});
        t.shorts(sub, 262, {6});
        const int blob = t.blob(jpeg);
        t.blobOffset(sub, 273, blob);
        t.blobLength(sub, 279, blob);
        subs.push_back(sub);
    }
    if (s.rawBytes > 0) {
        const int sub = t.ifd();
        Blob raw(s.rawBytes);
        // An LCG keeps the raw bytes identical on every run; taking the high byte avoids the short
        // cycles of its low bits.
        uint32_t x = 12345;
        for (auto& b : raw) {
            x = x * 1103515245 + 12345;
            b = uint8_t(x >> 24);
        }
        const int blob = t.blob(std::move(raw));
        t.longs(sub, 254, {0});
        // The declared 6000 x 4000 size is fixed and does not follow rawBytes.
        t.longs(sub, 256, {6000});
        t.longs(sub, 257, {4000});
        t.shorts(sub, 259, {1});
        t.shorts(sub, 262, {32803});
        t.blobOffset(sub, 273, blob);
        t.shorts(sub, 277, {1});
        t.blobLength(sub, 279, blob);
        subs.push_back(sub);
    }
    if (!subs.empty())
        t.subIfds(ifd0, subs);
    return t.build();
}

} // namespace zqtest
