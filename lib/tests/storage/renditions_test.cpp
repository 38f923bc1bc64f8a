// A photo's renditions from its arriving file: the original first, then on the thumbnailer the
// thumbnail and display copy (an embedded preview that fits as it is, otherwise a shrunk JPEG),
// the display copy's histogram; and display copies made on demand from the stored original.
#include <gtest/gtest.h>

#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/camera_files.h"
#include "support/heif_encode.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

class RenditionsTest : public StorageFixture {
protected:
    zq::String root() const { return zq::String(m_root.string()); }
    static zq::Bytes bytesOf(const Blob& blob) { return zq::Bytes(std::span<const uint8_t>(blob)); }
};

struct Size {
    uint32_t width;
    uint32_t height;
};

TEST_F(RenditionsTest, EveryKindOfFileGetsThumbnailDisplayCopyAndHistogramInOrder)
{
    const Blob exifThumb = encodeJpeg(160, 120);
    const Blob mpfPreview = encodeJpeg(1620, 1080);
    const Blob rawPreview = encodeJpeg(640, 480);
    const Blob primary = encodeJpeg(3000, 2000);
    ExifSpec exif;
    exif.thumbnail = exifThumb;
    RawSpec raw;
    raw.exif.make = "NIKON CORPORATION";
    raw.exif.model = "NIKON Z 6";
    raw.subIfdJpegs = {rawPreview};
    raw.rawBytes = 4096;

    struct Case {
        const char* fault;
        Blob file;
        const char* cameraFilename;
        Size thumbnail;
        const Blob* thumbnailBytes; // the embedded preview used unchanged, or null
        Size display;
        const Blob* displayBytes;
    };
    const Case cases[] = {
        {"an MPF preview that fits not used", buildCameraJpeg(exif, primary, {mpfPreview}), "IMG_0001.JPG",
         {160, 120}, &exifThumb, {1620, 1080}, &mpfPreview},
        {"no display copy when only the Exif thumbnail is embedded", buildCameraJpeg(exif, primary), "IMG_0002.JPG",
         {160, 120}, &exifThumb, {1620, 1080}, nullptr},
        {"no renditions for a JPEG without embedded pictures", primary, "IMG_0003.JPG", {360, 240}, nullptr,
         {1620, 1080}, nullptr},
        {"a small JPEG enlarged for display", encodeJpeg(1000, 800), "IMG_0004.JPG", {360, 288}, nullptr, {1000, 800},
         nullptr},
        {"a raw whose only JPEG is small gets no display copy", buildTiffRaw(raw), "DSC_0005.NEF", {640, 480},
         &rawPreview, {640, 480}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const zq::String photo = seedPhoto(c.cameraFilename);
        const zq::Bytes bytes = bytesOf(c.file);
        ASSERT_TRUE(zq::cameraStorePhotoFile(original(photo, c.file, c.cameraFilename), root(), 5));
        ASSERT_TRUE(zq::cameraQueueRenditions(photo, m_camera, root(), 5, bytes));
        waitThumbnailer();

        const auto events = takeEvents();
        EXPECT_EQ(renditionEvents(events), 3u);
        for (const auto& e : events) {
            if (e.kind == zq::EventKind::RenditionMade) {
                EXPECT_EQ(e.camera, 5);
            }
        }

        const auto rows = renditions(photo);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].kind.str(), "original");
        EXPECT_EQ(rows[1].kind.str(), "original-thumbnail");
        EXPECT_EQ(rows[2].kind.str(), "original-display");
        const fs::path folder = fs::path(rows[0].path.str()).parent_path();
        const std::string stem = fs::path(rows[0].path.str()).stem().string();
        EXPECT_EQ(rows[1].path.str(), (folder / (stem + "-thumbnail.jpg")).string());
        EXPECT_EQ(rows[2].path.str(), (folder / (stem + "-display.jpg")).string());

        const Size made[] = {c.thumbnail, c.display};
        const Blob* same[] = {c.thumbnailBytes, c.displayBytes};
        for (int i = 0; i < 2; ++i) {
            const zq::RenditionRow& row = rows[1 + i];
            EXPECT_EQ(row.width, made[i].width) << row.kind.str();
            EXPECT_EQ(row.height, made[i].height) << row.kind.str();
            EXPECT_EQ(row.format, 1);
            const Blob written = readFile(row.path.str());
            EXPECT_EQ(static_cast<int64_t>(written.size()), row.byteSize);
            if (same[i]) {
                EXPECT_EQ(written, *same[i]) << row.kind.str() << " is not the embedded preview";
            }
        }
        const auto histogram = zq::dbHistogramGet(photo);
        ASSERT_TRUE(histogram);
        EXPECT_EQ(histogram->total, c.display.width * c.display.height);
    }
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 0u);
}

