// Real JPEG files for fixtures (TurboJPEG baseline and progressive, libjpeg arithmetic) and
// splicing of marker segments: APPn segments, Exif APP1, MPF APP2 with appended images, fill
// bytes. Test-only; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_writer.h"

namespace zqtest {

struct JpegOptions {
    int quality = 80;
    bool progressive = false;
    bool gray = false;
    bool sampling422 = false; // chroma halved across only, as cameras write; 4:2:0 otherwise
};

// A width x height gradient encoded by TurboJPEG.
Blob encodeJpeg(int width, int height, JpegOptions options = {});
// Pixels (RGB, or gray with options.gray), row after row, encoded by TurboJPEG.
Blob encodePixelsJpeg(const std::vector<uint8_t>& pixels, int width, int height, JpegOptions options = {});
// The same through libjpeg with arithmetic coding (SOF9, or SOF10 when progressive).
Blob encodeArithmeticJpeg(int width, int height, bool progressive = false);

// FF marker, 16-bit length, payload.
Blob jpegSegment(uint8_t marker, std::span<const uint8_t> payload);
// Inserts whole segments right after SOI.
Blob jpegInsertAfterSoi(const Blob& jpeg, const std::vector<Blob>& segments);
// Puts `count` FF fill bytes before every marker between SOI and SOS.
Blob jpegWithFill(const Blob& jpeg, int count);
// The SOF marker byte of a JPEG (0 when there is none before SOS) and where its FF stands.
uint8_t jpegSofMarker(const Blob& jpeg, size_t* position = nullptr);

// APP1 "Exif\0\0" + TIFF.
Blob exifSegment(const Blob& tiff);

// A primary JPEG with an optional Exif APP1 and an MPF APP2 that indexes `appended`, which
// follow the primary in order (as cameras write them).
Blob jpegWithMpf(const Blob& primary, const std::vector<Blob>& appended, zq::Endian endian, const Blob& exifTiff = {});

} // namespace zqtest
