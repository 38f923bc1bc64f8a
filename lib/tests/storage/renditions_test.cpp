// A photo's renditions from its arriving file: the original first, then on the thumbnailer the
// thumbnail and display copy (an embedded preview that fits as it is, otherwise a shrunk JPEG),
// the display copy's histogram; and display copies made on demand from the stored original.
#include <gtest/gtest.h>

#include <array>

#include "db/db_photos.h"
#include "imaging/codec.h"
#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/camera_files.h"
#include "support/heif_encode.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

// Each test seeds a photo through the storage fixture, stores its original with storePhotoFile,
// hands the same bytes to queueRenditions or requestRenditions, and then blocks on waitThumbnailer
// before reading rendition rows, histograms and events, because the renditions are written on the
// thumbnailer's worker and not on the test thread. root and bytesOf only turn the temporary photo
// root and test blobs into the library's string and byte types. Expected sizes follow a long edge
// of 360 for thumbnails and 1620 for display copies, unless an embedded preview is used unchanged
// or the picture is already smaller. The orientation test builds its pictures with shownAt and
// storedQuadrants and checks them with expectUpright.
class RenditionsTest : public StorageFixture {
protected:
    zq::String root() const { return zq::String(m_root.string()); }
    static zq::Bytes bytesOf(const Blob& blob) { return zq::Bytes(std::span<const uint8_t>(blob)); }
};

struct Size {
    uint32_t width;
    uint32_t height;
};

TEST_F(RenditionsTest, EveryKindOfFileGetsThumbnailDisplayCopyAndHistogram)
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

    // The fault text is traced, so a failing case names what its expectations would catch; a null
    // thumbnailBytes or displayBytes means only the size is checked, because that rendition is a
    // shrunk re-encode rather than a copied preview.
    struct Case {
        const char* fault;
        Blob file;
        const char* cameraFilename;
        Size thumbnail;
        const Blob* thumbnailBytes; // the embedded preview used unchanged, or null
        Size display;
        const Blob* displayBytes;
    };
    // Worked sizes: the bare 3000 x 2000 JPEG gives a thumbnail scaled by 360/3000 to 360 x 240
    // and a display copy scaled by 1620/3000 to 1620 x 1080; the 1000 x 800 JPEG keeps its size
    // for display and shrinks to 360 x 288; the raw's 640 x 480 JPEG gives 360 x 270 and stays 640
    // x 480.
    const Case cases[] = {
        {"an MPF preview that fits not used",
         buildCameraJpeg(exif, primary, {mpfPreview}),
         "IMG_0001.JPG",
         {160, 120},
         &exifThumb,
         {1620, 1080},
         &mpfPreview},
        {"no display copy when only the Exif thumbnail is embedded",
         buildCameraJpeg(exif, primary),
         "IMG_0002.JPG",
         {160, 120},
         &exifThumb,
         {1620, 1080},
         nullptr},
        {"no renditions for a JPEG without embedded pictures",
         primary,
         "IMG_0003.JPG",
         {360, 240},
         nullptr,
         {1620, 1080},
         nullptr},
        {"a small JPEG enlarged for display",
         encodeJpeg(1000, 800),
         "IMG_0004.JPG",
         {360, 288},
         nullptr,
         {1000, 800},
         nullptr},
        {"a raw whose only JPEG is small gets no display copy",
         buildTiffRaw(raw),
         "DSC_0005.NEF",
         {360, 270},
         nullptr,
         {640, 480},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The camera filename goes to both seedPhoto and original, so the photo row and the stored
        // file agree on the case's name, the .NEF raw included.
        const zq::String photo = seedPhoto(c.cameraFilename);
        const zq::Bytes bytes = bytesOf(c.file);
        // Camera 5 is passed to both storing and queuing; the loop below checks that every
        // rendition event carries it.
        ASSERT_TRUE(zq::storePhotoFile(original(photo, c.file, c.cameraFilename), root(), 5));
        ASSERT_TRUE(zq::queueRenditions(photoRow(photo), root(), 5, bytes));
        waitThumbnailer();

        const auto events = takeEvents();
        // Three rendition events: one from storing the original and two from the thumbnailer,
        // since no takeEvents runs between the store and the queue.
        EXPECT_EQ(renditionEvents(events), 3u);
        for (const auto& e : events) {
            if (e.kind == zq::EventKind::RenditionMade) {
                EXPECT_EQ(e.camera, 5);
            }
        }

        // The thumbnail and the display copy may be made on two workers at once, in either order.
        std::vector<zq::RenditionRow> rows = renditions(photo);
        // The original is first because it is stored before anything is queued; only the thumbnail
        // and display rows can come in either order.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].kind.str(), "original");
        if (rows[1].kind.str() == "original-display")
            std::swap(rows[1], rows[2]);
        EXPECT_EQ(rows[1].kind.str(), "original-thumbnail");
        EXPECT_EQ(rows[2].kind.str(), "original-display");
        // Rendition paths derive from the original's: the same folder and its stem with
        // -thumbnail.jpg or -display.jpg, whatever the original's own extension.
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
            // The recorded byte size must match what is actually on disk, for copied previews and
            // re-encodes alike.
            EXPECT_EQ(static_cast<int64_t>(written.size()), row.byteSize);
            if (same[i]) {
                EXPECT_EQ(written, *same[i]) << row.kind.str() << " is not the embedded preview";
            }
        }
        // The histogram is taken from the display copy.
        const auto histogram = zq::dbHistogramGet(photo);
        ASSERT_TRUE(histogram);
        // One count per display pixel: 1620 x 1080 = 1749600 for the shrunk cases, 640 x 480 =
        // 307200 for the raw.
        EXPECT_EQ(histogram->total, c.display.width * c.display.height);
    }
    // No warning may be logged in any case, including the JPEG and raw that carry no usable
    // preview.
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 0u);
}

