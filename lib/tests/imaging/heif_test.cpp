// HEIF item tables, Exif and JPEG items, libheif-written files and the HEVC wrapper.
#include <gtest/gtest.h>

#include "imaging/exif.h"
#include "imaging/heif.h"
#include "imaging/heif_writer.h"
#include "imaging/image_size.h"
#include "imaging/orientation.h"
#include "imaging/preview.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/heif_encode.h"
#include "support/jpeg_builder.h"

namespace {

using zq::HevcPick;
using zqtest::Blob;
using zqtest::HeifItemSpec;
using zqtest::HeifSpec;

// Tests HEIF reading on synthetic files built from HeifSpec descriptions, and on files that
// libheif encodes. Each HeifSpec lists its properties, gives each item its properties as 1-based
// indexes into that list, and adds item references. buildHeif serialises the spec, and the test
// checks what the item table, the HEVC item picker, the Exif and JPEG item lookups, shownSize and
// the preview finder read back. The libheif tests skip when libheif has no HEVC encoder. The last
// test checks wrapHevcAsHeif: its byte layout, its refusals and that libheif can decode its
// output. coded fills n bytes with one value, so a picked item can be recognised by its size and
// its first byte.
Blob coded(size_t n, uint8_t fill)
{
    return Blob(n, fill);
}

// Properties: 1 hvcC, 2 ispe 4000x3000 (grid), 3 ispe 512x384 (thumbnail), 4 ispe 1000x750
// (tile), 5 ispe 2000x1500 (depth map).
HeifSpec gridFile()
{
    HeifSpec s;
    s.primary = 1;
    // Items below refer to these properties by 1-based index, so {1, 4} means the hvcC plus the
    // 1000x750 ispe.
    s.properties = {zqtest::fakeHvcC(), zqtest::ispeProperty(4000, 3000), zqtest::ispeProperty(512, 384),
                    zqtest::ispeProperty(1000, 750), zqtest::ispeProperty(2000, 1500)};
    // The primary, item 1, is a grid with 8 placeholder bytes and only the 4000x3000 ispe; it has
    // no hvcC.
    s.items.push_back({1, "grid", Blob(8, 0), {2}});
    // Tiles 10 to 13 each hold 100 bytes filled with their own id, so a wrongly picked tile shows
    // up by its size and first byte.
    for (uint32_t t = 10; t < 14; ++t)
        s.items.push_back({t, "hvc1", coded(100, uint8_t(t)), {1, 4}});
    // Item 2 is the 512x384 thumbnail, 50 bytes of 0x22; the test expects it to be the only usable
    // item.
    s.items.push_back({2, "hvc1", coded(50, 0x22), {1, 3}});
    // The depth map is larger than the thumbnail, so a choice made by size alone would take it.
    s.items.push_back({3, "hvc1", coded(70, 0x33), {1, 5}});
    // dimg makes items 10 to 13 tiles of grid 1, thmb ties item 2 to item 1, and auxl ties item 3
    // to item 1; the test expects the tiles and the auxl item to be left out.
    s.references = {{"dimg", 1, {10, 11, 12, 13}}, {"thmb", 2, {1}}, {"auxl", 3, {1}}};
    return s;
}

TEST(HeifItems, GridTilesAuxiliaryImagesAndPrimary)
{
    const Blob file = zqtest::buildHeif(gridFile());
    const zq::HeifItemTable t = zq::heifReadItems(file);
    EXPECT_EQ(t.primaryId, 1u);
    ASSERT_EQ(t.items.size(), 1u) << "tiles, the grid and the auxiliary depth map are not usable";
    EXPECT_EQ(t.items[0].id, 2u);

    // Item 2 is the only item left, so Smallest gives width 512, the 50-byte payload starting with
    // 0x22, and the hvcC that item 2 is associated with.
    const zq::HevcImage smallest = zq::heifPickHevcItem(file, HevcPick::Smallest);
    ASSERT_TRUE(smallest.found);
    EXPECT_EQ(smallest.width, 512u);
    EXPECT_EQ(smallest.data.size(), 50u);
    EXPECT_EQ(smallest.data[0], 0x22);
    EXPECT_EQ(smallest.hvcC.size(), zqtest::fakeHvcC().size());
    const zq::HevcImage other = zq::heifPickHevcItem(file, HevcPick::LargestOther);
    EXPECT_EQ(other.width, 512u) << "the depth map (2000x1500) must never be picked as a preview";
    EXPECT_FALSE(zq::heifPickHevcItem(file, HevcPick::Primary).found) << "a grid primary is not an hvc1 item";
}

TEST(HeifItems, ShownSizeFollowsThePrimaryItemsTurnsAndIgnoresMirrors)
{
    // Properties: 1 hvcC, 2 ispe 4032x3024, 3 irot a quarter, 4 irot three quarters, 5 irot a half,
    // 6 imir; the primary is item 1, and a second picture (item 2), always turned a quarter, must
    // not lend the primary its turn.
    const Blob quarter = zqtest::box("irot", std::vector<uint8_t>{1});
    const Blob threeQuarters = zqtest::box("irot", std::vector<uint8_t>{3});
    const Blob half = zqtest::box("irot", std::vector<uint8_t>{2});
    const Blob mirror = zqtest::box("imir", std::vector<uint8_t>{1});
    struct Row {
        const char* name;
        std::vector<uint16_t> primaryProperties;
        uint32_t width, height;
    };
    // Each row gives the primary's associations as indexes into the property list built in the
    // loop. The 4032x3024 stored size swaps only for an odd number of quarter turns. For example,
    // a quarter plus a quarter makes a half and keeps 4032x3024.
    const Row rows[] = {
        {"no turn", {1, 2}, 4032, 3024},
        {"a quarter: a portrait", {1, 2, 3}, 3024, 4032},
        {"three quarters: a portrait", {1, 2, 4}, 3024, 4032},
        {"a half keeps the sides", {1, 2, 5}, 4032, 3024},
        {"a mirror keeps the sides", {1, 2, 6}, 4032, 3024},
        {"a mirror and a quarter", {1, 2, 6, 3}, 3024, 4032},
        {"two quarters add up to a half", {1, 2, 3, 3}, 4032, 3024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeifSpec s;
        s.primary = 1;
        s.properties = {zqtest::fakeHvcC(), zqtest::ispeProperty(4032, 3024), quarter, threeQuarters, half, mirror};
        s.items.push_back({1, "hvc1", coded(100, 1), row.primaryProperties});
        // Item 2 always carries the quarter turn, so a row without a turn would report 3024 wide
        // if the turn were taken from the wrong item.
        s.items.push_back({2, "hvc1", coded(50, 2), {1, 2, 3}});
        const Blob file = zqtest::buildHeif(s);
        const zq::ImageSize stored = zq::probeImageSize(file);
        ASSERT_TRUE(stored.found);
        EXPECT_EQ(stored.width, 4032u) << "the stored size stays as coded";
        // shownSize gets the whole file as well as the stored size, and the turn is looked up in
        // the file.
        const zq::ImageSize shown = zq::shownSize(stored, file);
        EXPECT_EQ(shown.width, row.width);
        EXPECT_EQ(shown.height, row.height);
        EXPECT_EQ(zq::exifOrientation(file), 1) << "libheif turns the pixels: no second turn";
    }
}

TEST(HeifItems, IlocShapes)
{
    // Each case sets the iloc field widths and the iinf, infe and ipma versions that buildHeif
    // uses.
    struct Case {
        const char* name;
        uint8_t version, offsetSize, lengthSize, baseSize, indexSize;
        uint8_t iinfVersion, infeVersion, ipmaVersion;
        bool ipmaWide;
    };
    const Case cases[] = {
        {"version 0, 4-byte fields", 0, 4, 4, 0, 0, 0, 2, 0, false},
        {"version 1, 8-byte offsets, base offset, extent index", 1, 8, 4, 4, 2, 0, 2, 0, false},
        {"version 2, 32-bit ids everywhere", 2, 4, 8, 8, 4, 1, 3, 1, true},
        {"version 1, zero-size length fields are not sizes", 1, 4, 0, 0, 0, 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifSpec s;
        // 70000 needs a 32-bit id, so it stands as it is only in version 2, which is paired with
        // pitm version 1 and infe version 3. With 16-bit ids it becomes 70000 - 65536 = 4464.
        s.primary = 70000 % (c.version == 2 ? 100000 : 65536);
        s.pitmVersion = c.version == 2 ? 1 : 0;
        s.ilocVersion = c.version;
        s.offsetSize = c.offsetSize;
        s.lengthSize = c.lengthSize;
        s.baseOffsetSize = c.baseSize;
        s.indexSize = c.indexSize;
        s.iinfVersion = c.iinfVersion;
        s.infeVersion = c.infeVersion;
        s.ipmaVersion = c.ipmaVersion;
        s.ipmaWide = c.ipmaWide;
        s.properties = {zqtest::fakeHvcC(), zqtest::ispeProperty(640, 480)};
        // The primary item uses the id chosen above, so the lookup has to match ids at every
        // width.
        s.items.push_back({*s.primary, "hvc1", coded(300, 0x44), {1, 2}});
        const Blob file = zqtest::buildHeif(s);
        const zq::HevcImage img = zq::heifPickHevcItem(file, HevcPick::Primary);
        if (c.lengthSize == 0) {
            EXPECT_FALSE(img.found) << "an extent of length 0 places nothing";
            continue;
        }
        ASSERT_TRUE(img.found);
        EXPECT_EQ(img.width, 640u);
        ASSERT_EQ(img.data.size(), 300u);
        EXPECT_EQ(img.data[0], 0x44);
        // The returned data points into the file's own buffer, at the 300 payload bytes that the
        // builder placed last.
        EXPECT_EQ(img.data.data(), file.data() + file.size() - 300);
    }
}

TEST(HeifItems, UnplaceableItemsAndBadAssociations)
{
    struct Case {
        const char* name;
        HeifItemSpec item;
        std::vector<uint16_t> properties;
    };
    // Each variant is a valid item apart from one changed iloc field, so an empty table can only
    // come from that field.
    HeifItemSpec twoExtents{1, "hvc1", coded(200, 1), {1, 2}};
    twoExtents.extents = 2;
    HeifItemSpec method1{1, "hvc1", coded(200, 1), {1, 2}};
    method1.constructionMethod = 1;
    HeifItemSpec noExtent{1, "hvc1", coded(200, 1), {1, 2}};
    noExtent.extents = 0;
    HeifItemSpec outside{1, "hvc1", coded(200, 1), {1, 2}};
    // 0xFFFFFFF0 + 200 is more than 32 bits can hold and lies far past the end of this small file.
    outside.offsetOverride = 0xFFFFFFF0u;
    // In the association case {0, 3, 2}, index 0 names no property and 3 is past the two
    // properties, so only the ispe is left and there is no hvcC.
    const Case cases[] = {
        {"two extents", twoExtents, {}},
        {"construction method 1", method1, {}},
        {"no extents", noExtent, {}},
        {"data beyond the file", outside, {}},
        {"association index 0 and past the last property", {1, "hvc1", coded(200, 1), {0, 3, 2}}, {}},
        {"no ispe", {1, "hvc1", coded(200, 1), {1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifSpec s;
        s.primary = 1;
        s.properties = {zqtest::fakeHvcC(), zqtest::ispeProperty(64, 64)};
        s.items = {c.item};
        const Blob file = zqtest::buildHeif(s);
        EXPECT_TRUE(zq::heifReadItems(file).items.empty());
        // Every 5-byte prefix of the file is read as well. No result is checked; each read only
        // has to return on truncated input.
        for (size_t n = 0; n < file.size(); n += 5)
            zq::heifReadItems(Blob(file.begin(), file.begin() + long(n)));
    }
}

TEST(HeifItems, ExifItem)
{
    zqtest::ExifSpec exif;
    exif.make = "Apple";
    exif.model = "iPhone 15";
    exif.bodySerial = "XYZ";
    const Blob tiff = zqtest::buildExifTiff(exif);
    HeifSpec s;
    s.primary = 1;
    s.properties = {zqtest::fakeHvcC(), zqtest::ispeProperty(64, 64)};
    // The Exif item has no properties; exifItemData puts the item header in front of the TIFF.
    s.items = {{1, "hvc1", coded(50, 1), {1, 2}}, {2, "Exif", zqtest::exifItemData(tiff), {}}};
    const Blob file = zqtest::buildHeif(s);
    // heifExifItem has to return only the TIFF, equal to the built TIFF in size and in every byte.
    const zq::ByteView block = zq::heifExifItem(file);
    ASSERT_EQ(block.size(), tiff.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), tiff.begin()));
    // readExifIdentity works on the whole HEIF file and finds the same block through the Exif
    // item.
    const zq::ExifIdentity id = zq::readExifIdentity(file);
    EXPECT_EQ(id.model.view(), "iPhone 15");
    EXPECT_EQ(id.serial.view(), "XYZ");

    // A header offset that puts the TIFF at or past the end of the item gives nothing.
    Blob bad = zqtest::exifItemData(tiff);
    bad[0] = 0x7F;
    s.items[1].data = bad;
    EXPECT_TRUE(zq::heifExifItem(zqtest::buildHeif(s)).empty());
}

TEST(HeifItems, JpegItemIsCutAtItsOwnEndAndSkipsAuxiliaryImages)
{
    zqtest::ExifSpec exif;
    exif.thumbnail = zqtest::encodeJpeg(32, 24); // its FF D9 sits inside APP1
    const Blob jpeg = zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(1280, 960));
    const Blob gainMap = zqtest::encodeJpeg(640, 480);
    HeifSpec s;
    s.primary = 1;
    // The gain map, item 5, is listed first, so taking the first JPEG item would give 640x480.
    s.items = {{5, "jpeg", gainMap, {}}, {1, "jpeg", jpeg, {}}};
    // auxl ties item 5 to item 1, and this test expects that link to keep it from being chosen.
    s.references = {{"auxl", 5, {1}}};
    const Blob file = zqtest::buildHeif(s);
    const auto item = zq::heifJpegItem(file);
    ASSERT_TRUE(item.has_value());
    // The length is the whole camera JPEG, so the end was found at the main image's EOI and not at
    // the thumbnail's FF D9 inside APP1.
    EXPECT_EQ(item->length, jpeg.size()) << "cut at the Exif thumbnail's FF D9";
    // Item 1's data ends the file, so its offset is the file size minus its length.
    EXPECT_EQ(item->offset, file.size() - jpeg.size());
    // The preview is the primary JPEG at 1280x960. It is not the 32x24 Exif thumbnail inside it
    // and not the gain map.
    const zq::EmbeddedPreview p = zq::findEmbeddedPreview(file, zq::PreviewPolicy::Thumbnail);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.width, 1280u);
}

TEST(HeifLibheif, ReadsFilesWrittenByLibheif)
{
    if (!zqtest::hasHevcEncoder())
        GTEST_SKIP() << "libheif has no HEVC encoder";
    zqtest::ExifSpec exif;
    exif.model = "Oracle Cam";
    // The 160 and the Exif TIFF come back below as the thumbnail width and the model name.
    const Blob file = zqtest::encodeHeif({640, 480, 160, zqtest::buildExifTiff(exif)});
    const zq::HeifItemTable t = zq::heifReadItems(file);
    // Two usable items: the primary and its thumbnail.
    ASSERT_EQ(t.items.size(), 2u);
    const zq::HevcImage primary = zq::heifPickHevcItem(file, HevcPick::Primary);
    ASSERT_TRUE(primary.found);
    EXPECT_EQ(primary.width, 640u);
    EXPECT_EQ(primary.height, 480u);
    const zq::HevcImage thumb = zq::heifPickHevcItem(file, HevcPick::LargestOther);
    ASSERT_TRUE(thumb.found);
    EXPECT_EQ(thumb.width, 160u);
    // probeImageSize reports the primary's 640 and not the thumbnail's 160.
    EXPECT_EQ(zq::probeImageSize(file).width, 640u);
    EXPECT_EQ(zq::readExifIdentity(file).model.view(), "Oracle Cam");
}

TEST(HeifWriter, WrappedPicturesDecodeWithLibheif)
{
    // Layout: meta is 181 + H bytes and the picture starts at 213 + H.
    const Blob hvcC = zqtest::fakeHvcC(92);
    // fakeHvcC(92) gives 100 bytes, so H is 100: meta is 281 bytes and the picture starts at 313.
    ASSERT_EQ(hvcC.size(), 100u);
    const Blob pic(1000, 0x26);
    const zq::Bytes wrapped = zq::wrapHevcAsHeif(hvcC, pic, 64, 48);
    // 313 bytes come before the 1000-byte picture, which ends the file.
    ASSERT_EQ(wrapped.size(), 313u + 1000u);
    const zq::ByteReader r(wrapped.span());
    // The u32 at byte 24 is the meta size: 181 + 100 = 281.
    EXPECT_EQ(r.u32(24), 281u);
    const zq::HevcImage back = zq::heifPickHevcItem(wrapped.span(), HevcPick::Primary);
    ASSERT_TRUE(back.found);
    // The picked data points into the wrapper at 313, so the reader finds exactly the bytes the
    // writer placed.
    EXPECT_EQ(back.data.data(), wrapped.data() + 313);
    EXPECT_EQ(back.width, 64u);

    struct Refusal {
        const char* name;
        Blob hvcC;
        Blob pic;
        uint32_t w, h;
    };
    // Each refusal returns an empty result: an hvcC of 23 bytes, an empty picture, width 0, and
    // height 65536, which does not fit in 16 bits.
    const Refusal refusals[] = {
        {"hvcC of 23 bytes", Blob(23, 0), pic, 64, 48},
        {"no picture", hvcC, {}, 64, 48},
        {"width 0", hvcC, pic, 0, 48},
        {"height 65536", hvcC, pic, 64, 65536},
    };
    for (const Refusal& c : refusals)
        EXPECT_TRUE(zq::wrapHevcAsHeif(c.hvcC, c.pic, c.w, c.h).empty()) << c.name;

    // None of the checks above needs an encoder; only decoding a real picture with libheif does.
    if (!zqtest::hasHevcEncoder())
        GTEST_SKIP() << "libheif has no HEVC encoder";
    const zqtest::HevcPicture real = zqtest::encodeHevcPicture(96, 64);
    const zq::Bytes file = zq::wrapHevcAsHeif(real.hvcC, real.data, real.width, real.height);
    // An empty result means libheif failed to decode the file; otherwise the pair holds width,
    // then height.
    const auto size = zqtest::libheifDecodedSize(Blob(file.data(), file.data() + file.size()));
    ASSERT_TRUE(size.has_value()) << "libheif cannot decode the wrapper";
    EXPECT_EQ(size->first, 96);
    EXPECT_EQ(size->second, 64);
}

} // namespace
