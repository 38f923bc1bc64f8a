// Images: decoded to the asked width away from the UI thread, served from the cache the second
// time, safe when the element goes away mid-decode; the stretch modes' drawing rectangles.
#include <memory>

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/image.h"

using namespace zq::ui;

namespace {

// Draws a solid-colour picture of w by h pixels, saves it as a PNG under the temporary directory
// and returns its path. A failed save is only recorded as a test failure, so callers still get the
// path.
QString writePicture(const zqtest::TempDir& dir, const char* name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    const QString path = QString::fromStdString((dir / name).string());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

} // namespace

TEST(Image, DecodesAsynchronouslyToTheDecodeWidthThenFromTheCache)
{
    zqtest::TempDir dir;
    // The cache is shared by the whole process. Clearing it keeps earlier tests' entries out of
    // the later size check.
    ImageCache::instance().clear();
    const QString path = writePicture(dir, "a.png", 400, 200);

    Image first;
    first.setDecodePixelWidth(100);
    first.setSource(path);
    // setSource returns before the picture is loaded, which shows the decode was not done inside
    // that call.
    EXPECT_FALSE(first.isLoaded()) << "the decode must not run on the UI thread inside setSource";
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isLoaded(); }, 10000));
    // The picture is 400 by 200 and the decode width is 100, so the height keeps the ratio: 200 *
    // 100 / 400 = 50.
    EXPECT_EQ(first.image().size(), QSize(100, 50));

    Image second;
    second.setDecodePixelWidth(100);
    second.setSource(path);
    // The second element asks for the same path and width. It is loaded straight after setSource,
    // and the cache still holds a single entry, so no second decode was stored.
    EXPECT_TRUE(second.isLoaded()) << "a cached picture is shown at once";
    EXPECT_EQ(ImageCache::instance().size(), 1u);
}

TEST(Image, BrokenFilesFailAndElementsGoneMidDecodeAreSkipped)
{
    zqtest::TempDir dir;
    ImageCache::instance().clear();
    const QString broken = QString::fromStdString((dir / "broken.jpg").string());
    // The file holds only eight bytes under a .jpg name. The element is expected to end in
    // hasFailed, never in isLoaded.
    zqtest::writeFile(dir / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'});
    Image bad;
    bad.setSource(broken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bad.hasFailed(); }, 10000));
    EXPECT_FALSE(bad.isLoaded());

    const QString path = writePicture(dir, "b.png", 300, 300);
    auto gone = std::make_unique<Image>();
    gone->setSource(path);
    // The element is destroyed while its decode may still be pending. The test then passes only if
    // a new element for the same file still loads afterwards.
    gone.reset();
    Image witness;
    witness.setSource(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return witness.isLoaded(); }, 10000));
}

TEST(Image, StretchModesPlaceThePicture)
{
    zqtest::TempDir dir;
    ImageCache::instance().clear();
    const QString path = writePicture(dir, "wide.png", 200, 100);
    struct Row {
        const char* fault;
        Stretch stretch;
        QRectF expected; // in a 100 x 100 box
    };
    const Row rows[] = {
        {"none keeps its size, centred", Stretch::None, QRectF(-50, 0, 200, 100)},
        {"fill distorts to the box", Stretch::Fill, QRectF(0, 0, 100, 100)},
        {"uniform fits inside", Stretch::Uniform, QRectF(0, 25, 100, 50)},
        {"uniform to fill covers and is cut", Stretch::UniformToFill, QRectF(-50, 0, 200, 100)},
    };
    Image image;
    image.setSource(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image.isLoaded(); }, 10000));
    image.resize(100, 100);
    for (const Row& row : rows) {
        image.setStretch(row.stretch);
        EXPECT_EQ(image.pictureRect(), row.expected) << row.fault;
    }

    // A photo of 80 x 40 pixels, shown from a larger copy of it or in a larger box, is never
    // drawn past its own size.
    image.setStretch(Stretch::Uniform);
    // Uniform would give 100 by 50, but the largest shown size caps it at 80 by 40, centred at
    // ((100 - 80) / 2, (100 - 40) / 2) = (10, 30).
    image.setLargestShown(QSize(80, 40));
    EXPECT_EQ(image.pictureRect(), QRectF(10, 30, 80, 40)) << "uniform enlarged a small photo";
    // A cap of 400 by 200 is above the fitted size, so the plain uniform fit of 100 by 50 stays.
    image.setLargestShown(QSize(400, 200));
    EXPECT_EQ(image.pictureRect(), QRectF(0, 25, 100, 50)) << "a large photo still fits the box";
}