TEST_F(RenditionsTest, APhotoWithoutPreviewsIsDecodedOnceForAllThreeRenditions)
{
    // The same photo is run twice, once with the queue already full of undecoded bytes and once
    // without; in both the decode count must rise by exactly one.
    for (const bool overTheCap : {false, true}) {
        SCOPED_TRACE(overTheCap ? "decoded by the producer" : "decoded by the thumbnailer");
        const Blob file = encodeJpeg(2400, 1600);
        const zq::String photo = seedPhoto();
        ASSERT_TRUE(zq::storePhotoFile(original(photo, file), root(), 0));
        // Holding the thumbnailer keeps queued jobs waiting, so the filler and the photo's work
        // are both queued before any worker runs.
        zq::thumbnailerHold(true);
        std::vector<zq::ThumbnailJob> filler;
        if (overTheCap) {
            zq::ThumbnailJob big;
            big.photoUuid = "p";
            big.kind = "original-thumbnail";
            big.decode = true;
            // The filler's bytes alone fill THUMBNAILER_DECODE_CAP; per the trace label, this
            // moves the photo's decode to the queuing side.
            big.bytes = zq::Bytes(std::vector<uint8_t>(zq::THUMBNAILER_DECODE_CAP, 0)); // nothing decodes zeros
            ASSERT_TRUE(zq::thumbnailerEnqueue(std::move(big)));
        }
        // The counter is read before queueRenditions and compared once the thumbnailer is idle, so
        // the single allowed decode must serve the thumbnail, the display copy and the histogram.
        const uint64_t before = zq::jpegDecodeCount();
        ASSERT_TRUE(zq::queueRenditions(photoRow(photo), root(), 0, bytesOf(file)));
        zq::thumbnailerHold(false);
        waitThumbnailer();
        EXPECT_EQ(zq::jpegDecodeCount() - before, 1u) << "the file was decoded more than once";
        const auto thumbnail = renditionOfKind(photo, "original-thumbnail");
        const auto display = renditionOfKind(photo, "original-display");
        ASSERT_TRUE(thumbnail && display);
        // 2400 x 1600 shrinks to a 360 x 240 thumbnail and a 1620 x 1080 display copy, so the
        // histogram total is 1749600.
        EXPECT_EQ(thumbnail->width, 360u);
        EXPECT_EQ(display->width, 1620u);
        const auto histogram = zq::dbHistogramGet(photo);
        ASSERT_TRUE(histogram);
        EXPECT_EQ(histogram->total, 1620u * 1080u);
        const auto rows = renditions(photo);
        ASSERT_EQ(rows.size(), 3u);
        // One job writes both; over the cap the two finished JPEGs are two jobs, which two workers
        // may write in either order.
        if (!overTheCap) {
            EXPECT_EQ(rows[1].kind.str(), "original-thumbnail") << "the thumbnail comes first, as photos arrive";
        }
    }
}