TEST_F(RenditionsTest, AHeicIsDecodedForItsRenditions)
{
    if (!hasHevcEncoder())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    HeifEncodeOptions options;
    options.width = 1280;
    options.height = 960;
    const Blob heic = encodeHeif(options);
    const zq::String photo = seedPhoto("IMG_0001.HEIC");
    ASSERT_TRUE(zq::cameraStorePhotoFile(original(photo, heic, "IMG_0001.HEIC"), root(), 0));
    ASSERT_TRUE(zq::cameraQueueRenditions(photo, m_camera, root(), 0, bytesOf(heic)));
    waitThumbnailer();

    EXPECT_EQ(renditionEvents(takeEvents()), 3u);
    const auto display = renditionOfKind(photo, "original-display");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->width, 1280u);
    EXPECT_EQ(display->height, 960u);
    EXPECT_TRUE(renditionOfKind(photo, "original-thumbnail"));
    EXPECT_TRUE(zq::dbHistogramGet(photo));
    EXPECT_EQ(fs::path(display->path.str()).extension(), ".jpg");
}

TEST_F(RenditionsTest, ADisplayCopyIsMadeOnDemandFromTheStoredOriginal)
{
    // A large JPEG original: shrunk to 1620 on its long edge, with a histogram.
    const zq::String photo = seedPhoto();
    ASSERT_TRUE(zq::cameraStorePhotoFile(original(photo, encodeJpeg(2400, 3000)), root(), 0));
    takeEvents();
    ASSERT_TRUE(zq::cameraRequestRenditions(photo));
    waitThumbnailer();
    const auto display = renditionOfKind(photo, "original-display");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->width, 1296u);
    EXPECT_EQ(display->height, 1620u);
    EXPECT_TRUE(zq::dbHistogramGet(photo));
    EXPECT_EQ(renditionEvents(takeEvents()), 1u);

    // With a display copy, nothing more is made.
    EXPECT_TRUE(zq::cameraRequestRenditions(photo));
    waitThumbnailer();
    EXPECT_EQ(renditions(photo).size(), 2u);
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);

    // No local original: the request is for sync to answer.
    EXPECT_FALSE(zq::cameraRequestRenditions(seedPhoto()));
}

TEST_F(RenditionsTest, OriginalsThatGiveNoDisplayCopyAreLoggedAndLeaveNoRow)
{
    RawSpec rgbOnly; // a raw whose only picture is an uncompressed strip
    rgbOnly.rgbThumbWidth = 160;
    rgbOnly.rgbThumbHeight = 120;
    rgbOnly.rawBytes = 4096;
    const zq::String undecodable = seedPhoto("DSC_0001.NEF");
    ASSERT_TRUE(zq::cameraStorePhotoFile(original(undecodable, buildTiffRaw(rgbOnly), "DSC_0001.NEF"), root(), 0));

    const zq::String vanished = seedPhoto();
    ASSERT_TRUE(zq::cameraStorePhotoFile(original(vanished, encodeJpeg(64, 48)), root(), 0));
    const std::string vanishedPath = renditionOfKind(vanished, "original")->path.str();
    fs::remove(vanishedPath);
    takeEvents();

    ASSERT_TRUE(zq::cameraRequestRenditions(undecodable));
    ASSERT_TRUE(zq::cameraRequestRenditions(vanished));
    waitThumbnailer();
    EXPECT_FALSE(renditionOfKind(undecodable, "original-display"));
    EXPECT_FALSE(renditionOfKind(vanished, "original-display"));
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);
    EXPECT_EQ(m_log.count("thumbnailer: no original-display can be made from the original of " + undecodable.str()),
              1u);
    EXPECT_EQ(m_log.count("thumbnailer: could not read the original of " + vanished.str() + " at \"" + vanishedPath +
                          "\""),
              1u);
}

} // namespace
} // namespace zqtest
