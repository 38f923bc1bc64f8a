// Preview making: the embedded roads first, then libheif for ISO-BMFF files, and TurboJPEG with
// DCT scaling plus area averaging for JPEG downscales. Pure functions; any thread.
#include "imaging/make_preview.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/codec.h"
#include "imaging/cr3_hevc.h"
#include "imaging/heif_writer.h"
#include "imaging/jpeg_shrink.h"
#include "imaging/orientation.h"
#include "imaging/preview.h"
#include "imaging/resample.h"

namespace zq {

namespace {

// How many times the fitted target size the JPEG decoder must still deliver before the filter
// takes over. With a fit 500 wide the decoder is asked for at least 2000 columns, capped at the
// source's width.
constexpr uint32_t kDecodeMargin = 4;

// Thumbnail and Display each have their own decode mode; every other policy, Full included,
// decodes the primary picture.
DecodeMode modeFor(PreviewPolicy policy)
{
    switch (policy) {
    case PreviewPolicy::Thumbnail:
        return DecodeMode::Smallest;
    case PreviewPolicy::Display:
        return DecodeMode::LargestPreview;
    default:
        return DecodeMode::Primary;
    }
}

// A CR3's full-size HEVC picture, stored as a grid of separately coded tiles.
PreviewImage gridPreview(ByteView file, int quality)
{
    // Grids whose total pixel count passes kMaxDecodePixels are refused before the canvas is
    // allocated; the product is taken in 64 bits so two large sides cannot wrap.
    const HevcGrid grid = heifGridLayout(file);
    if (!grid.found || uint64_t(grid.width) * grid.height > kMaxDecodePixels)
        return {};
    // Each tile is wrapped at the picture size its hvcC declares; when none is found the whole
    // grid's size stands in for it.
    const ImageSize coded = hvcCPictureSize(grid.hvcC);
    const uint32_t tileWidth = coded.found ? coded.width : grid.width;
    const uint32_t tileHeight = coded.found ? coded.height : grid.height;

    const uint64_t canvasRow = uint64_t(grid.width) * 3;
    // Packed RGB, three bytes a pixel, zero-filled so any area no tile covers stays black.
    std::vector<uint8_t> canvas(size_t(canvasRow * grid.height), 0);
    uint32_t decodedWidth = 0, decodedHeight = 0;
    for (size_t i = 0; i < grid.tiles.size(); ++i) {
        const Bytes wrapped = wrapHevcAsHeif(grid.hvcC, grid.tiles[i], tileWidth, tileHeight);
        if (wrapped.empty())
            return {};
        const RgbImage tile = decodeIsoBmff(wrapped.span(), DecodeMode::Smallest);
        if (!tile.decoded)
            return {};
        // The first tile's decoded size sets the step for placing all the others, so a tile of any
        // other size fails the whole preview rather than landing at a wrong offset.
        if (i == 0) {
            decodedWidth = tile.width;
            decodedHeight = tile.height;
        } else if (tile.width != decodedWidth || tile.height != decodedHeight) {
            return {};
        }
        // Tiles are placed row-major: tile i sits in column i % columns and row i / columns. With
        // three columns and 512x512 tiles, tile 4 lands at x 512, y 512.
        const uint64_t x = uint64_t(decodedWidth) * (i % grid.columns);
        const uint64_t y = uint64_t(decodedHeight) * (i / grid.columns);
        // A tile that starts beyond the grid's extent is skipped, not treated as an error.
        if (x >= grid.width || y >= grid.height)
            continue;
        // Tiles on the right and bottom edges are clipped to what remains of the canvas.
        const uint64_t rows = std::min<uint64_t>(grid.height - y, tile.height);
        const uint64_t columns = std::min<uint64_t>(grid.width - x, tile.width);
        for (uint64_t r = 0; r < rows; ++r) {
            const uint8_t* from = tile.pixels.data() + r * tile.width * 3;
            std::copy_n(from, columns * 3, canvas.data() + (y + r) * canvasRow + x * 3);
        }
    }
    // The canvas is encoded at the grid's declared size, not at the sum of the tiles' sizes.
    const RgbImage image{Bytes(std::move(canvas)), grid.width, grid.height, true};
    return encodePreview(image, quality, PreviewOrigin::Decoded);
}

} // namespace

PreviewImage encodePreview(const RgbImage& image, int quality, PreviewOrigin origin)
{
    Bytes jpeg = jpegEncode(image.pixels.span(), image.width, image.height, quality);
    if (jpeg.empty())
        return {};
    return {std::move(jpeg), image.width, image.height, origin, true, image.damaged};
}

PreviewImage makePreview(ByteView file, PreviewPolicy policy, int quality)
{
    const EmbeddedPreview embedded = findEmbeddedPreview(file, policy);
    // An embedded JPEG is returned byte for byte, so `quality` has no effect on it; only an RGB
    // strip is encoded.
    if (embedded.found && !embedded.isRgb)
        return {Bytes(embedded.bytes), embedded.width, embedded.height, PreviewOrigin::EmbeddedJpeg, true};
    if (embedded.found) {
        Bytes jpeg = jpegEncode(embedded.bytes, embedded.width, embedded.height, quality);
        if (jpeg.empty())
            return {};
        return {std::move(jpeg), embedded.width, embedded.height, PreviewOrigin::EmbeddedRgb, true};
    }
    // The decode runs only when no embedded candidate suits the policy.
    return decodePreview(file, policy, quality);
}

PreviewImage decodePreview(ByteView file, PreviewPolicy policy, int quality)
{
    const ByteReader r(file);
    // Only files with "ftyp" at offset 4 and a HEIF decoder available go on; JPEGs and TIFF-based
    // raws get an empty result here.
    if (file.size() <= 7 || !r.matches(4, "ftyp") || !hasHeifDecoder())
        return {};
    // The brand "crx" at offset 8 marks a CR3: Full goes to the tile grid, Thumbnail asks
    // cr3HevcPreview for index 0 and Display for index 1.
    if (file.size() >= 12 && r.matches(8, "crx")) {
        if (policy == PreviewPolicy::Full)
            return gridPreview(file, quality);
        const HevcImage picture = cr3HevcPreview(file, policy == PreviewPolicy::Thumbnail ? 0 : 1);
        if (!picture.found)
            return {};
        // The bare HEVC stream is wrapped as HEIF so that decodeIsoBmff can read it like any other
        // HEIF.
        const Bytes wrapped = wrapHevcAsHeif(picture.hvcC, picture.data, picture.width, picture.height);
        if (wrapped.empty())
            return {};
        const RgbImage image = decodeIsoBmff(wrapped.span(), DecodeMode::Smallest);
        if (!image.decoded)
            return {};
        return encodePreview(image, quality, PreviewOrigin::Decoded);
    }
    const RgbImage image = decodeIsoBmff(file, modeFor(policy));
    if (!image.decoded)
        return {};
    return encodePreview(image, quality, PreviewOrigin::Decoded);
}

RgbImage jpegDecodeFitted(ByteView jpeg, uint32_t maxLongEdge, uint8_t orientation)
{
    // Requires the JPEG start marker FF D8, a non-zero target and an input no longer than the
    // largest signed 32-bit value.
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || maxLongEdge == 0 || jpeg.size() > 2147483647u)
        return {};
    const ImageSize size = jpegHeaderSize(jpeg);
    if (!size.found)
        return {};
    const ImageSize fit = fitLongEdge(size.width, size.height, maxLongEdge);
    // The decoder may shrink by a DCT factor, but a truncated transform is no low-pass: fine
    // detail comes out as a block-periodic pattern that the filter cannot remove once it is near
    // the target's grid. At four times the target size and more the filter takes it all, so the
    // decoder stays at least that large (a full-size decode when no factor leaves that much).
    const uint32_t atLeastWidth = std::min(size.width, fit.width * kDecodeMargin);
    const uint32_t atLeastHeight = std::min(size.height, fit.height * kDecodeMargin);
    const bool shrinking = fit.width < size.width || fit.height < size.height;
    // (n * 7 + 7) / 8 is a side at 7/8 scale, the largest DCT reduction, rounded up. A 4000-wide
    // source fitted to 1000 needs 4000 columns, but 7/8 leaves only 3500, so only a full-size
    // decode would do and the streaming shrinker is tried first.
    const bool noDctFactorLeavesEnough =
        (uint64_t{size.width} * 7 + 7) / 8 < atLeastWidth || (uint64_t{size.height} * 7 + 7) / 8 < atLeastHeight;
    if (shrinking && noDctFactorLeavesEnough) {
        // At full size, streaming the planes through the filter spares the whole-picture buffer
        // and the colour work on every source pixel; files it does not take go the general road.
        RgbImage shrunk = jpegDecodeShrunk(jpeg, fit.width, fit.height);
        if (shrunk.decoded)
            return orientImage(shrunk, orientation);
    }
    // Reached when nothing shrinks, when a DCT factor leaves enough, or when jpegDecodeShrunk
    // declines the file. The long edge is the same before and after turning, so shrinking first
    // gives the same size while the turn handles fewer pixels.
    RgbImage image = jpegDecode(jpeg, atLeastWidth, atLeastHeight);
    if (!image.decoded)
        return {};
    return orientImage(shrinkToFit(std::move(image), maxLongEdge), orientation);
}

