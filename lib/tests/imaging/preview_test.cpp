// The preview choice by policy over raws, camera JPEGs and damaged inputs.
#include <gtest/gtest.h>

#include "imaging/image_size.h"
#include "imaging/preview.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/image_checks.h"
#include "support/jpeg_builder.h"

namespace {

using zq::PreviewPolicy;
using zqtest::Blob;

// Tests how findEmbeddedPreview chooses a preview under each PreviewPolicy in TIFF-style raws, in
// camera JPEGs with Exif thumbnails and MPF images, and in cut or altered files. Expect holds the
// wanted outcome. check compares it with the returned preview: found, width, height and whether
// the preview is RGB pixels. It also checks that the preview bytes lie inside the input file, and
// that probeImageSize reads the same width from a JPEG preview. Each test builds a file from a
// RawSpec or an ExifSpec and calls check once per policy. Candidates with equal pixel counts keep
// the first one found.
struct Expect {
    bool found;
    uint32_t width = 0;
    uint32_t height = 0;
    bool isRgb = false;
};

void check(const Blob& file, PreviewPolicy policy, Expect want, const char* what)
{
    SCOPED_TRACE(std::string(what) + " policy " + std::to_string(int(policy)));
    const zq::EmbeddedPreview p = zq::findEmbeddedPreview(file, policy);
    ASSERT_EQ(p.found, want.found);
    // When no preview is wanted, nothing else is compared.
    if (!want.found)
        return;
    EXPECT_EQ(p.width, want.width);
    EXPECT_EQ(p.height, want.height);
    EXPECT_EQ(p.isRgb, want.isRgb);
    // These two bounds check that the preview is a view into the file's own buffer.
    ASSERT_GE(p.bytes.data(), file.data());
    ASSERT_LE(p.bytes.data() + p.bytes.size(), file.data() + file.size()) << "a view outside the file";
    // An RGB strip holds raw pixels and no JPEG header, so only JPEG previews are probed again.
    if (!p.isRgb) {
        const zq::ImageSize s = zq::probeImageSize(p.bytes);
        EXPECT_EQ(s.width, want.width);
    }
}

TEST(EmbeddedPreview, TiffRawsByPolicy)
{
    const Blob small = zqtest::encodeJpeg(320, 213);
    const Blob display = zqtest::encodeJpeg(1620, 1080);
    const Blob full = zqtest::encodeJpeg(3000, 2000);
    // Every case runs in both TIFF byte orders.
    for (const zq::Endian e : {zq::Endian::Little, zq::Endian::Big}) {
        zqtest::RawSpec nef;
        nef.exif.endian = e;
        // Three candidates: a 160x120 RGB strip and SubIFD JPEGs of 1620x1080 and 3000x2000.
        nef.rgbThumbWidth = 160;
        nef.rgbThumbHeight = 120;
        nef.subIfdJpegs = {display, full};
        nef.rawBytes = 5000;
        const Blob file = zqtest::buildTiffRaw(nef);
        check(file, PreviewPolicy::Thumbnail, {true, 160, 120, true}, "NEF-like: RGB strip is the smallest");
        check(file, PreviewPolicy::Display, {true, 1620, 1080}, "NEF-like display");
        check(file, PreviewPolicy::Full, {true, 3000, 2000}, "NEF-like full");

        zqtest::RawSpec one;
        one.exif.endian = e;
        one.subIfdJpegs = {display};
        const Blob single = zqtest::buildTiffRaw(one);
        check(single, PreviewPolicy::Thumbnail, {true, 1620, 1080}, "one JPEG: thumbnail");
        // With one candidate only Thumbnail finds a preview; Full and Display find nothing.
        check(single, PreviewPolicy::Full, {false}, "one JPEG: largest equals smallest");
        check(single, PreviewPolicy::Display, {false}, "one JPEG: the display winner is the largest");

        zqtest::RawSpec strips;
        strips.exif.endian = e;
        strips.ifd0Jpeg = small;
        strips.stripJpegs = {full};
        const Blob stripFile = zqtest::buildTiffRaw(strips);
        check(stripFile, PreviewPolicy::Thumbnail, {true, 320, 213}, "JPEG in IFD0");
        check(stripFile, PreviewPolicy::Full, {true, 3000, 2000}, "compression-7 strip");
        check(stripFile, PreviewPolicy::Display, {false}, "only display-size JPEG is the largest");
        EXPECT_EQ(zq::probeImageSize(stripFile).width, 3000u) << "raw size falls back to the largest preview";
    }
}

TEST(EmbeddedPreview, EqualCandidatesKeepTheFirst)
{
    zqtest::RawSpec spec;
    // 1200x800 and 800x1200 both have 960,000 pixels. a sits in IFD0 and b in a SubIFD, and a is
    // expected because it is found first.
    const Blob a = zqtest::encodeJpeg(1200, 800, {90, false, false});
    const Blob b = zqtest::encodeJpeg(800, 1200, {50, false, false});
    const Blob big = zqtest::encodeJpeg(2400, 1600);
    spec.ifd0Jpeg = a;
    spec.subIfdJpegs = {b, big};
    const Blob file = zqtest::buildTiffRaw(spec);
    for (const PreviewPolicy p : {PreviewPolicy::Thumbnail, PreviewPolicy::Display}) {
        const zq::EmbeddedPreview got = zq::findEmbeddedPreview(file, p);
        ASSERT_TRUE(got.found);
        EXPECT_EQ(got.width, 1200u) << "equal pixel counts: the first found stays";
        // The byte count confirms that JPEG a itself was returned.
        EXPECT_EQ(got.bytes.size(), a.size());
    }
}

TEST(EmbeddedPreview, CameraJpegs)
{
    zqtest::ExifSpec exif;
    exif.thumbnail = zqtest::encodeJpeg(160, 120);
    const Blob primary = zqtest::encodeJpeg(2000, 1500);
    const Blob mpf = zqtest::encodeJpeg(1920, 1440);
    for (const zq::Endian e : {zq::Endian::Little, zq::Endian::Big}) {
        exif.endian = e;
        // The camera JPEG has a 2000x1500 main image, a 1920x1440 MPF image and the 160x120 Exif
        // thumbnail.
        const Blob withMpf = zqtest::buildCameraJpeg(exif, primary, {mpf});
        check(withMpf, PreviewPolicy::Thumbnail, {true, 160, 120}, "Exif thumbnail");
        check(withMpf, PreviewPolicy::Display, {true, 1920, 1440}, "MPF image for display");
        check(withMpf, PreviewPolicy::Full, {false}, "a JPEG input never answers full");

        // A default ExifSpec has no thumbnail, so the MPF image is the only candidate.
        const Blob onlyMpf = zqtest::buildCameraJpeg(zqtest::ExifSpec{}, primary, {mpf});
        check(onlyMpf, PreviewPolicy::Display, {true, 1920, 1440},
              "a camera JPEG whose only display image is also its largest still gets it");
        // With MPF but no Exif APP1 segment the test expects nothing.
        const Blob noExif = zqtest::jpegWithMpf(primary, {mpf}, e);
        check(noExif, PreviewPolicy::Display, {false}, "MPF without an Exif segment");

        // A frame of no width or no height is passed over for the next candidate.
        for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{0, 120}, {160, 0}}) {
            zqtest::ExifSpec empty = exif;
            // Width 0 or height 0 is written into the thumbnail's frame header, and the next
            // candidate, the MPF image, is expected.
            empty.thumbnail = zqtest::jpegWithFrameSize(exif.thumbnail, w, h);
            const Blob file = zqtest::buildCameraJpeg(empty, primary, {mpf});
            check(file, PreviewPolicy::Thumbnail, {true, 1920, 1440}, "a thumbnail with an empty frame");
        }
    }
}

