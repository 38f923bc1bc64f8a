// The streaming shrink: the same picture as decoding the whole file and resampling it, for every
// chroma sampling it takes and sizes that do not fill the last blocks; the files it leaves to the
// general road; and damaged streams.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <span>

#include "imaging/codec.h"
#include "imaging/jpeg_shrink.h"
#include "imaging/make_preview.h"
#include "imaging/resample.h"
#include "support/camera_jpeg.h"
#include "support/image_checks.h"
#include "support/jpeg_builder.h"

namespace zqtest {
namespace {

// Texture, noise and colour everywhere, so that chroma carries detail too.
std::vector<uint8_t> busyPicture(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double base = 128 + 70 * std::sin(x * 0.013) * std::cos(y * 0.021);
            const double weave = ((x / 3 + y / 5) % 7) * 6.0;
            uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
            p[0] = uint8_t(std::clamp(base + weave + double(state >> 28), 0.0, 255.0));
            p[1] = uint8_t(std::clamp(255 - base + double((state >> 20) & 15), 0.0, 255.0));
            p[2] = uint8_t(std::clamp(base * 0.5 + weave * 2 + double((state >> 12) & 15), 0.0, 255.0));
        }
    }
    return rgb;
}

Blob encodeWith(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int sampling, int flags = 0)
{
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), int(width), 0, int(height), TJPF_RGB, &out, &size, sampling, 92, flags);
    Blob jpeg;
    if (rc == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

double meanDifference(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST(JpegShrink, GivesWhatDecodingWholeAndResamplingGives)
{
    struct Case {
        const char* name;
        int sampling;
        uint32_t width, height, targetWidth, targetHeight;
    };
    const Case cases[] = {
        {"4:2:2, camera-like ratio", TJSAMP_422, 1500, 1000, 405, 270},
        {"4:2:0, sides not a whole number of blocks", TJSAMP_420, 1001, 667, 361, 241},
        {"4:4:4", TJSAMP_444, 900, 601, 300, 200},
        {"4:4:0", TJSAMP_440, 640, 480, 320, 240},
        {"4:2:0, barely shrunk", TJSAMP_420, 333, 250, 330, 248},
        {"4:2:2, to one pixel", TJSAMP_422, 120, 80, 1, 1},
        {"4:2:0, one row of blocks", TJSAMP_420, 200, 16, 50, 4},
        // Luma and chroma reach an output row at different reads: the rows kept for the colour
        // conversion must cover the widest gap.
        {"4:4:0, tall and shrunk hard", TJSAMP_440, 40, 1601, 3, 97},
        {"4:2:0, tall, height barely shrunk", TJSAMP_420, 64, 999, 20, 990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> source = busyPicture(c.width, c.height);
        const Blob jpeg = encodeWith(source, c.width, c.height, c.sampling);
        ASSERT_FALSE(jpeg.empty());
        const zq::RgbImage ours = zq::jpegDecodeShrunk(jpeg, c.targetWidth, c.targetHeight);
        ASSERT_TRUE(ours.decoded);
        ASSERT_EQ(ours.width, c.targetWidth);
        ASSERT_EQ(ours.height, c.targetHeight);
        ASSERT_EQ(ours.pixels.size(), size_t(c.targetWidth) * c.targetHeight * 3);
        const zq::RgbImage whole = zq::jpegDecode(jpeg);
        ASSERT_TRUE(whole.decoded);
        const zq::Bytes general =
            zq::resampleRgb(whole.pixels.span(), whole.width, whole.height, c.targetWidth, c.targetHeight);
        // What the picture was before it was encoded, shrunk by the same filter: chroma
        // filtered from its own grid may differ from the decoder's upsampled copy, but must come
        // as close to the picture (a grid off by a fraction of a pixel does not).
        const zq::Bytes truth = zq::resampleRgb(source, c.width, c.height, c.targetWidth, c.targetHeight);
        EXPECT_LE(meanDifference(ours.pixels.span(), truth.span()),
                  meanDifference(general.span(), truth.span()) + 0.25);
        EXPECT_LT(meanDifference(ours.pixels.span(), general.span()), 1.5);
    }
}

TEST(JpegShrink, ATurnedPhotosDisplayCopyComesOutUpright)
{
    // Stored 2400 x 1600 in four colours; EXIF 6 shows it turned a quarter clockwise, so the stored
    // bottom-left quadrant is seen top left. A display copy of it needs the full-size decode.
    const std::array<std::array<uint8_t, 3>, 4> stored = {
        {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {230, 230, 230}}};
    const uint32_t w = 2400, h = 1600;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto& c = stored[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            std::copy(c.begin(), c.end(), rgb.begin() + (size_t(y) * w + x) * 3);
        }
    const Blob jpeg = encodeWith(rgb, w, h, TJSAMP_422);
    const zq::PreviewImage made = zq::jpegDownscale(jpeg, 1620, 90, 6);
    ASSERT_TRUE(made.present);
    const zq::RgbImage shown = zq::jpegDecode(made.jpeg.span());
    ASSERT_EQ(shown.width, 1080u);
    ASSERT_EQ(shown.height, 1620u);
    // Seen top left, top right, bottom left, bottom right: stored bottom left, top left, bottom
    // right, top right.
    const size_t expected[4] = {2, 0, 3, 1};
    for (int q = 0; q < 4; ++q) {
        const uint32_t x = shown.width / 4 + (q % 2) * (shown.width / 2);
        const uint32_t y = shown.height / 4 + (q / 2) * (shown.height / 2);
        const uint8_t* p = shown.pixels.data() + (size_t(y) * shown.width + x) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], stored[expected[q]][size_t(c)], 8) << "quadrant " << q << " channel " << c;
    }
}

TEST(JpegShrink, LeavesOtherLayoutsToTheGeneralRoad)
{
    const std::vector<uint8_t> rgb = busyPicture(320, 240);
    const std::vector<uint8_t> gray(320 * 240, 90);
    struct Case {
        const char* name;
        Blob jpeg;
    };
    const Case cases[] = {
        {"progressive", encodeWith(rgb, 320, 240, TJSAMP_420, TJFLAG_PROGRESSIVE)},
        {"gray", encodePixelsJpeg(gray, 320, 240, {.gray = true})},
        {"chroma at a quarter across", encodeWith(rgb, 320, 240, TJSAMP_411)},
        {"arithmetic progressive", encodeArithmeticJpeg(320, 240, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        EXPECT_FALSE(zq::jpegDecodeShrunk(c.jpeg, 160, 120).decoded);
        // The general road still makes them.
        const zq::PreviewImage made = zq::jpegDownscale(c.jpeg, 160, 85);
        ASSERT_TRUE(made.present);
        EXPECT_EQ(made.width, 160u);
        EXPECT_EQ(made.height, 120u);
    }
    const Blob jpeg = encodeWith(rgb, 320, 240, TJSAMP_420);
    EXPECT_FALSE(zq::jpegDecodeShrunk(jpeg, 321, 240).decoded) << "enlarging";
    EXPECT_FALSE(zq::jpegDecodeShrunk(jpeg, 0, 10).decoded) << "no target pixels";
    EXPECT_FALSE(zq::jpegDecodeShrunk(Blob{0xFF, 0xD8}, 1, 1).decoded) << "a start marker alone";
}

TEST(JpegShrink, DamagedStreamsEndCleanly)
{
    const Blob jpeg = cameraLikeJpeg(800, 600, 90, 3, false);
    // Cut inside the entropy-coded data the decoder pads the rest as the general road's does;
    // cut inside the header it refuses. A flipped byte gives a damaged picture or none, and
    // the thread decodes the next file as before.
    for (const size_t keep : {jpeg.size() / 2, size_t(400), size_t(20)}) {
        SCOPED_TRACE(keep);
        const Blob cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(keep));
        const zq::RgbImage image = zq::jpegDecodeShrunk(cut, 200, 150);
        if (image.decoded) {
            EXPECT_EQ(image.pixels.size(), size_t(200) * 150 * 3);
        }
    }
    Blob flipped = jpeg;
    for (size_t at = 700; at < flipped.size(); at += 997)
        flipped[at] ^= 0x5A;
    const zq::RgbImage damaged = zq::jpegDecodeShrunk(flipped, 200, 150);
    if (damaged.decoded) {
        EXPECT_EQ(damaged.pixels.size(), size_t(200) * 150 * 3);
    }
    EXPECT_TRUE(zq::jpegDecodeShrunk(jpeg, 200, 150).decoded);
}

// Every decoding road tells a picture cut short (which still decodes, grey below the cut) from a
// whole one, and what shrinks or turns the pixels afterwards keeps the word.
TEST(JpegDecodeRoads, TellAPictureCutShortFromAWholeOne)
{
    const Blob whole = cameraLikeJpeg(1600, 1200, 90, 5, false);
    const Blob cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    struct Road {
        const char* name;
        zq::RgbImage (*decode)(const Blob&);
    };
    const Road roads[] = {
        {"full-size decode", [](const Blob& b) { return zq::jpegDecode(b); }},
        {"decode scaled by a DCT factor", [](const Blob& b) { return zq::jpegDecode(b, 200, 150); }},
        {"streaming shrink", [](const Blob& b) { return zq::jpegDecodeShrunk(b, 400, 300); }},
        {"streaming shrink, turned upright", [](const Blob& b) { return zq::jpegDecodeFitted(b, 1000, 6); }},
        {"scaled decode, shrunk to fit", [](const Blob& b) { return zq::jpegDecodeFitted(b, 100, 1); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const zq::RgbImage fine = road.decode(whole);
        ASSERT_TRUE(fine.decoded);
        EXPECT_FALSE(fine.damaged) << "a whole picture called damaged";
        const zq::RgbImage partial = road.decode(cut);
        ASSERT_TRUE(partial.decoded) << "a cut picture still shows what it holds";
        EXPECT_TRUE(partial.damaged) << "a cut picture passed as whole";
    }
}

} // namespace
} // namespace zqtest
