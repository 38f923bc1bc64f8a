// HEIF decoding through libheif: which picture each mode decodes, auxiliary pictures never,
// rotation kept uncropped, wrapped bare pictures, the decoder switch, declared sizes above the
// cap, and the picture size read from an SPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "imaging/codec.h"
#include "imaging/heif.h"
#include "imaging/heif_writer.h"
#include "support/heif_compose.h"
#include "support/image_checks.h"

namespace {

using zq::DecodeMode;
using zqtest::Blob;

// Distinct solid colours tell which picture was decoded. expectMeanNear compares the mean colour
// within 6.
constexpr std::array<uint8_t, 3> kRed{200, 40, 40};
constexpr std::array<uint8_t, 3> kGreen{40, 200, 40};

// A raw byte search for a box type, used only to confirm the fixture holds the boxes the test
// depends on.
bool contains(const Blob& b, std::string_view text)
{
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

class HeifDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips the whole fixture unless libheif can both decode and encode HEVC, since every test
        // encodes its own files.
        if (!zq::hasHeifDecoder() || !zqtest::hasHevcEncoder())
            GTEST_SKIP() << "libheif lacks its HEVC decoder or encoder";
    }
};

TEST_F(HeifDecode, ModesPickThePictureAndNeverAnAuxiliaryOne)
{
    // Primary 256 x 192 with an alpha plane (an auxiliary picture as large as the primary) and a
    // 64 x 48 thumbnail; a second, smaller top-level picture is the preview. libheif writes
    // pictures under 64 pixels high as one-tile grids, so the thumbnail is a grid too.
    zqtest::HeifPicture primary{256, 192, kRed, true, 64};
    zqtest::HeifPicture preview{160, 120, kGreen};
    const Blob file = zqtest::encodeHeifPictures({primary, preview});
    ASSERT_TRUE(contains(file, "auxl")) << "the fixture must hold an auxiliary picture";
    ASSERT_TRUE(contains(file, "thmb")) << "the fixture must hold a thumbnail";

    struct Case {
        const char* fault;
        DecodeMode mode;
        uint32_t width, height;
        std::array<uint8_t, 3> rgb;
    };
    // The expected picture for each mode: Smallest gives the 64 x 48 red thumbnail, LargestPreview
    // the 160 x 120 green second picture, and Primary the 256 x 192 red primary.
    const Case cases[] = {
        {"smallest mode missed the thumbnail", DecodeMode::Smallest, 64, 48, kRed},
        {"preview mode took the primary, its alpha plane or the thumbnail", DecodeMode::LargestPreview, 160, 120,
         kGreen},
        {"primary mode took another picture", DecodeMode::Primary, 256, 192, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const zq::RgbImage image = zq::decodeIsoBmff(file, c.mode);
        ASSERT_TRUE(image.decoded);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Three bytes per pixel. For example, the thumbnail needs 64 * 48 * 3 = 9216 bytes.
        ASSERT_EQ(image.pixels.size(), size_t(c.width) * c.height * 3);
        zqtest::expectMeanNear(image, c.rgb, 6);
    }
}

TEST_F(HeifDecode, PreviewModeWithoutAPreviewDecodesThePrimaryNotTheThumbnail)
{
    const Blob file = zqtest::encodeHeifPictures({{256, 192, kRed, false, 64}});
    const zq::RgbImage image = zq::decodeIsoBmff(file, DecodeMode::LargestPreview);
    ASSERT_TRUE(image.decoded);
    EXPECT_EQ(image.width, 256u) << "a display copy made from the thumbnail";
    EXPECT_EQ(image.height, 192u);
}

TEST_F(HeifDecode, RotatedPictureKeepsItsWholeArea)
{
    // Stored 64 x 48, shown 48 x 64: trimming to the stored size would cut it to 48 x 48.
    zqtest::HeifPicture pic{64, 48, kGreen};
    pic.rotate90 = true;
    const zq::RgbImage image = zq::decodeIsoBmff(zqtest::encodeHeifPictures({pic}), DecodeMode::Primary);
    ASSERT_TRUE(image.decoded);
    EXPECT_EQ(image.width, 48u);
    EXPECT_EQ(image.height, 64u);
}

TEST_F(HeifDecode, WrappedBarePictureDecodesToItsSizeAndColour)
{
    const zqtest::HevcPicture pic = zqtest::encodeSolidHevc(96, 64, {30, 90, 210});
    // Builds a file around the bare coded picture. hvcCPictureSize, checked below, must read the
    // same 96 x 64 from the hvcC alone.
    const zq::Bytes file = zq::wrapHevcAsHeif(pic.hvcC, pic.data, pic.width, pic.height);
    ASSERT_FALSE(file.empty());
    const zq::RgbImage image = zq::decodeIsoBmff(file.span(), DecodeMode::Smallest);
    ASSERT_TRUE(image.decoded);
    EXPECT_EQ(image.width, 96u);
    EXPECT_EQ(image.height, 64u);
    zqtest::expectMeanNear(image, {30, 90, 210}, 6);
    EXPECT_EQ(zq::hvcCPictureSize(pic.hvcC).width, 96u);
    EXPECT_EQ(zq::hvcCPictureSize(pic.hvcC).height, 64u);
}

TEST_F(HeifDecode, SwitchedOffDecoderDecodesNothing)
{
    const Blob file = zqtest::encodeHeifPictures({{64, 48, kRed}});
    // The switch is global. Expectations here are EXPECT, not ASSERT, so the re-enable below
    // always runs and later tests still find a decoder.
    zq::setHeifDecoderEnabled(false);
    EXPECT_FALSE(zq::hasHeifDecoder());
    for (const DecodeMode m : {DecodeMode::Smallest, DecodeMode::LargestPreview, DecodeMode::Primary})
        EXPECT_FALSE(zq::decodeIsoBmff(file, m).decoded);
    zq::setHeifDecoderEnabled(true);
    EXPECT_TRUE(zq::decodeIsoBmff(file, DecodeMode::Primary).decoded);
}

TEST_F(HeifDecode, DeclaredSizesAboveTheCapAreRefused)
{
    // Every ispe rewritten: libheif's handle then declares the size, the coded picture stays small.
    auto declaring = [](Blob file, uint32_t w, uint32_t h) {
        const std::string_view tag = "ispe";
        for (auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end()); at != file.end();
             at = std::search(at + 1, file.end(), tag.begin(), tag.end())) {
            const size_t p = size_t(at - file.begin()) + 8;
            for (int i = 0; i < 4; ++i) {
                // The highest byte is written first: i = 0 shifts by 24. For example, 60000 =
                // 0x0000EA60 becomes 00 00 EA 60.
                file[p + i] = uint8_t(w >> (24 - 8 * i));
                file[p + 4 + i] = uint8_t(h >> (24 - 8 * i));
            }
        }
        return file;
    };
    const Blob small = zqtest::encodeHeifPictures({{64, 48, kRed}});
    // 60000 x 60000 is 3.6 billion pixels.
    EXPECT_FALSE(zq::decodeIsoBmff(declaring(small, 60000, 60000), DecodeMode::Primary).decoded);
    EXPECT_FALSE(zq::decodeIsoBmff(declaring(small, 20000, 15000), DecodeMode::Primary).decoded)
        << "300 megapixels is above the cap though within libheif's side limit";
}

