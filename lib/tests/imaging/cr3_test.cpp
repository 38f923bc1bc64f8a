// CR3 metadata, JPEG previews, HEVC THMB/PRVW pictures and tile grids.
#include <gtest/gtest.h>

#include "imaging/cr3.h"
#include "imaging/cr3_hevc.h"
#include "imaging/exif.h"
#include "imaging/image_size.h"
#include "imaging/preview.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace {

using zq::PreviewPolicy;
using zqtest::Blob;
using zqtest::Cr3Picture;
using zqtest::Cr3Spec;
using zqtest::Cr3Track;

// Builds a little-endian TIFF: tags 256 and 257 give the CMT1 width and height, and 271 and 272
// give Make and Model.
Blob cmt1(uint32_t w, uint32_t h)
{
    zqtest::TiffBuilder t(zq::Endian::Little);
    const int ifd = t.ifd();
    t.longs(ifd, 256, {w});
    t.longs(ifd, 257, {h});
    t.ascii(ifd, 271, "Canon");
    t.ascii(ifd, 272, "Canon EOS R5");
    return t.build();
}

// Tags 0x9003 and 0x9291 give the capture time and its fraction, which readExifIdentity reports.
Blob cmt2()
{
    zqtest::TiffBuilder t(zq::Endian::Little);
    const int ifd = t.ifd();
    t.ascii(ifd, 0x9003, "2023:11:02 08:15:00");
    t.ascii(ifd, 0x9291, "55");
    return t.build();
}

// Tag 0x000C holds the serial as a long; the test expects it back as the decimal text "31337".
Blob cmt3(uint32_t serial)
{
    zqtest::TiffBuilder t(zq::Endian::Little);
    const int ifd = t.ifd();
    t.longs(ifd, 0x000C, {serial});
    return t.build();
}

// THMB, PRVW and the track each have a distinct width, and the CMT1 size differs from all three.
// This way each check shows which source was picked.
Cr3Spec jpegCr3()
{
    Cr3Spec s;
    s.cmt1 = cmt1(8192, 5464);
    s.cmt2 = cmt2();
    s.cmt3 = cmt3(31337);
    s.thmb = Cr3Picture{zqtest::encodeJpeg(160, 120), 160, 120};
    s.prvw = Cr3Picture{zqtest::encodeJpeg(1620, 1080), 1620, 1080};
    Cr3Track full;
    full.sample = zqtest::encodeJpeg(2400, 1600);
    full.width = 2400;
    full.height = 1600;
    s.tracks = {full};
    return s;
}

TEST(Cr3, JpegPreviewsByPolicyIdentityAndSize)
{
    const Blob file = zqtest::buildCr3(jpegCr3());
    const std::pair<PreviewPolicy, uint32_t> want[] = {
        {PreviewPolicy::Thumbnail, 160}, {PreviewPolicy::Display, 1620}, {PreviewPolicy::Full, 2400}};
    // Each policy must pick its own picture: Thumbnail the THMB at 160, Display the PRVW at 1620,
    // and Full the track at 2400.
    for (const auto& [policy, width] : want) {
        const zq::EmbeddedPreview p = zq::findEmbeddedPreview(file, policy);
        ASSERT_TRUE(p.found) << int(policy);
        EXPECT_EQ(p.width, width);
    }
    const zq::ExifIdentity id = zq::readExifIdentity(file);
    ASSERT_TRUE(id.found);
    EXPECT_EQ(id.model.view(), "Canon EOS R5");
    EXPECT_EQ(id.serial.view(), "31337");
    EXPECT_EQ(id.captureTime.view(), "2023:11:02 08:15:00");
    EXPECT_EQ(id.captureTimeFraction.view(), "55");
    const zq::ImageSize size = zq::probeImageSize(file);
    EXPECT_EQ(size.width, 8192u) << "no ispe: the CMT1 size";
    EXPECT_EQ(size.height, 5464u);
}

