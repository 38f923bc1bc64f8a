// Preview making over camera files: the embedded JPEG copied, the RGB strip encoded, HEIF and
// CR3 HEVC pictures and tile grids decoded; the resampler on hand-checked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "imaging/codec.h"
#include "imaging/make_preview.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/heif_compose.h"
#include "support/image_checks.h"
#include "support/jpeg_builder.h"

namespace {

using zq::PreviewOrigin;
using zq::PreviewPolicy;
using zqtest::Blob;

// Uses the four-iterator std::equal, so a preview that is only a prefix of the expected bytes, or
// longer than them, compares unequal.
bool sameBytes(const zq::Bytes& a, const Blob& b)
{
    return std::equal(a.span().begin(), a.span().end(), b.begin(), b.end());
}

// Decodes a preview's JPEG and checks its real size against the size the preview reports. It uses
// EXPECT, not ASSERT, so it still returns the image for the colour checks even when these fail.
zq::RgbImage decoded(const zq::PreviewImage& p)
{
    const zq::RgbImage image = zq::jpegDecode(p.jpeg.span());
    EXPECT_TRUE(image.decoded);
    EXPECT_EQ(image.width, p.width) << "reported width differs from the JPEG's";
    EXPECT_EQ(image.height, p.height);
    return image;
}

// Thumbnail policy must return the Exif thumbnail, Display the MPF image, and Full nothing. All
// bytes come out unchanged, with no re-encoding.
TEST(MakePreview, CameraJpegWithMpfCopiesTheEmbeddedImages)
{
    const Blob thumb = zqtest::encodeJpeg(160, 120);
    const Blob display = zqtest::encodeJpeg(1620, 1080);
    zqtest::ExifSpec exif;
    exif.thumbnail = thumb;
    const Blob file = zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(2400, 1600), {display});

    const zq::PreviewImage small = zq::makePreview(file, PreviewPolicy::Thumbnail, 85);
    ASSERT_TRUE(small.present);
    EXPECT_EQ(small.origin, PreviewOrigin::EmbeddedJpeg);
    EXPECT_TRUE(sameBytes(small.jpeg, thumb)) << "the Exif thumbnail must be copied unchanged";
    EXPECT_EQ(small.width, 160u);

    const zq::PreviewImage shown = zq::makePreview(file, PreviewPolicy::Display, 85);
    ASSERT_TRUE(shown.present);
    EXPECT_EQ(shown.origin, PreviewOrigin::EmbeddedJpeg);
    EXPECT_TRUE(sameBytes(shown.jpeg, display));
    EXPECT_EQ(shown.height, 1080u);

    EXPECT_FALSE(zq::makePreview(file, PreviewPolicy::Full, 85).present)
        << "a JPEG's own picture is never a preview, and JPEGs are not decoded here";
}

// The raw file carries a 160 × 120 uncompressed RGB strip and two JPEGs in sub-IFDs. The Thumbnail
// policy encodes the strip, while Full copies the largest JPEG.
TEST(MakePreview, TiffRawEncodesItsRgbStripAndCopiesItsJpegs)
{
    const Blob full = zqtest::encodeJpeg(3000, 2000);
    zqtest::RawSpec nef;
    nef.exif.make = "NIKON CORPORATION";
    nef.rgbThumbWidth = 160;
    nef.rgbThumbHeight = 120;
    nef.subIfdJpegs = {zqtest::encodeJpeg(1620, 1080), full};
    nef.rawBytes = 4000;
    const Blob file = zqtest::buildTiffRaw(nef);

    Blob strip(size_t(160) * 120 * 3);
    // Byte i of the strip is the low eight bits of i × 7; for example, byte 40 is 280 mod 256 =
    // 24.
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = uint8_t(i * 7); // the builder's strip pattern
    const zq::PreviewImage thumb = zq::makePreview(file, PreviewPolicy::Thumbnail, 70);
    ASSERT_TRUE(thumb.present);
    EXPECT_EQ(thumb.origin, PreviewOrigin::EmbeddedRgb);
    EXPECT_EQ(thumb.width, 160u);
    EXPECT_EQ(thumb.height, 120u);
    // Comparing whole encoded bytes proves that the strip was read in full and that quality 70
    // reached the encoder, since the same encoder output is assumed deterministic.
    EXPECT_TRUE(thumb.jpeg == zq::jpegEncode(strip, 160, 120, 70)) << "the strip encoded at the caller's quality";

    const zq::PreviewImage largest = zq::makePreview(file, PreviewPolicy::Full, 70);
    ASSERT_TRUE(largest.present);
    EXPECT_EQ(largest.origin, PreviewOrigin::EmbeddedJpeg);
    EXPECT_TRUE(sameBytes(largest.jpeg, full));
}