TEST_F(RenditionsTest, AHeicIsDecodedForItsRenditions)
{
    // Without an HEVC encoder no HEIC test input can be built, so the test is skipped instead of
    // failing.
    if (!hasHevcEncoder())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    HeifEncodeOptions options;
    options.width = 1280;
    options.height = 960;
    const Blob heic = encodeHeif(options);
    const zq::String photo = seedPhoto("IMG_0001.HEIC");
    ASSERT_TRUE(zq::storePhotoFile(original(photo, heic, "IMG_0001.HEIC"), root(), 0));
    ASSERT_TRUE(zq::queueRenditions(photoRow(photo), root(), 0, bytesOf(heic)));
    waitThumbnailer();

    // Three events here too: the original's and the two the thumbnailer writes.
    EXPECT_EQ(renditionEvents(takeEvents()), 3u);
    const auto display = renditionOfKind(photo, "original-display");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->width, 1280u);
    EXPECT_EQ(display->height, 960u);
    EXPECT_TRUE(zq::dbHistogramGet(photo));
    // The display copy is written as JPEG even though the original is HEIC.
    EXPECT_EQ(fs::path(display->path.str()).extension(), ".jpg");
    // The file has no thumbnail item: its one picture is shrunk, not stored again as a thumbnail.
    const auto thumbnail = renditionOfKind(photo, "original-thumbnail");
    ASSERT_TRUE(thumbnail);
    // 1280 x 960 scaled by 360/1280 gives 360 x 270.
    EXPECT_EQ(thumbnail->width, 360u);
    EXPECT_EQ(thumbnail->height, 270u);
    EXPECT_NE(readFile(thumbnail->path.str()), readFile(display->path.str()));
}

// Where a stored pixel is seen, by the EXIF definition of each orientation (stored size w x h).
void shownAt(uint16_t orientation, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy, uint32_t& dx, uint32_t& dy)
{
    // Worked example: a stored 4 x 3 picture in orientation 6 sends stored (0, 0) to (3 - 1 - 0,
    // 0) = (2, 0), the top right of the 3 x 4 picture as seen; orientations 5 to 8 swap the axes,
    // so dx then ranges over h and dy over w.
    switch (orientation) {
    case 2:
        dx = w - 1 - sx;
        dy = sy;
        break;
    case 3:
        dx = w - 1 - sx;
        dy = h - 1 - sy;
        break;
    case 4:
        dx = sx;
        dy = h - 1 - sy;
        break;
    case 5:
        dx = sy;
        dy = sx;
        break;
    case 6:
        dx = h - 1 - sy;
        dy = sx;
        break; // turned a quarter clockwise to be seen
    case 7:
        dx = h - 1 - sy;
        dy = w - 1 - sx;
        break;
    case 8:
        dx = sy;
        dy = w - 1 - sx;
        break;
    // Orientation 1, and any value outside 2 to 8, leaves the pixel where it is stored.
    default:
        dx = sx;
        dy = sy;
        break;
    }
}

