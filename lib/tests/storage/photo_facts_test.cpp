// An arriving photo is read once: storage and the thumbnailer take the size, the orientation and
// the embedded previews from the facts they are handed, not from the bytes again.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/db_photos.h"
#include "storage/photo_facts.h"
#include "storage/renditions.h"
#include "storage/thumbnailer.h"
#include "storage_fixture.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace zqtest {
namespace {

zq::Bytes bytesOf(const Blob& blob)
{
    return zq::Bytes(std::span<const uint8_t>(blob));
}

class PhotoFactsTest : public StorageFixture {};

TEST_F(PhotoFactsTest, StorageRecordsTheSizeTheFactsGive)
{
    const zq::String photo = seedPhoto();
    zq::StoredPhotoFile file = original(photo, encodeJpeg(64, 48));
    zq::PhotoFacts facts;
    facts.size = {4000, 3000, true};
    facts.shown = {3000, 4000, true}; // turned a quarter by its orientation
    file.facts = facts;
    ASSERT_TRUE(zq::storePhotoFile(file, zq::String(m_root.string()), 0));

    const auto row = renditionOfKind(photo, "original");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->width, 4000u) << "the bytes were probed again";
    EXPECT_EQ(row->height, 3000u);
    EXPECT_EQ(zq::dbPhotoGet(photo)->width, 3000u) << "the orientation was read from the bytes again";
    EXPECT_EQ(zq::dbPhotoGet(photo)->height, 4000u);
}

// A camera JPEG with an EXIF thumbnail of 160 x 120 and an MPF image of 640 x 480: which picture
// becomes the thumbnail tells where the thumbnailer took its preview from.
TEST_F(PhotoFactsTest, TheThumbnailerTakesThePreviewsTheFactsGive)
{
    ExifSpec exif;
    exif.thumbnail = encodeJpeg(160, 120);
    const Blob mpf = encodeJpeg(640, 480);
    const zq::Bytes jpeg = bytesOf(buildCameraJpeg(exif, encodeJpeg(2400, 1800), {mpf}));
    const zq::PhotoFacts read = zq::readPhotoFacts(jpeg.span());
    ASSERT_TRUE(read.thumbnail.found);
    ASSERT_EQ(read.thumbnail.width, 160u);

    const auto at = std::search(jpeg.span().begin(), jpeg.span().end(), mpf.begin(), mpf.end());
    ASSERT_NE(at, jpeg.span().end());
    zq::PhotoFacts named = read;
    named.thumbnail = {static_cast<uint64_t>(at - jpeg.span().begin()), mpf.size(), 640, 480, false, true};
    zq::PhotoFacts beyond = read;
    beyond.thumbnail.offset = jpeg.size() - 10;
    zq::PhotoFacts turned = read;
    turned.orientation = 6; // the file says 1

    struct Case {
        const char* fault;
        const zq::PhotoFacts* facts;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {"the file was searched again instead of taking the facts' preview", &named, 360, 270}, // shrunk
        {"a place beyond the bytes was taken", &beyond, 160, 120},
        {"the orientation was read from the bytes again", &turned, 120, 160},
        {"without facts no preview was looked for", nullptr, 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const zq::String photo = seedPhoto();
        ASSERT_TRUE(zq::storePhotoFile(original(photo, Blob(jpeg.span().begin(), jpeg.span().end())),
                                       zq::String(m_root.string()), 0));
        const zq::String target = zq::String((m_root / "thumbs" / (photo.str() + ".jpg")).string());
        ASSERT_TRUE(zq::thumbnailerRequest(0, photo, target, zq::String(), jpeg, c.facts));
        waitThumbnailer();
        const auto made = renditionOfKind(photo, "original-thumbnail");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->width, c.width);
        EXPECT_EQ(made->height, c.height);
    }
}

} // namespace
} // namespace zqtest
