// EXIF identity reading. The maker notes are vendor data inside the file: every offset in them
// is bounded by the block before it is read.
#include "imaging/exif.h"

#include "imaging/cr3.h"
#include "imaging/heif.h"
#include "imaging/isobmff.h"
#include "imaging/jpeg.h"
#include "imaging/tiff.h"

namespace zq {

namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr uint16_t kTagSubSecTimeOriginal = 0x9291;
constexpr uint16_t kTagBodySerial = 0xA431;
// These two tags are numbered within the maker note IFDs, not the main IFDs.
constexpr uint16_t kTagNikonSerial = 0x001D;
constexpr uint16_t kTagCanonSerial = 0x000C;

} // namespace

// Tries a bare TIFF file first, then an ftyp file's Exif item, then a JPEG's Exif segment; an ftyp
// file without an Exif item gives an empty view rather than falling through to the JPEG check.
ByteView findExif(ByteView file)
{
    const ByteReader r(file);
    if (file.size() >= 8 && isTiffHeader(file))
        return file;
    if (file.size() >= 8 && isoBmffIsFtyp(r))
        return heifExifItem(file);
    if (file.size() < 4 || !isJpeg(r))
        return {};
    const ByteRange range = jpegExifRange(file);
    if (range.empty())
        return {};
    return file.subspan(static_cast<size_t>(range.begin), static_cast<size_t>(range.size()));
}

bool hasExif(ByteView file)
{
    return !findExif(file).empty();
}

// Every field is overwritten, serial included, so a serial set earlier is lost when the Exif IFD
// has none.
void exifReadCaptureFields(const ByteReader& block, uint64_t exifIfd, ExifIdentity& identity)
{
    identity.captureTime = tiffReadAscii(block, exifIfd, kTagDateTimeOriginal);
    identity.captureTimeFraction = tiffReadAscii(block, exifIfd, kTagSubSecTimeOriginal);
    identity.captureTimeOffset = tiffReadAscii(block, exifIfd, kTagOffsetTimeOriginal);
    identity.serial = tiffReadAscii(block, exifIfd, kTagBodySerial);
}

std::string canonBodySerial(const ByteReader& block, uint64_t makerNoteIfd)
{
    const TiffEntry e = tiffFindEntry(block, makerNoteIfd, kTagCanonSerial);
    // Only a single LONG is taken, written in decimal: a value of 123456 gives "123456".
    if (!e.found || e.type != kTiffTypeLong || e.count != 1)
        return {};
    return std::to_string(e.value);
}

ExifIdentity readExifIdentity(ByteView file)
{
    const ByteView exif = findExif(file);
    // With no TIFF block the CMT1 metadata of a CR3 is tried; a file with neither gives a default
    // ExifIdentity.
    if (!isTiffHeader(exif)) {
        const Cr3MetadataBlocks blocks = cr3FindMetadataBoxes(file);
        if (!blocks.cmt1.empty())
            return readCr3Identity(blocks);
        return {};
    }
    const ByteReader block = tiffReader(exif);
    // The IFD0 offset sits at byte 4 of the TIFF header; tiffReader reads it in the block's own
    // byte order.
    const uint32_t ifd0 = tiffReadU32(block, 4);
    ExifIdentity id;
    // found means a TIFF header was read, even when none of the tags below is present.
    id.found = true;
    id.make = tiffReadAscii(block, ifd0, kTagMake);
    id.model = tiffReadAscii(block, ifd0, kTagModel);

    const TiffEntry exifIfd = tiffFindEntry(block, ifd0, kTagExifIfd);
    if (!exifIfd.found)
        return id;
    exifReadCaptureFields(block, exifIfd.value, id);
    // A body serial from the Exif IFD wins; maker notes are read only when it is empty.
    if (!id.serial.empty())
        return id;

    const TiffEntry note = tiffFindEntry(block, exifIfd.value, kTagMakerNote);
    // The maker note's value is its offset in the block and count its byte length; the note must
    // lie wholly inside the block.
    if (!note.found || note.count < 5 || !block.has(note.value, note.count))
        return id;
    // Nikon: "Nikon\0", a version, then a TIFF header of its own at +10.
    if (note.count > 17 && block.matches(note.value, std::string_view("Nikon\0", 6))) {
        // The has check above covers [value, value + count), so this slice exists; a count over 17
        // leaves room for an 8-byte TIFF header after the 10-byte prefix.
        const ByteView inner = *block.slice(uint64_t(note.value) + 10, note.count - 10);
        if (isTiffHeader(inner)) {
            const ByteReader nikon = tiffReader(inner);
            // Nikon's IFD offsets count from its own header, hence a second reader over inner.
            id.serial = tiffReadAscii(nikon, tiffReadU32(nikon, 4), kTagNikonSerial);
        }
    }
    // Canon: a bare IFD whose offsets count from the main TIFF header.
    if (id.serial.empty() && id.make.size() > 4 && id.make.view().substr(0, 5) == "Canon")
        id.serial = canonBodySerial(block, note.value);
    return id;
}

} // namespace zq