TEST_F(HeifDecode, GridCanvasAboveTheCapIsRefusedWhateverItsIspeSays)
{
    // libheif writes a picture under 64 pixels as a one-tile grid: its descriptor (version 0,
    // 16-bit sizes, one row, one column) gives the canvas, its ispe says 32 x 32.
    const Blob grid = zqtest::encodeHeifPictures({{32, 32, kRed}});
    // Following the comment above, this is version 0, flags 0, zero rows-minus-one, zero
    // columns-minus-one, then width 32 and height 32 as 16-bit values.
    const std::array<uint8_t, 8> descriptor{0, 0, 0, 0, 0, 32, 0, 32};
    const auto at = std::search(grid.begin(), grid.end(), descriptor.begin(), descriptor.end());
    ASSERT_NE(at, grid.end()) << "the fixture must hold a one-tile grid";
    ASSERT_TRUE(zq::decodeIsoBmff(grid, DecodeMode::Primary).decoded);

    // 30000 x 30000 is within libheif's side limit: before the check, libheif allocated the
    // canvas (and the 1 GiB allocation limit of these tests stopped the process).
    Blob huge = grid;
    // Offset 4 of the descriptor is the width's high byte, so this writes 0x7530 = 30000 into both
    // width and height, giving 30000 * 30000 = 900,000,000 pixels.
    const size_t p = size_t(at - grid.begin()) + 4;
    huge[p] = huge[p + 2] = 0x75;
    huge[p + 1] = huge[p + 3] = 0x30;
    EXPECT_EQ(zq::heifLargestDeclaredPixels(huge), 900'000'000u);
    EXPECT_EQ(zq::heifLargestDeclaredPixels(grid), 64u * 64u) << "its one tile is coded at 64 x 64";
    EXPECT_FALSE(zq::decodeIsoBmff(huge, DecodeMode::Primary).decoded);

    // Field sizes we do not read (offsets of 15 bytes) hide the canvas from us, not from every
    // reader: such a grid is not decoded either.
    const std::string_view iloc = "iloc";
    Blob hidden = grid;
    const auto box = std::search(hidden.begin(), hidden.end(), iloc.begin(), iloc.end());
    ASSERT_NE(box, hidden.end());
    // Byte 8 after the iloc type follows version (4) and flags (5 to 7). Its high nibble is set to
    // 15 while the low nibble is kept.
    box[8] = uint8_t(0xF0 | (box[8] & 0x0F));
    EXPECT_FALSE(zq::heifLargestDeclaredPixels(hidden));
    EXPECT_FALSE(zq::decodeIsoBmff(hidden, DecodeMode::Primary).decoded);
}

