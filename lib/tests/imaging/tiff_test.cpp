// TIFF readers and the preview IFD walk: both byte orders, loops, the 64-IFD cap, truncation.
#include <gtest/gtest.h>

#include "imaging/tiff.h"
#include "support/jpeg_builder.h"
#include "support/tiff_builder.h"

namespace {

using zq::Endian;
using zqtest::Blob;
using zqtest::TiffBuilder;

const Endian kEndians[] = {Endian::Little, Endian::Big};

// Every reader is run once per byte order so that each value is decoded both ways from the same
// layout the builder writes.
TEST(TiffReaders, ValuesInlineAndByOffsetInBothByteOrders)
{
    for (const Endian e : kEndians) {
        SCOPED_TRACE(e == Endian::Little ? "II" : "MM");
        TiffBuilder t(e);
        const int ifd = t.ifd();
        // Tag 272's text plus its NUL is 16 bytes, more than the 4-byte value field, so the
        // builder stores it elsewhere and the reader must follow the offset.
        t.ascii(ifd, 271, "Nik");             // 4 bytes with NUL: inline
        t.ascii(ifd, 272, "Long model name"); // by offset
        // 4000 fits a SHORT and 70000 needs a LONG, so tiffReadNumber is expected to read both
        // field types into one unsigned result.
        t.shorts(ifd, 256, {4000});
        t.longs(ifd, 257, {70000});
        // Type 2 (ASCII), 50 characters, at an offset far past the end: the read is expected to
        // give an empty string, not fail or read out of range.
        t.raw(ifd, 305, 2, 50, 0x7FFFFFF0); // ASCII pointing outside
        const Blob tiff = t.build();
        ASSERT_TRUE(zq::isTiffHeader(tiff));
        const zq::ByteReader block = zq::tiffReader(tiff);
        // The header's bytes 4 to 7 hold the offset of the first IFD, read in the block's byte
        // order.
        const uint32_t ifd0 = zq::tiffReadU32(block, 4);
        EXPECT_EQ(zq::tiffReadAscii(block, ifd0, 271), "Nik");
        EXPECT_EQ(zq::tiffReadAscii(block, ifd0, 272), "Long model name");
        EXPECT_EQ(zq::tiffReadNumber(block, ifd0, 256), 4000u);
        EXPECT_EQ(zq::tiffReadNumber(block, ifd0, 257), 70000u);
        EXPECT_EQ(zq::tiffReadAscii(block, ifd0, 305), "");
        // A tag the IFD does not hold yields no value at all, unlike the empty string an
        // unreadable ASCII gives.
        EXPECT_FALSE(zq::tiffReadNumber(block, ifd0, 999).has_value());
        // Only 2 bytes remain at this position, so a 4-byte read falls short and is expected to
        // give 0.
        EXPECT_EQ(zq::tiffReadU32(block, tiff.size() - 2), 0u);
    }
}

// isTiffHeader and tiffBlockOf must agree on every header: II or MM, then 42 in that order, then a
// 4-byte offset, 8 bytes in all.
TEST(TiffReaders, HeadersAndBlocks)
{
    const Blob ii{'I', 'I', 42, 0, 8, 0, 0, 0};
    const Blob mm{'M', 'M', 0, 42, 0, 0, 0, 8};
    struct Case {
        const char* name;
        Blob file;
        bool header;
    };
    const Case cases[] = {
        {"II 42", ii, true},
        {"MM 42", mm, true},
        {"II with big-endian 42", Blob{'I', 'I', 0, 42, 8, 0, 0, 0}, false},
        {"magic 43 (BigTIFF) is not TIFF", Blob{'I', 'I', 43, 0, 8, 0, 0, 0}, false},
        {"seven bytes", Blob{'I', 'I', 42, 0, 8, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::isTiffHeader(c.file), c.header);
        EXPECT_EQ(zq::tiffBlockOf(c.file).found, c.header);
    }
    // A JPEG without an Exif APP1 has no TIFF block; with one, the block starts at its header.
    const Blob jpeg = zqtest::encodeJpeg(8, 8);
    EXPECT_FALSE(zq::tiffBlockOf(jpeg).found);
    const Blob withExif = zqtest::jpegInsertAfterSoi(jpeg, {zqtest::exifSegment(mm)});
    const zq::TiffBlock b = zq::tiffBlockOf(withExif);
    ASSERT_TRUE(b.found);
    // 12 bytes is the JPEG SOI (2), the APP1 marker (2), its length (2) and the Exif identifier
    // (6), so the block starts at the MM header inside the segment.
    EXPECT_EQ(b.offset, 12u);
    EXPECT_FALSE(b.littleEndian);
    // The block runs from its header to the end of the file, not only to the end of the segment.
    EXPECT_EQ(b.block.size(), withExif.size() - 12);
}

// One IFD holding a JPEG candidate at a blob, for walk tests.
void addJpeg(TiffBuilder& t, int ifd, int blob)
{
    // Tags 513 and 514 give a JPEG's offset and length, so each IFD given these yields one JPEG
    // candidate.
    t.blobOffset(ifd, 513, blob);
    t.blobLength(ifd, 514, blob);
}

std::vector<zq::PreviewCandidate> collect(const Blob& tiff)
{
    std::vector<zq::PreviewCandidate> jpegs;
    std::vector<zq::RgbStripCandidate> rgbs;
    // RGB strip candidates are collected but dropped: the walk tests count JPEG candidates only.
    zq::tiffCollectPreviews(zq::tiffReader(tiff), jpegs, rgbs);
    return jpegs;
}

TEST(TiffWalk, LoopsAreWalkedOnceAndAtMost64Ifds)
{
    for (const Endian e : kEndians) {
        SCOPED_TRACE(e == Endian::Little ? "II" : "MM");
        {
            TiffBuilder t(e);
            const int blob = t.blob(Blob{0xFF, 0xD8, 0xFF, 0xD9});
            const int a = t.ifd(), b = t.ifd(), c = t.ifd();
            for (int i : {a, b, c})
                addJpeg(t, i, blob);
            t.next(a, b);
            t.next(b, c);
            t.next(c, a);           // next-IFD loop
            t.pointer(b, 34665, a); // and an Exif pointer back to IFD0
            t.subIfds(c, {a, b, c});
            // The one blob is listed by all three IFDs, so three candidates means one per IFD:
            // IFDs are not revisited, but a blob seen before is not filtered out.
            EXPECT_EQ(collect(t.build()).size(), 3u) << "a loop walked more than once";
        }
        {
            TiffBuilder t(e);
            const int blob = t.blob(Blob{0xFF, 0xD8, 0xFF, 0xD9});
            int prev = -1;
            for (int i = 0; i < 70; ++i) {
                const int ifd = t.ifd();
                addJpeg(t, ifd, blob);
                if (prev >= 0)
                    t.next(prev, ifd);
                prev = ifd;
            }
            // A chain of 70 IFDs, each with a JPEG: one candidate per IFD shows where the walk
            // stops.
            EXPECT_EQ(collect(t.build()).size(), 64u) << "more than 64 IFDs walked";
        }
    }
}

TEST(TiffWalk, OrderTruncationAndBadPointers)
{
    TiffBuilder t(Endian::Big);
    // Blob lengths 10 to 13 mark which IFD each candidate came from.
    const int j0 = t.blob(Blob(10, 0)), j1 = t.blob(Blob(11, 0)), j2 = t.blob(Blob(12, 0)), j3 = t.blob(Blob(13, 0));
    const int ifd0 = t.ifd(), ifd1 = t.ifd(), exif = t.ifd(), subA = t.ifd(), subB = t.ifd();
    addJpeg(t, ifd0, j0);
    addJpeg(t, ifd1, j1);
    addJpeg(t, subA, j2);
    addJpeg(t, subB, j3);
    t.next(ifd0, ifd1);
    t.pointer(ifd0, 34665, exif);
    t.subIfds(ifd0, {subA, subB});
    // Tag 330 (SubIFDs) as one LONG pointing far outside: the bad pointer is expected to be
    // skipped without losing the other candidates.
    t.raw(exif, 330, 4, 1, 0xFFFFFFF0); // a SubIFD far outside
    const Blob tiff = t.build();
    // IFD0, then the next IFD, then the Exif IFD, then SubIFDs last listed first.
    const auto got = collect(tiff);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].length, 10u);
    EXPECT_EQ(got[1].length, 11u);
    // subB, listed last, comes before subA.
    EXPECT_EQ(got[2].length, 13u);
    EXPECT_EQ(got[3].length, 12u);