// Narrows width and height to 16 bits. The version byte is passed through, and the tests use 1 for
// THMB and 0 for PRVW.
zqtest::Cr3Picture hevcPicture(const zqtest::HevcPicture& pic, uint8_t version)
{
    zqtest::Cr3Picture p;
    p.width = uint16_t(pic.width);
    p.height = uint16_t(pic.height);
    p.hvcC = pic.hvcC;
    p.hevc = pic.data;
    p.version = version;
    return p;
}

// A minimal little-endian TIFF holding the standard ImageWidth (256), ImageLength (257) and Make
// (271) tags, used as the CR3 CMT1 block.
Blob cmt1(uint32_t width, uint32_t height)
{
    zqtest::TiffBuilder t(zq::Endian::Little);
    const int ifd = t.ifd();
    t.longs(ifd, 256, {width});
    t.longs(ifd, 257, {height});
    t.ascii(ifd, 271, "Canon");
    return t.build();
}

// A CR3 track whose sample holds the tiles as size-prefixed units.
zqtest::Cr3Track gridTrack(const Blob& hvcC, const std::vector<Blob>& tiles, uint8_t columns, uint8_t rows,
                           uint16_t width, uint16_t height)
{
    zqtest::Cr3Track t;
    t.hvcC = hvcC;
    t.gridTiles = uint32_t(tiles.size());
    t.gridColumns = columns;
    t.gridRows = rows;
    t.width = width;
    t.height = height;
    for (const Blob& tile : tiles) {
        const uint32_t n = uint32_t(tile.size());
        // Each tile is prefixed by its length as four big-endian bytes; a 300-byte tile, for
        // example, gets 00 00 01 2C.
        t.sample.insert(t.sample.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        t.sample.insert(t.sample.end(), tile.begin(), tile.end());
    }
    return t;
}

TEST(MakePreview, Cr3WithJpegPreviewsCopiesThem)
{
    const Blob thmb = zqtest::encodeJpeg(160, 120);
    const Blob prvw = zqtest::encodeJpeg(1620, 1080);
    const Blob full = zqtest::encodeJpeg(3000, 2000);
    zqtest::Cr3Spec spec;
    spec.cmt1 = cmt1(3000, 2000);
    spec.thmb = zqtest::Cr3Picture{thmb, 160, 120};
    spec.prvw = zqtest::Cr3Picture{prvw, 1620, 1080};
    zqtest::Cr3Track track;
    track.sample = full;
    spec.tracks = {track};
    const Blob file = zqtest::buildCr3(spec);
    struct Case {
        PreviewPolicy policy;
        const Blob* want;
    };
    // Each policy must return the matching stored JPEG's bytes unchanged: THMB, PRVW, or the
    // track's sample for Full.
    for (const Case c : {Case{PreviewPolicy::Thumbnail, &thmb}, Case{PreviewPolicy::Display, &prvw},
                         Case{PreviewPolicy::Full, &full}}) {
        const zq::PreviewImage p = zq::makePreview(file, c.policy, 85);
        ASSERT_TRUE(p.present) << int(c.policy);
        EXPECT_EQ(p.origin, PreviewOrigin::EmbeddedJpeg);
        EXPECT_TRUE(sameBytes(p.jpeg, *c.want)) << int(c.policy);
    }
}

class HevcPreviews : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests need to encode HEVC for their fixtures and to decode it through libheif, so
        // they are skipped when either is missing.
        if (!zq::hasHeifDecoder() || !zqtest::hasHevcEncoder())
            GTEST_SKIP() << "libheif lacks its HEVC decoder or encoder";
    }
};