// ---- SPS picture size

class BitWriter {
public:
    // Writes the low n bits of v, most significant first. Positions at 64 and above write 0, so
    // bits(0, 88) is allowed.
    void bits(uint64_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            bit(i < 64 ? (v >> i) & 1 : 0);
    }
    // Unsigned Exp-Golomb: with x = v + 1 and len = floor(log2 x), it writes len zeros, then x in
    // len + 1 bits. For example, v = 3 gives x = 100b, so 00100, and v = 0 gives the single bit 1.
    void ue(uint64_t v)
    {
        const uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1)
            ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    // Pads a partial last byte with zero bits on the right. The writer itself is left unchanged.
    Blob bytes() const
    {
        Blob out = m_out;
        if (m_used)
            out.push_back(uint8_t(m_cur << (8 - m_used)));
        return out;
    }

private:
    void bit(unsigned b)
    {
        // Bits enter at the bottom of m_cur. After eight of them the byte is flushed, so the first
        // bit written ends up as the most significant.
        m_cur = uint8_t(m_cur << 1 | b);
        if (++m_used == 8) {
            m_out.push_back(m_cur);
            m_cur = 0;
            m_used = 0;
        }
    }
    Blob m_out;
    uint8_t m_cur = 0;
    unsigned m_used = 0;
};

struct SpsSpec {
    unsigned subLayers = 0; // max_sub_layers_minus1
    uint64_t chroma = 1;
    uint64_t width = 1920, height = 1080;
    bool zeroPadding = false; // profile bits of zeros, so the escape bytes appear
};