PreviewImage jpegDownscale(ByteView jpeg, uint32_t maxLongEdge, int quality, uint8_t orientation)
{
    const RgbImage image = jpegDecodeFitted(jpeg, maxLongEdge, orientation);
    if (!image.decoded)
        return {};
    return encodePreview(image, quality, PreviewOrigin::Decoded);
}

PreviewImage uprightPreview(PreviewImage preview, uint32_t maxLongEdge, int quality, uint8_t orientation)
{
    if (!preview.present)
        return preview;
    // Only 2..8 call for a turn or mirror; 1 and unknown values count as upright.
    const bool turned = orientation > 1 && orientation <= 8;
    // An upright preview that is already small enough is returned untouched, embedded bytes and
    // origin included.
    if (!turned && std::max(preview.width, preview.height) <= maxLongEdge)
        return preview;
    PreviewImage made = jpegDownscale(preview.jpeg.span(), maxLongEdge, quality, turned ? orientation : 1);
    // A re-encoded embedded JPEG is reported as Decoded; every other origin is kept.
    if (made.present)
        made.origin = preview.origin == PreviewOrigin::EmbeddedJpeg ? PreviewOrigin::Decoded : preview.origin;
    return made;
}

Bytes boxResample(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight)
{
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0 ||
        source.size() < uint64_t(sourceWidth) * sourceHeight * 3)
        return {};
    // Source pixels per target pixel on each axis, often fractional; their product is the area
    // each output pixel averages over.
    const double sy = double(sourceHeight) / double(targetHeight);
    const double sx = double(sourceWidth) / double(targetWidth);
    const double area = sy * sx;
    const size_t sourceRow = size_t(sourceWidth) * 3;
    // One source row's width of channel sums, weighted by how much of each source row falls inside
    // the current target row.
    std::vector<double> acc(sourceRow);
    std::vector<uint8_t> out(size_t(targetWidth) * targetHeight * 3, 0);

    for (uint32_t i = 0; i < targetHeight; ++i) {
        const double y0 = i * sy, y1 = (i + 1) * sy;
        std::fill(acc.begin(), acc.end(), 0.0);
        // Starts at the source row holding y0 and takes every row that overlaps [y0, y1).
        for (uint64_t k = uint64_t(y0); double(k) < y1 && k < sourceHeight; ++k) {
            // Overlap of source row k with [y0, y1): with sy 2.5 and target row 1 covering [2.5,
            // 5), rows 2, 3 and 4 get weights 0.5, 1 and 1.
            const double w = std::min(y1, double(k + 1)) - std::max(y0, double(k));
            const uint8_t* row = source.data() + k * sourceRow;
            for (size_t s = 0; s < sourceRow; ++s)
                acc[s] += w * row[s];
        }
        uint8_t* target = out.data() + size_t(i) * targetWidth * 3;
        for (uint32_t j = 0; j < targetWidth; ++j) {
            const double x0 = j * sx, x1 = (j + 1) * sx;
            // If rounding puts x0 at or past the width, the pixel is left black rather than read
            // out of bounds.
            uint64_t k = uint64_t(x0);
            if (k >= sourceWidth)
                continue; // stays 0, 0, 0
            double sum[3] = {0, 0, 0};
            for (; double(k) < x1 && k < sourceWidth; ++k) {
                const double w = std::min(x1, double(k + 1)) - std::max(x0, double(k));
                for (int c = 0; c < 3; ++c)
                    sum[c] += w * acc[k * 3 + c];
            }
            for (int c = 0; c < 3; ++c)
                target[j * 3 + c] = uint8_t(std::clamp(sum[c] / area + 0.5, 0.0, 255.0));
        }
    }
    return Bytes(std::move(out));
}

} // namespace zq