// Colours in quadrant order top left, top right, bottom left, bottom right; each pair differs by
// at least 170 in some channel, far beyond expectUpright's tolerance.
constexpr std::array<std::array<uint8_t, 3>, 4> kQuadrants = {
    {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {230, 230, 230}}};

// A picture seen as shownWidth x shownHeight with a colour per quadrant (top left, top right,
// bottom left, bottom right), stored as a camera held in `orientation` writes it.
Blob storedQuadrants(uint16_t orientation, uint32_t shownWidth, uint32_t shownHeight)
{
    // Orientations 5 to 8 transpose, so their stored picture has its sides swapped: a 480 x 720
    // portrait in orientation 6 is stored as 720 x 480.
    const bool swap = orientation >= 5;
    const uint32_t w = swap ? shownHeight : shownWidth, h = swap ? shownWidth : shownHeight;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t dx = 0, dy = 0;
            // Each stored pixel takes the colour of the quadrant it will appear in once the
            // orientation is applied.
            shownAt(orientation, w, h, x, y, dx, dy);
            // Index 2 is added for the bottom half and 1 for the right half, matching kQuadrants
            // and the q used by expectUpright.
            const auto& c = kQuadrants[(dy >= shownHeight / 2 ? 2 : 0) + (dx >= shownWidth / 2 ? 1 : 0)];
            std::copy(c.begin(), c.end(), rgb.begin() + (size_t(y) * w + x) * 3);
        }
    }
    const zq::Bytes jpeg = zq::jpegEncode(rgb, w, h, 95);
    return Blob(jpeg.data(), jpeg.data() + jpeg.size());
}

void expectUpright(const std::string& path, uint32_t width, uint32_t height)
{
    const Blob jpeg = readFile(path);
    const zq::RgbImage image = zq::jpegDecode(jpeg);
    ASSERT_TRUE(image.decoded);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    for (int q = 0; q < 4; ++q) {
        // Samples the centre of each quadrant, away from edges that JPEG and scaling blur: for 80
        // x 120 and q = 3 this is (20 + 40, 30 + 60) = (60, 90).
        const uint32_t x = width / 4 + (q % 2) * (width / 2), y = height / 4 + (q / 2) * (height / 2);
        const uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * 3;
        // A tolerance of 24 per channel absorbs JPEG loss while still telling the quadrant colours
        // apart.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], kQuadrants[size_t(q)][size_t(c)], 24) << "quadrant " << q << " channel " << c;
    }
}

TEST_F(RenditionsTest, EveryOrientationGivesUprightRenditionsAndTheSizeAsSeen)
{
    // A portrait (taller than wide as seen) and a landscape; the embedded thumbnail is stored
    // the sensor's way like the picture, and the display copy is decoded from the picture.
    for (const auto& [shownW, shownH] : {std::pair(480u, 720u), std::pair(720u, 480u)}) {
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(::testing::Message() << "orientation " << orientation << ", " << shownW << " x " << shownH);
            ExifSpec exif;
            exif.orientation = orientation;
            // The embedded thumbnail is one sixth of the picture: 80 x 120 for the portrait and
            // 120 x 80 for the landscape.
            exif.thumbnail = storedQuadrants(orientation, shownW / 6, shownH / 6);
            const Blob file = buildCameraJpeg(exif, storedQuadrants(orientation, shownW, shownH));
            const zq::String photo = seedPhoto();
            ASSERT_TRUE(zq::storePhotoFile(original(photo, file), root(), 0));
            ASSERT_TRUE(zq::queueRenditions(photoRow(photo), root(), 0, bytesOf(file)));
            waitThumbnailer();

            const std::optional<zq::PhotoRow> row = zq::dbPhotoGet(photo);
            ASSERT_TRUE(row);
            // The photo row holds the size as seen, so for orientations 5 to 8 it is the stored
            // size swapped.
            EXPECT_EQ(row->width, shownW);
            EXPECT_EQ(row->height, shownH);
            const auto thumbnail = renditionOfKind(photo, "original-thumbnail");
            const auto display = renditionOfKind(photo, "original-display");
            ASSERT_TRUE(thumbnail && display);
            // The thumbnail keeps the embedded thumbnail's size as seen, and expectUpright checks
            // that it was turned upright too.
            EXPECT_EQ(thumbnail->width, shownW / 6);
            EXPECT_EQ(display->height, shownH);
            expectUpright(thumbnail->path.str(), shownW / 6, shownH / 6);
            expectUpright(display->path.str(), shownW, shownH);
        }
    }
}

