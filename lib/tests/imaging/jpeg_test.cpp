// JPEG frame sizes of real encoder output, marker walks with fill bytes and damaged segments, and
// the true end of a JPEG stream.
#include <gtest/gtest.h>

#include "imaging/image_size.h"
#include "imaging/jpeg.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace {

using zqtest::Blob;

// Tests JPEG header parsing on encoder output and on hand-altered copies of it. probeImageSize
// must read width and height from the frame header of baseline, progressive, grayscale and
// arithmetic files. It must skip DHT, JPG, DAC and APP segments and fill bytes, and report not
// found for damaged headers and for any prefix cut short of the size fields. jpegStreamEnd must
// stop at the main image's EOI, after an Exif thumbnail's EOI and before any trailing bytes.
TEST(JpegSize, RealEncodersGiveTheirFrameSize)
{
    struct Case {
        const char* name;
        Blob jpeg;
        uint8_t sof;
    };
    // Each case's SOF marker is checked first, so each case really covers its kind of frame.
    const Case cases[] = {
        {"baseline: height/width taken one byte early would read precision", zqtest::encodeJpeg(301, 157), 0xC0},
        {"progressive SOF2", zqtest::encodeJpeg(640, 427, {80, true, false}), 0xC2},
        {"grayscale", zqtest::encodeJpeg(77, 1031, {80, false, true}), 0xC0},
        {"arithmetic SOF9", zqtest::encodeArithmeticJpeg(513, 259), 0xC9},
        {"arithmetic progressive SOF10", zqtest::encodeArithmeticJpeg(129, 1025, true), 0xCA},
    };
    // The sizes are kept in case order; odd, unequal sides show any swap of width and height.
    const std::pair<uint32_t, uint32_t> sizes[] = {{301, 157}, {640, 427}, {77, 1031}, {513, 259}, {129, 1025}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(zqtest::jpegSofMarker(cases[i].jpeg), cases[i].sof);
        const zq::ImageSize s = zq::probeImageSize(cases[i].jpeg);
        EXPECT_TRUE(s.found);
        EXPECT_EQ(s.width, sizes[i].first);
        EXPECT_EQ(s.height, sizes[i].second);
    }
}

TEST(JpegSize, SegmentsThatAreNotFramesAreSkipped)
{
    const Blob jpeg = zqtest::encodeJpeg(200, 100);
    // C4, C8 and CC fall in the C0 to CF range of frame markers but are DHT, JPG and DAC, which
    // are not frame headers.
    const Blob dht = zqtest::jpegSegment(0xC4, Blob(20, 0x11));
    const Blob jpg = zqtest::jpegSegment(0xC8, Blob(9, 0x22));
    const Blob dac = zqtest::jpegSegment(0xCC, Blob{0x01, 0x10});
    // The 300-byte APP15 segment has to be skipped by its length field.
    const Blob app = zqtest::jpegSegment(0xEF, Blob(300, 0x33));
    struct Case {
        const char* name;
        Blob file;
    };
    const Case cases[] = {
        {"DHT, JPG and DAC before the frame are not frame headers", zqtest::jpegInsertAfterSoi(jpeg, {dht, jpg, dac})},
        {"an APP15 segment is skipped by its length", zqtest::jpegInsertAfterSoi(jpeg, {app})},
        {"fill bytes before markers", zqtest::jpegWithFill(jpeg, 3)},
        {"fill bytes with an Exif segment", zqtest::jpegWithFill(zqtest::buildCameraJpeg({}, jpeg), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zq::ImageSize s = zq::probeImageSize(c.file);
        EXPECT_TRUE(s.found);
        EXPECT_EQ(s.width, 200u);
        EXPECT_EQ(s.height, 100u);
    }
}

TEST(JpegSize, DamagedHeadersGiveNotFound)
{
    const Blob jpeg = zqtest::encodeJpeg(64, 32);
    // jpegSofMarker also stores the offset of the SOF marker in sof.
    size_t sof = 0;
    zqtest::jpegSofMarker(jpeg, &sof);
    Blob badLength = jpeg;
    // Bytes 4 and 5 are the first segment's length after SOI and its marker; 0xFFF0 is 65520.
    badLength[4] = 0xFF; // first segment claims to run past the end
    badLength[5] = 0xF0;
    Blob noFf = jpeg;
    // Byte 2 should be the FF that starts the marker after SOI.
    noFf[2] = 0x00;
    Blob shortSof = jpeg;
    // The frame header's length becomes 5, which covers the length field, the precision and only
    // one byte of the height.
    shortSof[sof + 2] = 0;
    shortSof[sof + 3] = 5;
    struct Case {
        const char* name;
        Blob file;
    };
    const Case cases[] = {
        {"segment longer than the file", badLength},
        {"no FF where a marker should start", noFf},
        {"frame header shorter than its size fields", shortSof},
        {"SOI only", Blob{0xFF, 0xD8}},
        {"SOI and EOI", Blob{0xFF, 0xD8, 0xFF, 0xD9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(zq::probeImageSize(c.file).found);
    }
    // Every prefix that stops before the frame's size fields: not found, never a read past it.
    for (size_t n = 0; n < sof + 9; ++n) {
        // sof + 9 covers the marker, length, precision, height and width (2 + 2 + 1 + 2 + 2
        // bytes), so every shorter prefix lacks part of the width.
        const Blob prefix(jpeg.begin(), jpeg.begin() + long(n));
        EXPECT_FALSE(zq::probeImageSize(prefix).found) << n;
    }
    // Exactly sof + 9 bytes are enough to find the size.
    EXPECT_TRUE(zq::probeImageSize(Blob(jpeg.begin(), jpeg.begin() + long(sof + 9))).found);
}

TEST(JpegStreamEnd, EndsAtTheImagesOwnEoiNotTheThumbnails)
{
    const Blob thumb = zqtest::encodeJpeg(16, 16);
    zqtest::ExifSpec exif;
    exif.thumbnail = thumb;
    for (const bool progressive : {false, true}) {
        // Baseline and progressive main images both run; the progressive one has several scans
        // before its EOI.
        const Blob primary = zqtest::encodeJpeg(120, 80, {80, progressive, false});
        const Blob file = zqtest::buildCameraJpeg(exif, primary);
        Blob withTail = file;
        // 100 bytes of 0xAB after the EOI must not move the end.
        withTail.insert(withTail.end(), 100, 0xAB);
        const auto end = zq::jpegStreamEnd(withTail);
        ASSERT_TRUE(end.has_value()) << progressive;
        EXPECT_EQ(*end, file.size()) << progressive;
        // Without its last two bytes, the main EOI, there is no end, even though the thumbnail's
        // EOI is still inside.
        EXPECT_FALSE(zq::jpegStreamEnd(Blob(file.begin(), file.end() - 2)).has_value());
    }
}

} // namespace