TEST(Cr3, BoxAndTrackVariants)
{
    struct Case {
        const char* name;
        Cr3Spec spec;
        size_t candidates;
        uint32_t thumbLength; // of the first candidate, 0 to skip
    };
    std::vector<Case> cases;
    Cr3Spec zeroLength = jpegCr3();
    // A declared length of 0 gives a candidate that runs to the end of the box, so its length
    // equals the JPEG size.
    zeroLength.thmb->declaredLength = 0;
    cases.push_back({"THMB length 0 runs to the box end", zeroLength, 3, uint32_t(zeroLength.thmb->jpeg.size())});
    Cr3Spec overlong = jpegCr3();
    // A length past the box end is clamped to the box, giving the same result as length 0.
    overlong.thmb->declaredLength = 0x7FFFFFFF;
    cases.push_back({"overlong THMB length runs to the box end", overlong, 3, uint32_t(overlong.thmb->jpeg.size())});
    Cr3Spec co64 = jpegCr3();
    co64.tracks[0].co64 = true;
    co64.tracks[0].sizeInTable = true;
    co64.mdat64 = true;
    cases.push_back({"co64, sizes in the table, 64-bit mdat", co64, 3, 0});
    Cr3Spec far = jpegCr3();
    far.tracks[0].co64 = true;
    far.tracks[0].offsetOverride = 0x100000000ull + 64; // would alias offset 64 if truncated
    // Only THMB and PRVW remain; the full track's offset falls outside the file.
    cases.push_back({"a co64 offset beyond the view is refused, not truncated", far, 2, 0});
    Cr3Spec noPad = jpegCr3();
    noPad.prvwUuidPadding = false;
    cases.push_back({"PRVW right after the uuid", noPad, 3, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Blob file = zqtest::buildCr3(c.spec);
        std::vector<zq::PreviewCandidate> got;
        const zq::ByteReader r(file);
        zq::cr3CollectJpegs(r, {0, r.size()}, 0, got);
        ASSERT_EQ(got.size(), c.candidates);
        if (c.thumbLength) {
            EXPECT_EQ(got[0].length, c.thumbLength);
        }
        // Every candidate range must lie within the file.
        for (const auto& cand : got)
            EXPECT_TRUE(r.has(cand.offset, cand.length));
        // Prefixes at 1/40 steps of the file: the preview search must handle each truncation
        // without crashing; the results are not checked.
        for (size_t n = 0; n < file.size(); n += file.size() / 40)
            zq::findEmbeddedPreview(Blob(file.begin(), file.begin() + long(n)), PreviewPolicy::Full);
    }
}

TEST(Cr3, HevcThumbnailsAndPreviews)
{
    const Blob hvcC = zqtest::fakeHvcC();
    struct Case {
        const char* name;
        uint8_t version;
        int selector;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"THMB version 0 reads its size at +4", 0, 0, 160, 120},
        {"THMB version 1 reads its size at +6", 1, 0, 160, 120},
        {"PRVW", 1, 1, 1620, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cr3Spec s;
        s.cmt1 = cmt1(8192, 5464);
        // No JPEG bytes: this picture carries only hvcC and HEVC data.
        Cr3Picture pic{{}, uint16_t(c.width), uint16_t(c.height)};
        pic.version = c.version;
        pic.hvcC = hvcC;
        // The payload is 333 filler bytes, and img.data must return the same count.
        pic.hevc = Blob(333, 0x26);
        if (c.selector == 0)
            s.thmb = pic;
        else
            s.prvw = pic;
        const Blob file = zqtest::buildCr3(s);
        const zq::HevcImage img = zq::cr3HevcPreview(file, c.selector);
        ASSERT_TRUE(img.found);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        EXPECT_EQ(img.data.size(), 333u);
        EXPECT_EQ(img.hvcC.size(), hvcC.size());
        // The selector picks THMB (0) or PRVW (1), and only the one that was built exists.
        EXPECT_FALSE(zq::cr3HevcPreview(file, 1 - c.selector).found);
        EXPECT_FALSE(zq::findEmbeddedPreview(file, PreviewPolicy::Thumbnail).found)
            << "a CISZ box is not a JPEG candidate";
    }
}

TEST(Cr3, TileGrids)
{
    // Each unit is a 4-byte length of 100 + i, then that many bytes of value i. Tile 11 is
    // therefore 111 bytes filled with 11.
    auto tiles = [](int n) {
        zqtest::ByteWriter w;
        for (int i = 0; i < n; ++i)
            w.u32(100 + i).bytes(Blob(size_t(100 + i), uint8_t(i)));
        return w.take();
    };
    struct Case {
        const char* name;
        Blob sample;
        bool found;
    };
    Blob jpegSample = zqtest::encodeJpeg(64, 64);
    const Case cases[] = {
        {"12 tiles for a 4x3 GRID", tiles(12), true},
        {"13 units: not a grid", tiles(13), false},
        {"11 units: not a grid", tiles(11), false},
        {"a JPEG sample is a JPEG track", jpegSample, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cr3Spec s;
        Cr3Track t;
        t.sample = c.sample;
        t.width = 6000;
        t.height = 4000;
        t.hvcC = zqtest::fakeHvcC();
        // The grid declares 12 tiles as 4 columns by 3 rows, so the sample must split into exactly
        // 12 units.
        t.gridTiles = 12;
        t.gridColumns = 4;
        t.gridRows = 3;
        // A one-tile track placed first, so there is still a valid grid to find when the big track
        // is rejected.
        Cr3Track small = t;
        small.width = 300;
        small.height = 200;
        small.gridTiles = 1;
        small.gridColumns = 1;
        small.gridRows = 1;
        small.sample = tiles(1);
        s.tracks = {small, t};
        const Blob file = zqtest::buildCr3(s);
        const zq::HevcGrid g = zq::heifGridLayout(file);
        ASSERT_TRUE(g.found);
        if (!c.found) {
            // When the big track's sample does not match its grid, heifGridLayout returns the
            // small track's 300-wide grid instead.
            EXPECT_EQ(g.width, 300u) << "only the one-tile track has a grid";
            continue;
        }
        EXPECT_EQ(g.width, 6000u);
        EXPECT_EQ(g.columns, 4u);
        EXPECT_EQ(g.rows, 3u);
        ASSERT_EQ(g.tiles.size(), 12u);
        EXPECT_EQ(g.tiles[11].size(), 111u);
        EXPECT_EQ(g.tiles[11][0], 11);
    }
}

} // namespace