// Builds an HEVC SPS NAL unit. The header 0x42 0x01 gives type 33 (0x42 >> 1). This is followed by
// the 4-bit parameter-set id, the sub-layer count, the 96-bit general profile and level, the
// per-sub-layer fields, then chroma format, width and height as Exp-Golomb values.
Blob spsNal(const SpsSpec& s)
{
    BitWriter b;
    b.bits(0, 4);
    b.bits(s.subLayers, 3);
    b.bits(1, 1);
    b.bits(s.zeroPadding ? 0 : 0x0160000000ull, 40); // profile space, tier, idc, compat flags (part)
    b.bits(s.zeroPadding ? 0 : 0x90000000ull, 32);
    b.bits(0, 24);
    for (unsigned i = 0; i < s.subLayers; ++i)
        b.bits(0b11, 2); // both present
    // With sub-layers, the two-bit flag pairs are padded to eight pairs. For example, seven
    // sub-layers leave 2 reserved bits and two leave 12.
    if (s.subLayers > 0)
        b.bits(0, 2 * (8 - s.subLayers));
    for (unsigned i = 0; i < s.subLayers; ++i) {
        b.bits(0, 88);
        b.bits(0x5A, 8);
    }
    b.ue(0);
    b.ue(s.chroma);
    if (s.chroma == 3)
        b.bits(1, 1);
    b.ue(s.width);
    b.ue(s.height);
    b.bits(1, 1);
    // Emulation prevention: a 00 00 followed by 00..03 gets an 03 between.
    Blob raw = b.bytes();
    Blob nal = {0x42, 0x01};
    unsigned zeros = 0;
    for (const uint8_t v : raw) {
        // The zero count covers only the payload, since the header is not scanned. For example,
        // raw 00 00 01 becomes 00 00 03 01, and the count restarts after the inserted 03.
        if (zeros >= 2 && v <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(v);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    return nal;
}

TEST(HevcSps, PictureSizeFromTheParameterSet)
{
    struct Case {
        const char* fault;
        SpsSpec spec;
        bool found;
    };
    // The zero-padding row fills the profile with zeros, so the raw bits contain 00 00 runs that
    // need escape bytes. The last three rows must be refused rather than sized.
    const Case cases[] = {
        {"plain 4:2:0 frame misread", {0, 1, 6000, 4000}, true},
        {"4:4:4 without skipping separate_colour_plane_flag", {0, 3, 640, 480}, true},
        {"sub-layer profile and level bits not skipped", {2, 1, 1024, 768}, true},
        {"seven sub-layers: reserved bits miscounted", {7, 1, 512, 512}, true},
        {"emulation prevention bytes not removed", {0, 1, 1, 1, true}, true},
        {"chroma_format_idc above 3 accepted", {0, 4, 640, 480}, false},
        {"width 0 accepted", {0, 1, 0, 480}, false},
        {"height above 65535 accepted", {0, 1, 640, 65536}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Blob nal = spsNal(c.spec);
        const zq::ImageSize s = zq::hevcSpsPictureSize(nal);
        ASSERT_EQ(s.found, c.found);
        if (c.found) {
            EXPECT_EQ(s.width, c.spec.width);
            EXPECT_EQ(s.height, c.spec.height);
        }
    }
    const Blob whole = spsNal({0, 1, 6000, 4000});
    // Every prefix, from empty up to two bytes short of the whole unit, must yield no size.
    for (size_t cut = 0; cut < whole.size() - 1; ++cut)
        EXPECT_FALSE(zq::hevcSpsPictureSize(zq::ByteView(whole).first(cut)).found) << "cut at " << cut;
    // Each 03 after 00 00 is removed: 00 00 03 01 becomes 00 00 01, and a trailing 00 00 03
    // becomes 00 00.
    EXPECT_EQ(zq::hevcUnescape(Blob{0, 0, 3, 1, 0, 0, 3}), (Blob{0, 0, 1, 0, 0}));
}

TEST(HevcSps, HvcCArraysAreWalkedToTheFirstGoodSps)
{
    // Builds a hvcC box: a 22-byte header whose first byte is 1, the array count, then for each
    // array a type byte, a 16-bit unit count of 1, a 16-bit length and the unit. The box size
    // fills only the low two header bytes. cut removes bytes after the size is written, so the box
    // claims more than it holds.
    auto hvcC = [](const std::vector<std::pair<uint8_t, Blob>>& units, size_t cut = 0) {
        Blob payload(22, 0);
        payload[0] = 1;
        payload.push_back(uint8_t(units.size()));
        for (const auto& [type, nal] : units) {
            payload.push_back(type);
            payload.push_back(0);
            payload.push_back(1);
            payload.push_back(uint8_t(nal.size() >> 8));
            payload.push_back(uint8_t(nal.size()));
            payload.insert(payload.end(), nal.begin(), nal.end());
        }
        Blob box = {0, 0, 0, 0, 'h', 'v', 'c', 'C'};
        box.insert(box.end(), payload.begin(), payload.end());
        const uint32_t size = uint32_t(box.size());
        box[2] = uint8_t(size >> 8);
        box[3] = uint8_t(size);
        box.resize(box.size() - cut);
        return box;
    };
    const Blob good = spsNal({0, 1, 800, 600});
    const Blob bad = spsNal({0, 4, 1, 1});
    // Types 32 and 33 are the VPS and SPS arrays. 0x80 | 33 is an SPS array with the top bit set,
    // and its SPS must still be found after the rejected one.
    EXPECT_EQ(zq::hvcCPictureSize(hvcC({{32, {0x40, 1, 2}}, {33, bad}, {0x80 | 33, good}})).width, 800u)
        << "a VPS array, a bad SPS before the good one, the array-completeness bit set";
    EXPECT_FALSE(zq::hvcCPictureSize(hvcC({{34, good}})).found) << "an SPS taken from a PPS array";
    EXPECT_FALSE(zq::hvcCPictureSize(hvcC({{33, good}}, 3)).found) << "a unit reaching past the box";
    // Thirty zero bytes hold no hvcC type and a zero size, so nothing is found.
    EXPECT_FALSE(zq::hvcCPictureSize(Blob(30, 0)).found);
}

} // namespace
