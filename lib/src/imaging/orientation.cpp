// EXIF orientation: read from IFD0 (CR3: its CMT1 block) and applied to decoded RGB by one
// index mapping per orientation; a HEIF's shown size from its primary item's turns. Pure functions; any thread.
#include "imaging/orientation.h"

#include <optional>
#include <vector>

#include "imaging/cr3.h"
#include "imaging/exif.h"
#include "imaging/heif.h"
#include "imaging/isobmff.h"
#include "imaging/tiff.h"

namespace zq {

namespace {

// The Orientation tag number, read from IFD0.
constexpr uint16_t kTagOrientation = 0x0112;

uint8_t orientationOfTiff(ByteView tiff)
{
    if (!isTiffHeader(tiff))
        return 1;
    const ByteReader block = tiffReader(tiff);
    // IFD0 is found at the offset stored in the TIFF header's bytes 4..7; a missing tag or a value
    // outside 1..8 gives 1.
    const std::optional<uint32_t> value = tiffReadNumber(block, tiffReadU32(block, 4), kTagOrientation);
    return value && *value >= 1 && *value <= 8 ? uint8_t(*value) : 1;
}

bool isIsoBmff(ByteView file)
{
    // At least 12 bytes are required before the ftyp check is made.
    return file.size() >= 12 && isoBmffIsFtyp(ByteReader(file));
}

// A CR3 keeps its orientation in its CMT1 block, not in an EXIF item.
uint8_t orientationOfCr3(ByteView file)
{
    const Cr3MetadataBlocks blocks = cr3FindMetadataBoxes(file);
    // A CR3 without a CMT1 block counts as upright.
    return blocks.cmt1.empty() ? 1 : orientationOfTiff(blocks.cmt1);
}

// None when the file is no HEIF with a primary item.
std::optional<ImageSize> heifShownSize(ImageSize stored, ByteView file)
{
    if (!isIsoBmff(file))
        return std::nullopt;
    const std::optional<HeifItem> primary = heifPrimaryItem(file);
    if (!primary)
        return std::nullopt;
    // Only an odd number of quarter turns trades the sides: 6000x4000 turned once or three times
    // shows as 4000x6000, while two turns keep 6000x4000.
    if (primary->quarterTurns % 2 != 0)
        std::swap(stored.width, stored.height);
    return stored;
}

} // namespace

uint8_t exifOrientation(ByteView file)
{
    // Every ISO-BMFF file takes the CMT1 route, so a HEIF without that block yields 1.
    return isIsoBmff(file) ? orientationOfCr3(file) : orientationOfTiff(findExif(file));
}

uint8_t exifOrientation(ByteView file, ByteView exifBlock)
{
    // For ISO-BMFF files the given exifBlock is ignored and CMT1 is read instead.
    return isIsoBmff(file) ? orientationOfCr3(file) : orientationOfTiff(exifBlock);
}

bool orientationSwapsSides(uint8_t orientation)
{
    return orientation >= 5 && orientation <= 8;
}

ImageSize orientedSize(ImageSize stored, uint8_t orientation)
{
    if (orientationSwapsSides(orientation))
        std::swap(stored.width, stored.height);
    return stored;
}

ImageSize shownSize(ImageSize stored, ByteView file)
{
    // A HEIF's own item turns win over any EXIF orientation.
    if (const std::optional<ImageSize> heif = heifShownSize(stored, file))
        return *heif;
    return orientedSize(stored, exifOrientation(file));
}

ImageSize shownSize(ImageSize stored, ByteView file, uint8_t orientation)
{
    if (const std::optional<ImageSize> heif = heifShownSize(stored, file))
        return *heif;
    return orientedSize(stored, orientation);
}

RgbImage orientImage(const RgbImage& image, uint8_t orientation)
{
    const uint64_t w = image.width, h = image.height;
    // The sides are held in 64 bits so w * h * 3 cannot wrap; a pixel buffer of any other length
    // is returned unturned.
    if (orientation <= 1 || orientation > 8 || !image.decoded || image.pixels.size() != w * h * 3)
        return image;
    const bool swap = orientationSwapsSides(orientation);
    const uint64_t ow = swap ? h : w, oh = swap ? w : h;
    // The output holds the same number of bytes, since a turn only trades width and height.
    std::vector<uint8_t> out(size_t(w * h * 3));
    const uint8_t* in = image.pixels.data();
    for (uint64_t oy = 0; oy < oh; ++oy) {
        for (uint64_t ox = 0; ox < ow; ++ox) {
            // Each case maps an output pixel back to the source pixel it comes from. For 6 on a
            // 4x3 image the output is 3x4, and output (0, 0) reads source (0, 2), the bottom-left
            // pixel, which is a clockwise quarter turn.
            uint64_t ix = ox, iy = oy;
            switch (orientation) {
            case 2:
                ix = w - 1 - ox;
                break;
            case 3:
                ix = w - 1 - ox;
                iy = h - 1 - oy;
                break;
            case 4:
                iy = h - 1 - oy;
                break;
            case 5:
                ix = oy;
                iy = ox;
                break;
            case 6:
                ix = oy;
                iy = h - 1 - ox;
                break;
            case 7:
                ix = w - 1 - oy;
                iy = h - 1 - ox;
                break;
            case 8:
                ix = w - 1 - oy;
                iy = ox;
                break;
            default:
                break;
            }
            const uint8_t* p = in + (iy * w + ix) * 3;
            uint8_t* q = out.data() + (oy * ow + ox) * 3;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    // The damaged flag is carried over to the turned image.
    return {Bytes(std::move(out)), uint32_t(ow), uint32_t(oh), true, image.damaged};
}

} // namespace zq