TEST_F(HevcPreviews, Cr3HevcPicturesAndTileGridDecode)
{
    // Each picture has its own solid colour, so a decoded mean can show which picture a policy
    // picked.
    const auto thumb = zqtest::encodeSolidHevc(96, 64, {200, 40, 40});
    const auto shown = zqtest::encodeSolidHevc(160, 120, {40, 200, 40});
    const auto left = zqtest::encodeSolidHevc(64, 64, {30, 30, 220});
    const auto right = zqtest::encodeSolidHevc(64, 64, {230, 230, 30});
    // The grid track has a single hvcC, so both tiles must decode with the same parameter sets.
    ASSERT_EQ(left.hvcC, right.hvcC) << "tiles of one encoder setting share their parameter sets";

    zqtest::Cr3Spec spec;
    spec.cmt1 = cmt1(120, 64);
    spec.thmb = hevcPicture(thumb, 1);
    spec.prvw = hevcPicture(shown, 0);
    // A 2 x 1 grid of 64 x 64 tiles cut to 120 x 64: the right tile's last columns fall outside.
    spec.tracks = {gridTrack(left.hvcC, {left.data, right.data}, 2, 1, 120, 64)};
    const Blob file = zqtest::buildCr3(spec);

    const zq::PreviewImage small = zq::makePreview(file, PreviewPolicy::Thumbnail, 90);
    ASSERT_TRUE(small.present);
    EXPECT_EQ(small.origin, PreviewOrigin::Decoded);
    EXPECT_EQ(small.width, 96u);
    zqtest::expectMeanNear(decoded(small), {200, 40, 40}, 8);

    const zq::PreviewImage display = zq::makePreview(file, PreviewPolicy::Display, 90);
    ASSERT_TRUE(display.present);
    EXPECT_EQ(display.width, 160u);
    zqtest::expectMeanNear(decoded(display), {40, 200, 40}, 8);

    const zq::PreviewImage whole = zq::makePreview(file, PreviewPolicy::Full, 95);
    ASSERT_TRUE(whole.present);
    EXPECT_EQ(whole.origin, PreviewOrigin::Decoded);
    EXPECT_EQ(whole.width, 120u);
    EXPECT_EQ(whole.height, 64u);
    const zq::RgbImage canvas = decoded(whole);
    ASSERT_EQ(canvas.width, 120u);
    const uint8_t* at = canvas.pixels.data();
    auto pixel = [&](size_t x, size_t y) { return at + (y * 120 + x) * 3; };
    // x = 20 lies in the left tile, which is blue.
    EXPECT_GT(pixel(20, 32)[2], 180) << "left tile not at the left";
    // x = 100 lies in the right tile (columns 64–127, cut at 120), which is yellow: red is high
    // and blue is low.
    EXPECT_GT(pixel(100, 32)[0], 180) << "right tile not placed at x = tile width";
    EXPECT_LT(pixel(100, 32)[2], 90);
}

TEST_F(HevcPreviews, Cr3GridOfUnequalTilesOrHugeCanvasGivesNothing)
{
    const auto big = zqtest::encodeSolidHevc(128, 64, {30, 30, 220});
    const auto small = zqtest::encodeSolidHevc(64, 64, {230, 230, 30});
    // The second tile carries its own parameter sets in-band, so it decodes to 64 x 64 while the
    // grid's hvcC says 128 x 64.
    Blob inBand = zqtest::hvcCParameterSets(small.hvcC);
    inBand.insert(inBand.end(), small.data.begin(), small.data.end());
    zqtest::Cr3Spec spec;
    spec.cmt1 = cmt1(256, 64);
    spec.tracks = {gridTrack(big.hvcC, {big.data, inBand}, 2, 1, 256, 64)};
    // The tile sizes disagree with the grid, so no canvas is made and no preview is returned.
    EXPECT_FALSE(zq::makePreview(zqtest::buildCr3(spec), PreviewPolicy::Full, 85).present);

    // 60000 x 60000 declared by the sample entry: refused before the canvas is allocated.
    spec.cmt1 = cmt1(60000, 60000);
    spec.tracks = {gridTrack(big.hvcC, {big.data}, 1, 1, 60000, 60000)};
    // Refused from the declared size alone; a 256 MB-class RGB canvas times more would otherwise
    // be allocated for a single 128 × 64 tile.
    EXPECT_FALSE(zq::makePreview(zqtest::buildCr3(spec), PreviewPolicy::Full, 85).present);
}

TEST_F(HevcPreviews, HeifWithoutJpegDecodesByPolicyAndNotWhenSwitchedOff)
{
    // The expected widths show the Thumbnail policy gets the 64-wide picture, Display the 160 ×
    // 120 one, and Full the 256 × 192 one.
    const Blob file = zqtest::encodeHeifPictures({{256, 192, {200, 40, 40}, false, 64}, {160, 120, {40, 200, 40}}});
    struct Case {
        PreviewPolicy policy;
        uint32_t width;
    };
    for (const Case c :
         {Case{PreviewPolicy::Thumbnail, 64}, Case{PreviewPolicy::Display, 160}, Case{PreviewPolicy::Full, 256}}) {
        const zq::PreviewImage p = zq::makePreview(file, c.policy, 85);
        ASSERT_TRUE(p.present) << int(c.policy);
        EXPECT_EQ(p.origin, PreviewOrigin::Decoded);
        EXPECT_EQ(p.width, c.width);
    }

    const auto pic = zqtest::encodeSolidHevc(96, 64, {1, 2, 3});
    zqtest::Cr3Spec cr3;
    cr3.cmt1 = cmt1(96, 64);
    cr3.thmb = hevcPicture(pic, 1);
    const Blob cr3File = zqtest::buildCr3(cr3);
    // Confirms the HEVC CR3 thumbnail is made while decoding is on, so its refusal below comes
    // only from the switch.
    ASSERT_TRUE(zq::makePreview(cr3File, PreviewPolicy::Thumbnail, 85).present);

    zq::setHeifDecoderEnabled(false);
    for (const PreviewPolicy policy : {PreviewPolicy::Thumbnail, PreviewPolicy::Display, PreviewPolicy::Full}) {
        EXPECT_FALSE(zq::makePreview(file, policy, 85).present);
        EXPECT_FALSE(zq::makePreview(cr3File, policy, 85).present);
    }
    zq::setHeifDecoderEnabled(true);
}

