// Streaming shrink of a JPEG through libjpeg's raw-data interface: the decoder writes each
// plane's rows straight into a ring just deep enough for the filter down, so the full-size
// picture never exists and what is filtered is still in cache. Resampling the planes before the
// colour conversion skips the decoder's chroma upsampling and colour conversion over every source
// pixel; chroma is filtered from its own subsampled grid, which is sited at the centre of the luma
// pixels it covers, as the resampler's grids are. libjpeg reports errors by longjmp, so every
// object that lives across a libjpeg call is held in Session, whose destructor runs normally.
#include "imaging/jpeg_shrink.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "imaging/codec.h"
#include "imaging/resample.h"
#include "imaging/scratch.h"

namespace zq {

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

[[noreturn]] void trapError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

// A damaged stream still gives its picture with warnings, as the general road's decoder does;
// nothing is printed.
void quiet(j_common_ptr) {}

// One plane on its way down: a ring of its latest source rows, deep enough for the filter's
// taps plus the rows of one read, and a ring of its output rows not yet turned into RGB.
struct Plane {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowsPerRead = 0;
    uint32_t ringRows = 0;
    size_t ringStride = 0;
    uint32_t received = 0; // source rows the decoder has written
    uint32_t made = 0;     // output rows filtered
    std::shared_ptr<const ResampleTaps> down;
    std::shared_ptr<const ResampleTaps> across;
    std::vector<uint8_t> ring;
    std::vector<uint8_t> line; // one row filtered down, with room for the across pass to read past it
    std::vector<uint8_t> out;
    std::vector<JSAMPROW> readRows;
    std::vector<const uint8_t*> window;

    uint8_t* slot(uint32_t row) { return ring.data() + size_t(row % ringRows) * ringStride; }
    uint8_t* outRow(uint32_t row, uint32_t targetWidth) { return out.data() + size_t(row % outRows) * targetWidth; }
    uint32_t outRows = 0;
};

struct Session {
    jpeg_decompress_struct info{};
    ErrorTrap trap;
    bool created = false;
    std::array<Plane, 3> planes;
    std::array<JSAMPARRAY, 3> readArrays{};
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> colours; // one converted row, a plane per colour
    uint32_t converted = 0;

    ~Session()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        BufferPool& scratch = imagingScratch();
        for (Plane& p : planes) {
            scratch.give(std::move(p.ring));
            scratch.give(std::move(p.line));
            scratch.give(std::move(p.out));
        }
        scratch.give(std::move(colours));
        scratch.give(std::move(rgb));
    }
};

constexpr uint64_t kMaxStreamBytes = 0x7FFFFFFF;

// The file's layout is one this road takes: one scan of Y, Cb and Cr, luma sampled one or two
// times the chroma each way.
bool fits(const jpeg_decompress_struct& info)
{
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr || info.progressive_mode ||
        info.comps_in_scan != 3)
        return false;
    const jpeg_component_info* c = info.comp_info;
    const auto oneOrTwo = [](int f) { return f == 1 || f == 2; };
    return oneOrTwo(c[0].h_samp_factor) && oneOrTwo(c[0].v_samp_factor) && c[1].h_samp_factor == 1 &&
           c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

void setUpPlane(Plane& p, const jpeg_decompress_struct& info, const jpeg_component_info& c, uint32_t targetWidth,
                uint32_t targetHeight)
{
    p.width = c.downsampled_width;
    p.height = c.downsampled_height;
    p.rowsPerRead = uint32_t(c.v_samp_factor) * DCTSIZE;
    // A plane's samples lie on the picture's own grid, a half or whole luma pixel each: with an
    // odd side its last sample reaches past the picture, so the scale comes from the picture.
    const double across = double(info.image_width) * c.h_samp_factor / info.max_h_samp_factor / targetWidth;
    const double down = double(info.image_height) * c.v_samp_factor / info.max_v_samp_factor / targetHeight;
    p.down = keptResampleTaps(p.height, targetHeight, down);
    p.across = keptResampleTaps(p.width, targetWidth, across);
    p.ringRows = p.down->taps + p.rowsPerRead;
    p.ringStride = (size_t(c.width_in_blocks) * DCTSIZE + 63) / 64 * 64;
    // Taken from the thread's reused buffers. The ring and the line are cleared: the filters read
    // past a row's samples, where a smaller photo after a bigger one would find the older bytes.
    BufferPool& scratch = imagingScratch();
    p.ring = scratch.take(p.ringStride * p.ringRows);
    p.ring.assign(p.ringStride * p.ringRows, 0);
    p.line = scratch.take(size_t(p.width) + p.across->stride);
    p.line.assign(size_t(p.width) + p.across->stride, 0);
    p.readRows.resize(p.rowsPerRead);
    p.window.resize(p.down->taps);
}