TEST_F(RenditionsTest, RenditionsMissingAfterAKillAreMadeAtOpen)
{
    // Originals stored, then the process ended before their renditions were made: one has none,
    // one has its thumbnail only, one was whole.
    const zq::String none = seedPhoto();
    ASSERT_TRUE(zq::storePhotoFile(original(none, encodeJpeg(800, 600)), root(), 0));
    const zq::String thumbOnly = seedPhoto();
    const Blob thumbOnlyFile = encodeJpeg(640, 480);
    ASSERT_TRUE(zq::storePhotoFile(original(thumbOnly, thumbOnlyFile), root(), 0));
    // thumbnailerRequestOne makes only the thumbnail, leaving this photo without a display copy or
    // histogram.
    ASSERT_TRUE(zq::thumbnailerRequestOne(0, thumbOnly, zq::String((folder() / "made-thumb.jpg").string()),
                                          "original-thumbnail", zq::PreviewPolicy::Thumbnail, 85,
                                          bytesOf(thumbOnlyFile)));
    const zq::String whole = seedPhoto();
    const Blob wholeFile = encodeJpeg(320, 240);
    ASSERT_TRUE(zq::storePhotoFile(original(whole, wholeFile), root(), 0));
    ASSERT_TRUE(zq::queueRenditions(photoRow(whole), root(), 0, bytesOf(wholeFile)));
    // Waiting here makes the snapshots below show everything done before the simulated reopen.
    waitThumbnailer();
    const std::vector<zq::RenditionRow> wholeBefore = renditions(whole);
    const std::string thumbBefore = renditionOfKind(thumbOnly, "original-thumbnail")->path.str();
    // Drains the events of the setup so the count after the reopen covers only the backfill.
    takeEvents();

    zq::thumbnailerStart(); // what the library's open does
    waitThumbnailer();
    for (const zq::String& photo : {none, thumbOnly, whole}) {
        SCOPED_TRACE(photo.str());
        EXPECT_TRUE(renditionOfKind(photo, "original-thumbnail"));
        EXPECT_TRUE(renditionOfKind(photo, "original-display"));
        EXPECT_TRUE(zq::dbHistogramGet(photo));
    }
    // An unchanged path shows the existing thumbnail was kept rather than written again.
    EXPECT_EQ(renditionOfKind(thumbOnly, "original-thumbnail")->path.str(), thumbBefore) << "made again";
    EXPECT_EQ(renditions(whole).size(), wholeBefore.size());
    // An 800 x 600 original is under the 1620 long edge, so its display copy keeps its size.
    EXPECT_EQ(renditionOfKind(none, "original-display")->width, 800u);
    // Three events: a thumbnail and a display copy for none and a display copy for thumbOnly;
    // whole needs nothing.
    EXPECT_EQ(renditionEvents(takeEvents()), 3u);

    // A second open finds nothing to do.
    zq::thumbnailerStart();
    waitThumbnailer();
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);

    // An original that arrives after the open has its renditions queued with it: the backfill,
    // still waiting behind other work, must not make them a second time.
    zq::thumbnailerHold(true);
    // The backfill is queued while the thumbnailer is held, so it is still waiting when the
    // arriving photo's own renditions are queued after it.
    zq::thumbnailerStart();
    const zq::String arriving = seedPhoto();
    const Blob arrivingFile = encodeJpeg(640, 480);
    ASSERT_TRUE(zq::storePhotoFile(original(arriving, arrivingFile), root(), 0));
    ASSERT_TRUE(zq::queueRenditions(photoRow(arriving), root(), 0, bytesOf(arrivingFile)));
    zq::thumbnailerHold(false);
    waitThumbnailer();
    // Three rows means the original plus one thumbnail and one display copy, not a second pair
    // from the backfill.
    EXPECT_EQ(renditions(arriving).size(), 3u) << "renditions made twice";
}