TEST(BoxResample, HandCheckedAverages)
{
    struct Case {
        const char* fault;
        Blob source;
        uint32_t sw, sh, tw, th;
        Blob want;
    };
    // Expands each grey value into an RGB triplet of three equal bytes.
    auto grey = [](std::initializer_list<uint8_t> values) {
        Blob out;
        for (const uint8_t v : values)
            out.insert(out.end(), {v, v, v});
        return out;
    };
    const Case cases[] = {
        // (1 x 0 + 0.5 x 90) / 1.5 = 30; (0.5 x 90 + 1 x 255) / 1.5 = 200.
        {"3 -> 2 weights not 1 and 0.5", grey({0, 90, 255}), 3, 1, 2, 1, grey({30, 200})},
        // (0 + 1 + 1 + 1) / 4 + 0.5 = 1.25 -> 1: truncation after adding one half.
        {"rounding is not +0.5 then truncate", grey({0, 1, 1, 1}), 2, 2, 1, 1, grey({1})},
        {"vertical pass skipped", grey({10, 250}), 1, 2, 1, 1, grey({130})},
        {"enlarging does not repeat the source", grey({77}), 1, 1, 2, 2, grey({77, 77, 77, 77})},
        // 4 -> 3: sx = 4/3; pixel 1 spans [1.333, 2.667): 0.667 x 30 + 0.667 x 60 = 60 / 1.333 = 45.
        // Pixel 0 is 7.5 exactly on paper; in double precision the sum lands just below it.
        {"fractional spans", grey({0, 30, 60, 90}), 4, 1, 3, 1, grey({7, 45, 83})},
        {"channels mixed", Blob{255, 0, 0, 0, 0, 255}, 2, 1, 1, 1, Blob{128, 0, 128}},
        {"same size changes pixels", grey({5, 6, 7}), 3, 1, 3, 1, grey({5, 6, 7})},
    };
    for (const Case& c : cases) {
        const zq::Bytes out = zq::boxResample(c.source, c.sw, c.sh, c.tw, c.th);
        EXPECT_TRUE(sameBytes(out, c.want)) << c.fault;
    }
    // A zero target size gives an empty result instead of a zero-sized image.
    EXPECT_TRUE(zq::boxResample(grey({1, 2}), 2, 1, 0, 1).empty()) << "zero target width";
    // Declared as 3 × 1 it needs 9 bytes, but grey({1, 2}) holds only 6.
    EXPECT_TRUE(zq::boxResample(grey({1, 2}), 3, 1, 1, 1).empty()) << "a source shorter than its size";
}

// Releasing twice in a row must be harmless. The next encode gets a codec again and must give the
// same bytes as before the release.
TEST(ImagingThread, ReleaseThenEncodeAgain)
{
    const Blob px = zqtest::gradientRgb(8, 8);
    const zq::Bytes before = zq::jpegEncode(px, 8, 8, 80);
    zq::imagingThreadRelease();
    zq::imagingThreadRelease();
    EXPECT_TRUE(zq::jpegEncode(px, 8, 8, 80) == before);
    EXPECT_TRUE(zq::jpegDecode(before.span()).decoded);
}

} // namespace

namespace {

TEST(ImagingThread, ThreadsEncodeAndDecodeAtOnce)
{
    // Codec handles are per thread; four threads at once must give the single-thread results.
    const Blob jpeg = zqtest::encodeJpeg(640, 480);
    // The single-thread result that every threaded downscale is compared against byte for byte.
    const zq::PreviewImage alone = zq::jpegDownscale(jpeg, 200, 80);
    ASSERT_TRUE(alone.present);
    Blob heif;
    // HEIF checks run only when both HEVC sides exist; an empty heif skips them inside the
    // threads.
    if (zq::hasHeifDecoder() && zqtest::hasHevcEncoder())
        heif = zqtest::encodeHeifPictures({{96, 64, {10, 100, 200}}});
    std::vector<std::thread> threads;
    // Atomic, so the four threads can count mismatches without a data race. Gtest assertions are
    // not made from these threads.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (!(zq::jpegDownscale(jpeg, 200, 80).jpeg == alone.jpeg))
                    ++wrong;
                if (!heif.empty() && zq::decodeIsoBmff(heif, zq::DecodeMode::Primary).width != 96)
                    ++wrong;
            }
            // Frees this thread's codec handles before the thread ends.
            zq::imagingThreadRelease();
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