// Filters every output row whose source rows have all arrived; false when one would land on an
// output row not yet converted (the ring was sized too small).
bool filterArrived(Plane& p, uint32_t targetWidth, uint32_t targetHeight, uint32_t converted)
{
    const uint32_t have = std::min(p.received, p.height);
    const ResampleTaps& down = *p.down;
    while (p.made < targetHeight && down.first[p.made] + down.taps <= have) {
        if (p.made >= converted + p.outRows)
            return false;
        const uint32_t first = down.first[p.made];
        for (uint32_t k = 0; k < down.taps; ++k)
            p.window[k] = p.slot(first + k);
        filterRowsDown(p.window.data(), down.weight.data() + size_t(p.made) * down.stride, down.taps, p.width,
                       p.line.data());
        filterRowAcross(p.line.data(), *p.across, p.outRow(p.made, targetWidth));
        ++p.made;
    }
    return true;
}

// How many output rows of a plane are alive at once: filtered but not yet converted, because the
// other planes' filters have not reached them. Played through the reads as decodeStreaming makes
// them, with counts only.
uint32_t outputRowsAlive(const std::array<const Plane*, 3>& planes, uint32_t targetHeight, uint32_t reads)
{
    std::array<uint32_t, 3> received{}, made{};
    uint32_t converted = 0;
    uint32_t alive = 1;
    for (uint32_t r = 0; r < reads; ++r) {
        uint32_t ready = targetHeight;
        for (size_t c = 0; c < planes.size(); ++c) {
            const Plane& p = *planes[c];
            received[c] += p.rowsPerRead;
            const uint32_t have = std::min(received[c], p.height);
            while (made[c] < targetHeight && p.down->first[made[c]] + p.down->taps <= have)
                ++made[c];
            alive = std::max(alive, made[c] - converted);
            ready = std::min(ready, made[c]);
        }
        converted = std::max(converted, ready);
    }
    return std::min(alive, targetHeight);
}

// JFIF's full-range YCbCr to RGB in 14-bit fixed point, one plane per colour (each sum fits 16
// bits, so the loop vectorises with 16-bit clamps), then interleaved.
void convertRow(const uint8_t* __restrict luma, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                uint8_t* __restrict red, uint8_t* __restrict green, uint8_t* __restrict blue, uint32_t width)
{
    constexpr int32_t kCrToR = 22970, kCbToG = -5638, kCrToG = -11700, kCbToB = 29032, kHalf = 1 << 13;
    for (uint32_t x = 0; x < width; ++x) {
        const int16_t l = luma[x];
        const int32_t b = int32_t(cb[x]) - 128, r = int32_t(cr[x]) - 128;
        const int16_t rr = int16_t(l + int16_t((kCrToR * r + kHalf) >> 14));
        const int16_t gg = int16_t(l + int16_t((kCbToG * b + kCrToG * r + kHalf) >> 14));
        const int16_t bb = int16_t(l + int16_t((kCbToB * b + kHalf) >> 14));
        red[x] = uint8_t(std::clamp<int16_t>(rr, 0, 255));
        green[x] = uint8_t(std::clamp<int16_t>(gg, 0, 255));
        blue[x] = uint8_t(std::clamp<int16_t>(bb, 0, 255));
    }
}

