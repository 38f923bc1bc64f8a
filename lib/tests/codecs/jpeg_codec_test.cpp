// JPEG encoding and downscaling: refused sizes, quality clamping seen in the written
// quantisation tables, chroma subsampling, the exact output size and the colour kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "imaging/codec.h"
#include "imaging/make_preview.h"
#include "support/image_checks.h"
#include "support/jpeg_builder.h"

namespace {

using zqtest::Blob;

// Each case gives a size or buffer that jpegEncode must refuse by returning an empty result; the
// fault string is printed only when a case is wrongly accepted.
TEST(JpegEncode, RefusesSizesOutsideTheLimitsAndWrongBuffers)
{
    struct Case {
        const char* fault;
        uint32_t width, height;
        // Added to the exact width × height × 3 byte count, so a size can be made one byte short
        // or one byte long.
        int64_t bytesDelta;
    };
    const Case cases[] = {
        {"zero width accepted", 0, 4, 0},
        {"zero height accepted", 4, 0, 0},
        {"width above 65535 accepted", 65536, 1, 0},
        {"height above 65535 accepted", 1, 65536, 0},
        {"buffer one byte short read past its end", 5, 3, -1},
        {"buffer one byte long taken as a wrong stride", 5, 3, 1},
    };
    for (const Case& c : cases) {
        // The product is formed in 64 bits before the delta is added, so 65536 × 1 × 3 cannot
        // wrap. For example, 5 × 3 gives 45 bytes, and a delta of −1 gives 44.
        const Blob pixels(size_t(int64_t(uint64_t(c.width) * c.height * 3) + c.bytesDelta), 0x40);
        EXPECT_TRUE(zq::jpegEncode(pixels, c.width, c.height, 85).empty()) << c.fault;
    }
    // The smallest valid picture must still encode. This shows the refusals come from the faults
    // in each case, not from refusing everything.
    const Blob one(3, 0x80);
    EXPECT_FALSE(zq::jpegEncode(one, 1, 1, 85).empty()) << "a 1 x 1 picture is valid";
}

TEST(JpegEncode, QualityIsClampedAsTheQuantisationTablesShow)
{
    const Blob pixels = zqtest::gradientRgb(32, 24);
    // Encodes the same 32 × 24 gradient at quality q and pulls out the quantisation tables the
    // encoder wrote. Equal tables mean the encoder saw equal qualities.
    auto tables = [&](int q) { return zqtest::jpegQuantTables(zq::jpegEncode(pixels, 32, 24, q).span()); };
    // Without this, two empty results would compare equal and every clamp check below would pass
    // vacuously.
    ASSERT_FALSE(tables(85).empty());
    EXPECT_EQ(tables(0), tables(1)) << "quality 0 must encode as 1";
    EXPECT_EQ(tables(-5), tables(1)) << "a negative quality must encode as 1";
    EXPECT_EQ(tables(150), tables(100)) << "quality above 100 must encode as 100";
    // Neighbouring in-range qualities must give different tables. Otherwise the equalities above
    // could come from an encoder that ignores quality, not from clamping.
    EXPECT_NE(tables(1), tables(2)) << "the quality must reach the encoder";
    EXPECT_NE(tables(85), tables(88));
    EXPECT_NE(tables(99), tables(100));
}

TEST(JpegEncode, WritesFourTwoZeroAndDecodesToTheSameColour)
{
    const Blob pixels = zqtest::solidRgb(40, 30, {200, 60, 30});
    const zq::Bytes jpeg = zq::jpegEncode(pixels, 40, 30, 90);
    // In each sampling byte the high nibble is the horizontal factor and the low nibble the
    // vertical one. So 0x22 for luma and 0x11 for both chroma components is 4:2:0.
    EXPECT_EQ(zqtest::jpegSamplingFactors(jpeg.span()), (std::vector<uint8_t>{0x22, 0x11, 0x11}));
    const zq::RgbImage back = zq::jpegDecode(jpeg.span());
    ASSERT_TRUE(back.decoded);
    EXPECT_EQ(back.width, 40u);
    EXPECT_EQ(back.height, 30u);
    // A solid colour must come back with its mean within 4 of the original in every channel, after
    // chroma subsampling and decoding.
    zqtest::expectMeanNear(back, {200, 60, 30}, 4);
}

// The long side becomes maxEdge and the short side scales by the same ratio, rounded to nearest
// with a minimum of 1; pictures are never enlarged. For example, 4000 × 256 / 6000 = 170.67 gives
// 171, and 2 × 256 / 3000 = 0.17 gives 1, not 0.
TEST(JpegDownscale, SizesFollowTheLongEdgeFormula)
{
    struct Case {
        const char* fault;
        int width, height;
        uint32_t maxEdge;
        uint32_t wantWidth, wantHeight;
    };
    const Case cases[] = {
        {"landscape camera frame not scaled to its long edge", 6000, 4000, 1620, 1620, 1080},
        {"portrait frame scaled by the wrong side", 4000, 6000, 1620, 1080, 1620},
        {"a smaller picture enlarged", 1000, 800, 1620, 1000, 800},
        {"a picture exactly at the limit resampled", 1620, 1000, 1620, 1620, 1000},
        {"rounding not to nearest", 1000, 333, 999, 999, 333},
        {"a thin side rounded to zero", 3000, 2, 256, 256, 1},
        {"thumbnail edge of a 3:2 frame", 6000, 4000, 256, 256, 171},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Blob jpeg = zqtest::encodeJpeg(c.width, c.height);
        // Output is checked twice: the reported size in the preview and the size written in the
        // JPEG header must both match.
        const zq::PreviewImage p = zq::jpegDownscale(jpeg, c.maxEdge, 85);
        ASSERT_TRUE(p.present);
        EXPECT_EQ(p.origin, zq::PreviewOrigin::Decoded);
        EXPECT_EQ(p.width, c.wantWidth);
        EXPECT_EQ(p.height, c.wantHeight);
        const zq::ImageSize written = zq::jpegHeaderSize(p.jpeg.span());
        EXPECT_EQ(written.width, c.wantWidth) << "the JPEG's own size differs from the one reported";
        EXPECT_EQ(written.height, c.wantHeight);
    }
}

TEST(JpegDownscale, KeepsTheColourThroughDctScalingAndResampling)
{
    const Blob pixels = zqtest::solidRgb(2400, 1600, {30, 140, 220});
    const zq::Bytes jpeg = zq::jpegEncode(pixels, 2400, 1600, 95);
    // 2400 is the long edge, so each of these three limits is a real shrink. The smaller ones go
    // through DCT-domain scaling followed by resampling.
    for (const uint32_t edge : {1620u, 256u, 100u}) {
        const zq::PreviewImage p = zq::jpegDownscale(jpeg.span(), edge, 95);
        ASSERT_TRUE(p.present) << edge;
        const zq::RgbImage back = zq::jpegDecode(p.jpeg.span());
        ASSERT_TRUE(back.decoded);
        zqtest::expectMeanNear(back, {30, 140, 220}, 4);
    }
    // Left half dark, right half bright: a resampler that mixes up columns moves the edge.
    Blob halves(size_t(800) * 400 * 3);
    // Builds 800 × 400 RGB in which columns 0–399 are 20 and columns 400–799 are 230 in every
    // channel.
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 800; ++x)
            for (size_t c = 0; c < 3; ++c)
                halves[(y * 800 + x) * 3 + c] = x < 400 ? 20 : 230;
    // 800 × 400 shrunk to a long edge of 80 gives 80 × 40, so each output column covers ten source
    // columns.
    const zq::PreviewImage p = zq::jpegDownscale(zq::jpegEncode(halves, 800, 400, 95).span(), 80, 95);
    ASSERT_TRUE(p.present);
    const zq::RgbImage back = zq::jpegDecode(p.jpeg.span());
    ASSERT_EQ(back.width, 80u);
    // Output column 10 covers source columns 100–109, all dark; column 70 covers 700–709, all
    // bright. Only the red byte is checked, on row 20.
    EXPECT_LT(back.pixels.data()[(20 * 80 + 10) * 3], 50);
    EXPECT_GT(back.pixels.data()[(20 * 80 + 70) * 3], 200);
}