TEST_F(RenditionsTest, ADisplayCopyIsMadeOnDemandFromTheStoredOriginal)
{
    // A large JPEG original: shrunk to 1620 on its long edge, with a histogram.
    const zq::String photo = seedPhoto();
    ASSERT_TRUE(zq::storePhotoFile(original(photo, encodeJpeg(2400, 3000)), root(), 0));
    takeEvents();
    // Works from the stored original, so the test needs no bytes in hand.
    ASSERT_TRUE(zq::requestRenditions(photo));
    waitThumbnailer();
    const auto display = renditionOfKind(photo, "original-display");
    ASSERT_TRUE(display);
    // 2400 x 3000 has its long edge 3000 scaled by 1620/3000: 2400 x 0.54 = 1296 wide.
    EXPECT_EQ(display->width, 1296u);
    EXPECT_EQ(display->height, 1620u);
    EXPECT_TRUE(zq::dbHistogramGet(photo));
    // Only the display copy is made on demand, which is one event and, below, two rows with the
    // original.
    EXPECT_EQ(renditionEvents(takeEvents()), 1u);

    // With a display copy, nothing more is made.
    EXPECT_TRUE(zq::requestRenditions(photo));
    waitThumbnailer();
    EXPECT_EQ(renditions(photo).size(), 2u);
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);

    // No local original: the request is for sync to answer.
    EXPECT_FALSE(zq::requestRenditions(seedPhoto()));
}

TEST_F(RenditionsTest, OriginalsThatGiveNoDisplayCopyAreLoggedAndLeaveNoRow)
{
    // Its only picture is an uncompressed strip, which the thumbnailer cannot use for a display
    // copy.
    RawSpec rgbOnly; // a raw whose only picture is an uncompressed strip
    rgbOnly.rgbThumbWidth = 160;
    rgbOnly.rgbThumbHeight = 120;
    rgbOnly.rawBytes = 4096;
    const zq::String undecodable = seedPhoto("DSC_0001.NEF");
    ASSERT_TRUE(zq::storePhotoFile(original(undecodable, buildTiffRaw(rgbOnly), "DSC_0001.NEF"), root(), 0));

    const zq::String vanished = seedPhoto();
    ASSERT_TRUE(zq::storePhotoFile(original(vanished, encodeJpeg(64, 48)), root(), 0));
    const std::string vanishedPath = renditionOfKind(vanished, "original")->path.str();
    // The row stays but its file is gone, so the read fails on the worker.
    fs::remove(vanishedPath);
    takeEvents();

    // Both requests are accepted because each photo has an original row; the failures appear only
    // in the log.
    ASSERT_TRUE(zq::requestRenditions(undecodable));
    ASSERT_TRUE(zq::requestRenditions(vanished));
    waitThumbnailer();
    EXPECT_FALSE(renditionOfKind(undecodable, "original-display"));
    EXPECT_FALSE(renditionOfKind(vanished, "original-display"));
    EXPECT_EQ(renditionEvents(takeEvents()), 0u);
    // Each failure is logged exactly once, with the photo's uuid and, for the unreadable file, the
    // quoted path.
    EXPECT_EQ(m_log.count("thumbnailer: no original-display can be made from the original of " + undecodable.str()),
              1u);
    EXPECT_EQ(
        m_log.count("thumbnailer: could not read the original of " + vanished.str() + " at \"" + vanishedPath + "\""),
        1u);
}

} // namespace
} // namespace zqtest
