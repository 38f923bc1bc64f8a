// JPEG fixtures and segment splicing.
#include "support/jpeg_builder.h"

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "support/tiff_builder.h"

namespace zqtest {

namespace {

// Fills a packed width*height*channels buffer. Channel 0 ramps from 0 to 255 left to right. With
// three channels, channel 1 ramps top to bottom. For width 5, x = 2 gives 2*255/4 = 127 and x = 4
// gives 255. std::max(1, ...) keeps a width or height of 1 from dividing by zero, which leaves
// that column at 0.
std::vector<uint8_t> gradient(int width, int height, int channels)
{
    std::vector<uint8_t> px(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[(size_t(y) * width + x) * channels];
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            if (channels == 3) {
                p[1] = uint8_t(y * 255 / std::max(1, height - 1));
                // The & 0xFF wraps the sum to a byte, so x + y = 300 gives 44.
                p[2] = uint8_t((x + y) & 0xFF);
            }
        }
    }
    return px;
}

} // namespace

Blob encodeJpeg(int width, int height, JpegOptions options)
{
    // Gray asks gradient for one channel, so the buffer matches the size check in
    // encodePixelsJpeg.
    return encodePixelsJpeg(gradient(width, height, options.gray ? 1 : 3), width, height, options);
}

Blob encodePixelsJpeg(const std::vector<uint8_t>& px, int width, int height, JpegOptions options)
{
    const size_t channels = options.gray ? 1 : 3;
    // The buffer must hold exactly width*height*channels bytes, computed in size_t. A zero or
    // negative size, or a short or long buffer, throws before TurboJPEG is touched.
    if (width <= 0 || height <= 0 || px.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * channels)
        throw std::invalid_argument("encodePixelsJpeg: pixels do not match the size");
    tjhandle tj = tjInitCompress();
    if (!tj)
        throw std::runtime_error("tjInitCompress failed");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int flags = options.progressive ? TJFLAG_PROGRESSIVE : 0;
    // Gray overrides sampling422. Otherwise 4:2:2 is used when asked, and 4:2:0 by default.
    const int sampling = options.gray ? TJSAMP_GRAY : options.sampling422 ? TJSAMP_422 : TJSAMP_420;
    // A pitch of 0 tells TurboJPEG the rows are packed with no padding. out and size receive a
    // buffer that TurboJPEG allocates.
    const int rc = tjCompress2(tj, px.data(), width, 0, height, options.gray ? TJPF_GRAY : TJPF_RGB, &out, &size,
                               sampling, options.quality, flags);
    Blob result;
    // The bytes are copied before tjFree so the result owns them. On failure the result stays
    // empty, and the exception below is thrown only after the buffer and handle are released.
    if (rc == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (rc != 0)
        throw std::runtime_error("tjCompress2 failed");
    return result;
}

Blob encodeArithmeticJpeg(int width, int height, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest makes libjpeg allocate the output; out and size hold it only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Set after jpeg_set_defaults, which resets arith_code. jpeg_simple_progression likewise must
    // follow the defaults to replace their single sequential scan.
    cinfo.arith_code = TRUE;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    auto px = gradient(width, height, 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // One packed RGB row per call; next_scanline advances with each write, so the loop ends
        // after image_height rows.
        JSAMPROW row = &px[size_t(cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer from jpeg_mem_dest is copied, then released with free as libjpeg's memory
    // destination requires.
    Blob result(out, out + size);
    std::free(out);
    return result;
}

Blob jpegSegment(uint8_t marker, std::span<const uint8_t> payload)
{
    ByteWriter w;
    // The length counts its own two bytes plus the payload but not the FF marker pair, so a
    // 10-byte payload gives length 12 and a 14-byte segment.
    w.u8(0xFF).u8(marker).u16(static_cast<uint32_t>(payload.size() + 2)).bytes(payload);
    return w.take();
}

Blob jpegInsertAfterSoi(const Blob& jpeg, const std::vector<Blob>& segments)
{
    // Keeps the first two bytes, taken as SOI, then the segments in the order given, then the rest
    // unchanged; the input needs at least two bytes.
    Blob out(jpeg.begin(), jpeg.begin() + 2);
    for (const Blob& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Blob jpegWithFill(const Blob& jpeg, int count)
{
    Blob out(jpeg.begin(), jpeg.begin() + 2);
    size_t pos = 2;
    // Walks the header segments by their length fields. The walk stops at a byte that is not FF,
    // when fewer than four bytes remain, or at SOS.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        // The fill goes before each marker's own FF, so with count 2 an FF E0 becomes FF FF FF E0;
        // SOS gets its fill too before the loop breaks.
        out.insert(out.end(), size_t(count), 0xFF);
        if (marker == 0xDA)
            break;
        // The length counts its own two bytes, so the segment spans 2 + length bytes from its FF.
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
        pos += 2 + length;
    }
    // Whatever the walk did not copy, from SOS onward with the entropy-coded data, is appended as
    // it stands.
    out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
    return out;
}

uint8_t jpegSofMarker(const Blob& jpeg, size_t* position)
{
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xDA)
            return 0;
        // SOF markers are C0 to CF except C4 (DHT), C8 (reserved JPG) and CC (DAC), which share
        // that range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (position)
                *position = pos;
            return marker;
        }
        // Any other segment before SOS is skipped by its length field.
        pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    }
    return 0;
}

Blob exifSegment(const Blob& tiff)
{
    ByteWriter p;
    // The payload is the six-byte Exif identifier with its two NULs, then the TIFF as given.
    p.text(std::string_view("Exif\0\0", 6)).bytes(tiff);
    return jpegSegment(0xE1, p.out());
}

Blob jpegWithMpf(const Blob& primary, const std::vector<Blob>& appended, zq::Endian endian, const Blob& exifTiff)
{
    const Blob exif = exifTiff.empty() ? Blob() : exifSegment(exifTiff);
    // Builds the APP2 segment: an MP header TIFF with B000 (version "0100"), B001 (the primary
    // plus each appended image) and B002 (the entries). Each entry is 16 bytes, so the segment's
    // size depends only on how many images are appended.
    auto mpIndex = [&](uint32_t mpHeaderPos, uint32_t firstAppended, uint32_t primarySize) {
        ByteWriter entries(endian);
        // The first entry is the primary at offset 0. Each appended entry's offset is measured
        // from the MP header, not from the file start.
        entries.u32(0x20030000).u32(primarySize).u32(0).u16(0).u16(0);
        uint32_t at = firstAppended;
        for (const Blob& b : appended) {
            entries.u32(0x00020002).u32(static_cast<uint32_t>(b.size())).u32(at - mpHeaderPos).u16(0).u16(0);
            at += static_cast<uint32_t>(b.size());
        }
        TiffBuilder t(endian);
        const int ifd = t.ifd();
        t.undefined(ifd, 0xB000, Blob{'0', '1', '0', '0'});
        t.longs(ifd, 0xB001, {static_cast<uint32_t>(appended.size() + 1)});
        t.undefined(ifd, 0xB002, entries.out());
        ByteWriter p;
        p.text(std::string_view("MPF\0", 4)).bytes(t.build());
        return jpegSegment(0xE2, p.out());
    };
    // The index's size does not depend on the offsets it holds: build once to measure.
    const size_t app2Size = mpIndex(0, 0, 0).size();
    // The MP header starts after SOI (2 bytes), the Exif segment, and the APP2 marker, length and
    // "MPF\0" (8 bytes).
    const uint32_t mpHeaderPos = static_cast<uint32_t>(2 + exif.size() + 8);
    // The primary's size includes the inserted segments, so it is also where the first appended
    // image begins. For a 5000-byte primary, 100-byte Exif and 120-byte APP2: mpHeaderPos is 110,
    // primarySize is 5220, and the first appended offset is 5220 - 110 = 5110.
    const uint32_t primarySize = static_cast<uint32_t>(primary.size() + exif.size() + app2Size);
    std::vector<Blob> segments;
    // Exif goes before APP2, as mpHeaderPos assumes.
    if (!exif.empty())
        segments.push_back(exif);
    segments.push_back(mpIndex(mpHeaderPos, primarySize, primarySize));
    Blob out = jpegInsertAfterSoi(primary, segments);
    // Appended images follow the primary in the same order as their entries.
    for (const Blob& b : appended)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace zqtest