TEST(EmbeddedPreview, HostileInputsGiveNotFound)
{
    zqtest::RawSpec spec;
    spec.rgbThumbWidth = 16;
    spec.rgbThumbHeight = 8;
    spec.subIfdJpegs = {zqtest::encodeJpeg(64, 64), zqtest::encodeJpeg(128, 128)};
    const Blob file = zqtest::buildTiffRaw(spec);
    // Prefixes every 7 bytes are tried under all three policies; any preview found must end inside
    // the cut.
    for (size_t n = 0; n < file.size(); n += 7) {
        const Blob cut(file.begin(), file.begin() + long(n));
        for (const PreviewPolicy p : {PreviewPolicy::Thumbnail, PreviewPolicy::Full, PreviewPolicy::Display}) {
            const zq::EmbeddedPreview got = zq::findEmbeddedPreview(cut, p);
            if (got.found) {
                EXPECT_LE(got.bytes.data() + got.bytes.size(), cut.data() + cut.size());
            }
        }
    }
    Blob magic = file;
    // Byte 2 lies in the TIFF magic field, so setting it to 43 makes the header no longer read as
    // TIFF.
    magic[2] = 43;
    EXPECT_FALSE(zq::findEmbeddedPreview(magic, PreviewPolicy::Thumbnail).found);
    // Empty input gives not found.
    EXPECT_FALSE(zq::findEmbeddedPreview(Blob{}, PreviewPolicy::Thumbnail).found);
}

} // namespace