    // An IFD whose entries run past the block yields nothing and its next pointer is not taken.
    const Blob cut(tiff.begin(), tiff.begin() + t.ifdOffset(ifd0) + 10);
    // The cut leaves IFD0's 2-byte entry count and 8 more bytes, less than one 12-byte entry.
    EXPECT_TRUE(collect(cut).empty());
    // Every prefix: no crash, never more than the whole file gives.
    for (size_t n = 0; n <= tiff.size(); ++n)
        EXPECT_LE(collect(Blob(tiff.begin(), tiff.begin() + long(n))).size(), 4u);
}

TEST(TiffWalk, RgbStripsAndJpegStrips)
{
    TiffBuilder t(Endian::Little);
    // 4 by 3 pixels of 3 samples each, 36 bytes.
    const int strip = t.blob(Blob(4 * 3 * 3, 0x40));
    const int ifd = t.ifd();
    t.shorts(ifd, 256, {4});
    t.shorts(ifd, 257, {3});
    // Compression 1 (none) and photometric 2 (RGB) with 3 samples make this IFD an RGB strip
    // candidate rather than a JPEG one.
    t.shorts(ifd, 259, {1});
    t.shorts(ifd, 262, {2});
    t.shorts(ifd, 277, {3});
    t.blobOffset(ifd, 273, strip);
    t.blobLength(ifd, 279, strip);
    const int js = t.blob(Blob{0xFF, 0xD8, 0xFF, 0, 0});
    const int jifd = t.ifd();
    t.next(ifd, jifd);
    // Compression 7 (JPEG) with photometric 6 (YCbCr): the single strip, found through 273 and 279
    // rather than 513 and 514, becomes a JPEG candidate.
    t.shorts(jifd, 259, {7});
    t.shorts(jifd, 262, {6});
    t.blobOffset(jifd, 273, js);
    t.blobLength(jifd, 279, js);
    const Blob tiff = t.build();
    std::vector<zq::PreviewCandidate> jpegs;
    std::vector<zq::RgbStripCandidate> rgbs;
    zq::tiffCollectPreviews(zq::tiffReader(tiff), jpegs, rgbs);
    ASSERT_EQ(rgbs.size(), 1u);
    EXPECT_EQ(rgbs[0].width, 4u);
    EXPECT_EQ(rgbs[0].height, 3u);
    EXPECT_EQ(rgbs[0].offset, t.blobPosition(strip));
    ASSERT_EQ(jpegs.size(), 1u);
    EXPECT_EQ(jpegs[0].offset, t.blobPosition(js));
    // The candidate's length is the strip's byte count, 5, even though the strip holds no complete
    // JPEG.
    EXPECT_EQ(jpegs[0].length, 5u);
}

} // namespace
