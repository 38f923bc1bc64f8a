// Maker note fixtures.
#include "support/maker_notes.h"

namespace zqtest {

Blob nikonMakerNote(const NikonNote& note)
{
    // The inner TIFF has its own header, so its offsets are relative to its own start, not the
    // enclosing file.
    TiffBuilder inner(note.endian);
    const int ifd = inner.ifd();
    inner.undefined(ifd, 0x0001, Blob{'0', '2', '1', '0'});
    if (note.serial)
        inner.ascii(ifd, 0x001D, *note.serial);
    if (note.shutterCount)
        inner.longs(ifd, 0x00A7, {*note.shutterCount});
    ByteWriter w;
    // "Nikon\0", the four version bytes, then the inner TIFF.
    w.text(std::string_view("Nikon\0", 6)).u8(2).u8(0x10).u8(0).u8(0).bytes(inner.build());
    return w.take();
}

void addCanonMakerNote(TiffBuilder& tiff, int exifIfd, const CanonNote& note)
{
    const int ifd = tiff.ifd();
    // Tag 0x0001 is always written, as six zero SHORTs; the serial and CameraInfo tags only when
    // set.
    tiff.shorts(ifd, 0x0001, {0, 0, 0, 0, 0, 0});
    if (note.serial)
        tiff.longs(ifd, 0x000C, {*note.serial});
    if (note.cameraInfo)
        tiff.undefined(ifd, 0x000D, *note.cameraInfo);
    tiff.makerNoteIfd(exifIfd, ifd);
}

Blob canonCameraInfo(size_t size, size_t position, uint32_t count, zq::Endian endian)
{
    // Every byte except the count is 0x5A filler; position + 4 must not exceed size. For size 16,
    // position 4 and count 1 in big-endian, bytes 4 to 7 become 00 00 00 01.
    Blob info(size, 0x5A);
    ByteWriter w(endian);
    w.u32(count);
    std::copy(w.out().begin(), w.out().end(), info.begin() + static_cast<long>(position));
    return info;
}

} // namespace zqtest