void convertRows(Session& s, uint32_t targetWidth, uint32_t upTo)
{
    uint8_t* red = s.colours.data();
    uint8_t* green = red + targetWidth;
    uint8_t* blue = green + targetWidth;
    for (uint32_t y = s.converted; y < upTo; ++y) {
        convertRow(s.planes[0].outRow(y, targetWidth), s.planes[1].outRow(y, targetWidth),
                   s.planes[2].outRow(y, targetWidth), red, green, blue, targetWidth);
        uint8_t* out = s.rgb.data() + size_t(y) * targetWidth * 3;
        for (uint32_t x = 0; x < targetWidth; ++x) {
            out[x * 3] = red[x];
            out[x * 3 + 1] = green[x];
            out[x * 3 + 2] = blue[x];
        }
    }
    s.converted = std::max(s.converted, upTo);
}

// Everything between the header and the last row. A libjpeg error leaves by longjmp through
// here, so nothing in this frame may need destroying.
bool decodeStreaming(Session& s, ByteView jpeg, uint32_t targetWidth, uint32_t targetHeight)
{
    jpeg_decompress_struct& info = s.info;
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !fits(info))
        return false;
    if (info.image_width == 0 || info.image_height == 0 ||
        uint64_t(info.image_width) * info.image_height > kMaxDecodePixels || targetWidth > info.image_width ||
        targetHeight > info.image_height)
        return false;
    info.raw_data_out = TRUE;
    info.dct_method = JDCT_ISLOW;
    if (!jpeg_start_decompress(&info))
        return false;
    countJpegDecode();
    // The planes' filtered rows are kept only until all three have them and they are turned into
    // RGB: a few rows each instead of three whole planes of fresh memory.
    const JDIMENSION linesPerRead = JDIMENSION(info.max_v_samp_factor) * DCTSIZE;
    const uint32_t reads = (info.output_height + linesPerRead - 1) / linesPerRead;
    for (size_t c = 0; c < s.planes.size(); ++c) {
        setUpPlane(s.planes[c], info, info.comp_info[c], targetWidth, targetHeight);
        s.readArrays[c] = s.planes[c].readRows.data();
    }
    const uint32_t outRows = outputRowsAlive({&s.planes[0], &s.planes[1], &s.planes[2]}, targetHeight, reads);
    // Every output row is written before it is read.
    for (Plane& p : s.planes) {
        p.outRows = outRows;
        p.out = imagingScratch().take(size_t(targetWidth) * outRows);
        p.out.resize(size_t(targetWidth) * outRows);
    }
    s.rgb = imagingScratch().take(size_t(targetWidth) * targetHeight * 3);
    s.rgb.resize(size_t(targetWidth) * targetHeight * 3);
    s.colours = imagingScratch().take(size_t(targetWidth) * 3);
    s.colours.resize(size_t(targetWidth) * 3);
    while (info.output_scanline < info.output_height) {
        for (Plane& p : s.planes) {
            for (uint32_t k = 0; k < p.rowsPerRead; ++k)
                p.readRows[k] = p.slot(p.received + k);
        }
        if (jpeg_read_raw_data(&info, s.readArrays.data(), linesPerRead) == 0)
            return false;
        uint32_t ready = targetHeight;
        for (Plane& p : s.planes) {
            p.received += p.rowsPerRead;
            if (!filterArrived(p, targetWidth, targetHeight, s.converted))
                return false;
            ready = std::min(ready, p.made);
        }
        convertRows(s, targetWidth, ready);
    }
    return s.converted == targetHeight;
}

} // namespace

RgbImage jpegDecodeShrunk(ByteView jpeg, uint32_t targetWidth, uint32_t targetHeight)
{
    if (jpeg.size() < 2 || jpeg.size() > kMaxStreamBytes || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || targetWidth == 0 ||
        targetHeight == 0)
        return {};
    const std::unique_ptr<Session> session = std::make_unique<Session>();
    Session& s = *session;
    s.info.err = jpeg_std_error(&s.trap.manager);
    s.trap.manager.error_exit = trapError;
    s.trap.manager.output_message = quiet;
    if (setjmp(s.trap.jump))
        return {};
    jpeg_create_decompress(&s.info);
    s.created = true;
    if (!decodeStreaming(s, jpeg, targetWidth, targetHeight))
        return {};
    return {imagingScratch().share(std::move(s.rgb)), targetWidth, targetHeight, true, s.trap.manager.num_warnings > 0};
}

} // namespace zq