TEST(JpegDownscale, RefusesWhatIsNotAJpegOrHasNoLimit)
{
    const Blob jpeg = zqtest::encodeJpeg(64, 48);
    // A maximum edge of 0 means no limit was given, and the call must refuse rather than produce a
    // zero-sized picture.
    EXPECT_FALSE(zq::jpegDownscale(jpeg, 0, 85).present) << "maximum 0";
    EXPECT_FALSE(zq::jpegDownscale({}, 100, 85).present) << "empty input";
    const Blob png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The PNG signature does not start with the JPEG start-of-image bytes FF D8.
    EXPECT_FALSE(zq::jpegDownscale(png, 100, 85).present) << "not FF D8";
    Blob headerOnly(jpeg.begin(), jpeg.begin() + 20);
    EXPECT_FALSE(zq::jpegDownscale(headerOnly, 100, 85).present) << "a cut header";
}

// The decoder is kept per thread: a file that breaks off inside its header must not leave it
// unable to read the next one (the thumbnailer decodes every photo on one thread).
TEST(JpegDecode, ABrokenHeaderLeavesTheThreadsDecoderUsable)
{
    const Blob good = zqtest::encodeJpeg(40, 30);
    // Reference pixels, decoded before any broken input is seen. Each later decode of the same
    // file must match them byte for byte.
    const zq::RgbImage expected = zq::jpegDecode(good);
    ASSERT_TRUE(expected.decoded);
    struct Case {
        const char* fault;
        Blob bytes;
    } cases[] = {
        {"two SOI markers",
         [&] {
             Blob b = {0xFF, 0xD8};
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }()},
        {"stray bytes, then two SOI markers",
         [&] {
             Blob b = {0xFF, 0xD8, 0x00, 0x00};
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }()},
        {"a marker length below two", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00}},
        {"a frame with no components", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 0x08, 0x00, 0x10, 0x00, 0x10, 0x00}},
        {"a cut header", Blob(good.begin(), good.begin() + 20)},
    };
    // Each broken input must be refused by both the header reader and the decoder. Then the good
    // file must still give its 40 × 30 size and the very same pixels.
    for (const Case& c : cases) {
        EXPECT_FALSE(zq::jpegHeaderSize(c.bytes).found) << c.fault;
        EXPECT_FALSE(zq::jpegDecode(c.bytes).decoded) << c.fault;
        const zq::ImageSize size = zq::jpegHeaderSize(good);
        EXPECT_TRUE(size.found && size.width == 40 && size.height == 30) << "after " << c.fault;
        const zq::RgbImage back = zq::jpegDecode(good);
        ASSERT_TRUE(back.decoded) << "after " << c.fault;
        EXPECT_TRUE(std::ranges::equal(back.pixels.span(), expected.pixels.span())) << "after " << c.fault;
    }
}

