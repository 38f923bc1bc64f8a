// Shutter counts from maker notes. The Canon positions were measured per body; a body that is
// not listed, or whose CameraInfo has another length, gives nothing rather than a guess.
#include "imaging/shutter_count.h"

#include <string_view>

#include "imaging/exif.h"
#include "imaging/tiff.h"

namespace zq {

namespace {

// A Canon body's Model string, the byte count its CameraInfo entry must have, and the byte offset
// of the 32-bit counter within that data.
struct CanonModel {
    std::string_view model;
    uint32_t cameraInfoCount;
    uint32_t position;
};

// A body counts only when both its model and its CameraInfo length match a row.
constexpr CanonModel kCanonModels[] = {
    {"Canon EOS R7", 4608, 3219},   {"Canon EOS R10", 4608, 3219}, {"Canon EOS R50", 4608, 3369},
    {"Canon EOS R100", 4608, 2767}, {"Canon EOS RP", 2560, 2400},
};

// The maker note's data range, after the checks both readers share.
std::optional<ByteRange> makerNote(const ByteReader& block)
{
    // IFD0's offset sits at header bytes 4–7; tag 34665, the Exif IFD pointer, must be a single
    // LONG.
    const TiffEntry exif = tiffFindEntry(block, tiffReadU32(block, 4), 34665);
    if (!exif.found || exif.type != kTiffTypeLong || exif.count != 1)
        return std::nullopt;
    const TiffEntry note = tiffFindEntry(block, exif.value, 37500);
    // Tag 37500 is the maker note; with at least 5 bytes its field is an offset, and the whole
    // note must lie inside the block.
    if (!note.found || note.count < 5 || !block.has(note.value, note.count))
        return std::nullopt;
    return ByteRange{note.value, uint64_t(note.value) + note.count};
}

bool openingHolds(ByteView exifBlock)
{
    return exifBlock.size() > 7 && isTiffHeader(exifBlock);
}

} // namespace

std::optional<uint32_t> nikonShutterCount(ByteView exifBlock)
{
    if (!openingHolds(exifBlock))
        return std::nullopt;
    const ByteReader block = tiffReader(exifBlock);
    const auto note = makerNote(block);
    // A Nikon note opens with "Nikon\0" and carries its own TIFF header 10 bytes in; a size above
    // 17 leaves at least 8 header bytes.
    if (!note || note->size() <= 17 || !block.matches(note->begin, std::string_view("Nikon\0", 6)))
        return std::nullopt;
    // Offsets inside the Nikon note count from its own header, hence a new reader over the slice.
    const ByteView innerView = *block.slice(note->begin + 10, note->size() - 10);
    if (innerView.size() <= 7 || !isTiffHeader(innerView))
        return std::nullopt;
    const ByteReader inner = tiffReader(innerView);
    const TiffEntry count = tiffFindEntry(inner, tiffReadU32(inner, 4), 0x00A7);
    if (!count.found || count.type != kTiffTypeLong || count.count != 1)
        return std::nullopt;
    return count.value;
}

std::optional<uint32_t> canonShutterCount(ByteView exifBlock)
{
    if (!openingHolds(exifBlock))
        return std::nullopt;
    const ByteReader block = tiffReader(exifBlock);
    const uint32_t ifd0 = tiffReadU32(block, 4);
    const std::string make = tiffReadAscii(block, ifd0, 271);
    const std::string model = tiffReadAscii(block, ifd0, 272);
    // Make must begin with "Canon", and an empty Model cannot match any row.
    if (make.size() <= 4 || make.compare(0, 5, "Canon") != 0 || model.empty())
        return std::nullopt;
    const auto note = makerNote(block);
    if (!note)
        return std::nullopt;
    // The Canon maker note is read as an IFD at the note's start, with offsets relative to the
    // outer TIFF block.
    const TiffEntry info = tiffFindEntry(block, note->begin, 0x000D);
    if (!info.found || info.type != kTiffTypeUndefined)
        return std::nullopt;
    for (const CanonModel& row : kCanonModels) {
        if (model != row.model || info.count != row.cameraInfoCount)
            continue;
        const auto data = tiffEntryData(block, info, 1);
        if (!data)
            return std::nullopt;
        // tiffReadU32 gives 0 for bytes past the block, so an out-of-range position and a zero
        // counter both yield nothing.
        const uint32_t count = tiffReadU32(block, data->begin + row.position);
        if (count == 0)
            return std::nullopt;
        return count;
    }
    return std::nullopt;
}

std::optional<uint32_t> shutterCountFromExif(ByteView file)
{
    return shutterCountOfExif(findExif(file));
}

std::optional<uint32_t> shutterCountOfExif(ByteView block)
{
    if (block.empty())
        return std::nullopt;
    // Canon is tried only when the Nikon reading finds nothing.
    if (const auto nikon = nikonShutterCount(block))
        return nikon;
    return canonShutterCount(block);
}

} // namespace zq