// Stray bytes before a marker are only a warning: the picture is still read, as its data is.
TEST(JpegDecode, StrayBytesBeforeAHeaderMarkerStillDecode)
{
    const Blob good = zqtest::encodeJpeg(40, 30);
    ASSERT_EQ(good[20], 0xFF) << "the fixture's second marker follows a 16-byte APP0";
    Blob stray = good;
    // Puts two zero bytes between the APP0 segment and the next marker.
    stray.insert(stray.begin() + 20, {0x00, 0x00});
    const zq::ImageSize size = zq::jpegHeaderSize(stray);
    EXPECT_TRUE(size.found && size.width == 40 && size.height == 30);
    const zq::RgbImage back = zq::jpegDecode(stray);
    ASSERT_TRUE(back.decoded);
    EXPECT_EQ(back.width, 40u);
    EXPECT_EQ(back.pixels.size(), zq::jpegDecode(good).pixels.size());
}

TEST(JpegDecode, RefusesHugeDeclaredSizesBeforeAllocating)
{
    // The imaging tests run with a 1 GiB allocation limit under AddressSanitizer (see
    // allocation_limit.cpp): a decoder that allocated for 60000 x 60000 would abort there.
    const Blob huge = zqtest::jpegWithFrameSize(zqtest::encodeJpeg(16, 16), 60000, 60000);
    // Checks the patched header really declares 60000 × 60000. Otherwise the refusals below could
    // come from a broken fixture.
    EXPECT_EQ(zq::jpegHeaderSize(huge).width, 60000u) << "the fixture must declare the size";
    EXPECT_FALSE(zq::jpegDecode(huge).decoded);
    // The scaled decode and the downscale must also refuse. Their smaller output does not excuse a
    // frame of this declared size.
    EXPECT_FALSE(zq::jpegDecode(huge, 160, 160).decoded);
    EXPECT_FALSE(zq::jpegDownscale(huge, 1620, 85).present);
    // Just above the cap is refused; a legitimate large frame is not (its header only is read).
    const Blob above = zqtest::jpegWithFrameSize(zqtest::encodeJpeg(16, 16), 20000, 10001);
    // 20000 × 10001 is one row beyond 20000 × 10000.
    EXPECT_FALSE(zq::jpegDecode(above).decoded);
}

} // namespace
