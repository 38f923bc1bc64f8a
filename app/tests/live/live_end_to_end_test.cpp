// The main road end to end: the window with the real core and the virtual camera, a 6000 x 4000
// JPEG named on the command line, its frame on the stage and in the strip, 4 then X reaching the
// library file, a burst of ten more captures, and a held frame while captures arrive.

#include <fstream>

#include <QApplication>
#include <QTest>

#include "api/request_builders.h"
#include "live/live_support.h"
#include "support/jpeg_builder.h"
#include "support/library_file.h"
#include "support/tiff_builder.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"

namespace {

using guitest::libraryNumber;

using namespace std::chrono_literals;

// Every frame has its thumbnail and viewing copy: the rows stop changing.
bool allRendered(const quorin::MainWindow& window)
{
    for (const auto& row : window.live().rows())
        if (row.displayPath.empty() || row.thumbnailPath.empty())
            return false;
    return true;
}

TEST(LiveEndToEnd, VirtualCameraCapturesReachTheStageAndTheKeysReachTheLibrary)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the stage
    quorin::MemoryCredentialStore credentials;
    const std::filesystem::path photo = dir / "photo.jpg";
    {
        const zqtest::Blob jpeg = zqtest::encodeJpeg(6000, 4000);
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }

    quorin::WindowStart start;
    start.arguments = {"--virtual-camera", photo.string()};
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    // Not paired, yet asked for a virtual camera: the window opens on Live, not on Account.
    EXPECT_EQ(window->state().startMode, quorin::MODE_LIVE);
    EXPECT_FALSE(window->state().accountStartForced);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 1 && allRendered(*window); }, 90s))
        << "the injected photo, its thumbnail and viewing copy";
    EXPECT_TRUE(window->frame().stageVisible());
    const std::string first = window->live().rows()[0].id;
    EXPECT_EQ(window->live().selectedId(), first);
    ASSERT_EQ(window->live().frames().size(), 1u);
    EXPECT_TRUE(livetest::waitFor([&] { return window->context().stage.image()->isLoaded(); }, 60s))
        << "the stage picture";

    window->activateWindow();
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_4);
    QTest::keyClick(window.get(), Qt::Key_X);
    const std::filesystem::path database = window->core().databasePath();
    const std::string where = " WHERE photo_uuid = '" + first + "'";
    EXPECT_TRUE(livetest::waitFor(
        [&] {
            return libraryNumber(database, "SELECT rating FROM ratings" + where) == 4 &&
                   libraryNumber(database, "SELECT culled_at != 0 FROM ratings" + where) == 1;
        },
        30s))
        << "rating 4 and the culling mark in the library file";
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            return window->live().rows().size() == 1 && window->live().rows()[0].rating == 4 &&
                   window->live().rows()[0].culled;
        },
        30s));
    const QPointer<zq::ui::Border> firstFrame = window->live().frames()[0].second;

    // A burst of ten: each adds its frame; the first photo's frame is never built again.
    const int32_t device = window->core().devices().currentCamera()->device;
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(zq::sendInjectPhoto(device, QString::fromStdString(photo.string()).toStdU16String()), 0u);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 11 && allRendered(*window); }, 180s))
        << window->live().rows().size() << " frames";
    EXPECT_EQ(window->live().frames().size(), 11u);
    EXPECT_EQ(window->live().frames().front().second, firstFrame) << "the oldest frame is the same element";
    EXPECT_EQ(window->live().selectedId(), window->live().rows()[0].id) << "following the newest";

    // Hold the first frame while two more arrive; Show latest returns to the newest.
    window->live().pickLiveFrame(first);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(zq::sendInjectPhoto(device, QString::fromStdString(photo.string()).toStdU16String()), 0u);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 13; }, 120s));
    EXPECT_EQ(window->live().selectedId(), first);
    EXPECT_EQ(window->live().newCaptures(), 2);
    ASSERT_TRUE(window->live().showLatest());
    window->live().showLatest()->click();
    EXPECT_EQ(window->live().selectedId(), window->live().rows()[0].id);
    EXPECT_EQ(window->live().newCaptures(), 0);
    window.reset();
}

// A window over the real core and the virtual camera, started with these command-line photos.
std::unique_ptr<quorin::MainWindow> startWindow(const zqtest::TempDir& dir, quorin::SettingsStore& settings,
                                                quorin::MemoryCredentialStore& credentials,
                                                const std::vector<std::string>& photos)
{
    quorin::WindowStart start;
    start.arguments = {"--virtual-camera"};
    start.arguments.insert(start.arguments.end(), photos.begin(), photos.end());
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    return std::make_unique<quorin::MainWindow>(std::move(start));
}

void writeBlob(const std::filesystem::path& path, const zqtest::Blob& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Started with ten photos and never clicked: Left then 2 rates the previous photo, as read back
// from the library file.
TEST(LiveEndToEnd, WithoutAClickLeftThenTwoRatesThePreviousPhoto)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the stage
    quorin::MemoryCredentialStore credentials;
    std::vector<std::string> photos;
    const zqtest::Blob jpeg = zqtest::encodeJpeg(1200, 800);
    for (int i = 0; i < 10; ++i) {
        photos.push_back((dir / ("IMG_" + std::to_string(100 + i) + ".JPG")).string());
        writeBlob(photos.back(), jpeg);
    }
    auto window = startWindow(dir, settings, credentials, photos);
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 10 && allRendered(*window); }, 180s))
        << window->live().rows().size() << " frames";
    ASSERT_TRUE(window->live().followsNewest());
    const std::string previous = window->live().rows()[1].id;

    const auto focused = [&]() -> QWidget* {
        return QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    };
    QTest::keyClick(focused(), Qt::Key_Left);
    EXPECT_EQ(window->live().selectedId(), previous);
    QTest::keyClick(focused(), Qt::Key_2);
    const std::filesystem::path database = window->core().databasePath();
    EXPECT_TRUE(livetest::waitFor(
        [&] {
            return libraryNumber(database, "SELECT rating FROM ratings WHERE photo_uuid = '" + previous + "'") == 2;
        },
        30s))
        << "the previous photo rated 2 in the library";
    EXPECT_EQ(libraryNumber(database, "SELECT COUNT(*) FROM ratings WHERE rating != 0"), 1) << "and no other photo";
    window.reset();
}

// Random bytes named .jpg on the command line: the window says it was refused, no photo is made.
TEST(LiveEndToEnd, ANonPictureOnTheCommandLineIsRefusedVisibly)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the stage
    quorin::MemoryCredentialStore credentials;
    const std::filesystem::path noise = dir / "IMG_0666.JPG";
    zqtest::Blob bytes(64 * 1024);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    bytes[0] = 0x42; // never a JPEG's first byte
    writeBlob(noise, bytes);
    auto window = startWindow(dir, settings, credentials, {noise.string()});
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    ASSERT_TRUE(livetest::waitFor([&] { return !window->refusals().empty(); }, 60s)) << "no refusal said";
    EXPECT_EQ(window->refusals().back(), "“IMG_0666.JPG” is not a photo the camera can take, so it was not added.");
    EXPECT_TRUE(window->frame().noticeBar()->isVisible()) << "said on the window, not only in the log";
    EXPECT_EQ(libraryNumber(window->core().databasePath(), "SELECT COUNT(*) FROM photos"), 0) << "no photo row";
    EXPECT_EQ(window->frame().messageHeading(), "Waiting for the first capture…");
    window.reset();
}

// A portrait photo (stored landscape with an EXIF orientation) stands upright on the stage and in
// the filmstrip once its renditions are made upright.
TEST(LiveEndToEnd, APortraitPhotoIsShownUpright)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the stage
    quorin::MemoryCredentialStore credentials;
    zqtest::TiffBuilder tiff;
    const int ifd0 = tiff.ifd();
    tiff.shorts(ifd0, 0x0112, {6}); // Orientation: rotate 90 degrees clockwise to view
    const std::filesystem::path portrait = dir / "IMG_0007.JPG";
    writeBlob(portrait,
              zqtest::jpegInsertAfterSoi(zqtest::encodeJpeg(1500, 1000), {zqtest::exifSegment(tiff.build())}));
    auto window = startWindow(dir, settings, credentials, {portrait.string()});
    window->show();
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 1 && allRendered(*window); }, 90s));
    zq::ui::Image* stage = window->context().stage.image();
    ASSERT_TRUE(livetest::waitFor([&] { return stage->isLoaded() && window->context().stage.showsDisplay(); }, 60s));
    EXPECT_GT(stage->image().height(), stage->image().width()) << "the stage shows it lying on its side";
    zq::ui::Image* thumb = livetest::pictureIn(window->live().frames()[0].second);
    ASSERT_NE(thumb, nullptr);
    ASSERT_TRUE(livetest::waitFor([&] { return thumb->isLoaded(); }, 30s));
    EXPECT_GT(thumb->image().height(), thumb->image().width()) << "the filmstrip shows it lying on its side";
    window.reset();
}

} // namespace

namespace {

// A photo cut short (a card pulled while the camera wrote it) still shows what it holds, and both
// Live (the stage and its frame in the strip) and the photo page say that its picture is damaged;
// a whole photo beside it says nothing of the kind. Each is named as its camera named it.
TEST(LiveEndToEnd, APictureCutShortIsMarkedDamagedOnLiveAndOnThePhotoPage)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the stage
    quorin::MemoryCredentialStore credentials;
    const zqtest::Blob whole = zqtest::encodeJpeg(2400, 1600);
    const std::filesystem::path wholePath = dir / "DSC_0001.JPG";
    const std::filesystem::path cutPath = dir / "DSC_0002.JPG";
    writeBlob(wholePath, whole);
    writeBlob(cutPath, zqtest::Blob(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 6 / 10)));
    auto window = startWindow(dir, settings, credentials, {wholePath.string(), cutPath.string()});
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 2 && allRendered(*window); }, 90s))
        << "both photos with their copies: the cut one still decodes in part";

    struct Shown {
        const char* fault;
        std::string file;
        bool damaged;
    };
    const Shown photos[] = {
        {"a whole photo called damaged", "DSC_0001.JPG", false},
        {"a cut photo shown without a word", "DSC_0002.JPG", true},
    };
    quorin::Stage& stage = window->context().stage;
    for (const Shown& photo : photos) {
        SCOPED_TRACE(photo.fault);
        std::string id;
        // Shown under the name its camera gave it, which the photographer knows, not the stored one.
        const QString shownName = QString::fromStdString(photo.file);
        for (const quorin::LiveFrameRow& row : window->live().rows())
            if (row.cameraFilename == photo.file) {
                id = row.id;
                EXPECT_NE(zq::ui::fileNameOf(row.originalPath, ""), photo.file) << "the stored name is the camera's";
            }
        ASSERT_FALSE(id.empty());
        window->live().pickLiveFrame(id);
        ASSERT_TRUE(livetest::waitFor([&] { return stage.captionText()->text() == shownName; }, 30s))
            << "painted on the stage";
        EXPECT_EQ(!stage.damagedMark()->isCollapsed(), photo.damaged) << "on Live's stage";
        const auto frame = std::find_if(window->live().frames().begin(), window->live().frames().end(),
                                        [&](const auto& entry) { return entry.first == id; });
        ASSERT_NE(frame, window->live().frames().end());
        bool saysDamaged = false, named = false;
        for (const zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(frame->second)) {
            saysDamaged |= text->text().contains("Damaged");
            named |= text->text() == shownName;
        }
        EXPECT_EQ(saysDamaged, photo.damaged) << "in Live's strip";
        EXPECT_TRUE(named) << "the strip's frame names the photo as its camera did";

        window->openPhoto(id, {id});
        ASSERT_TRUE(livetest::waitFor(
            [&] { return window->photo().openId() == id && stage.captionText()->text() == shownName; }, 30s));
        EXPECT_EQ(!stage.damagedMark()->isCollapsed(), photo.damaged) << "on the photo page";
        EXPECT_TRUE(window->frame().statusText()->text().startsWith(shownName + " · "))
            << window->frame().statusText()->text().toStdString();
        EXPECT_FALSE(stage.damagedMark()->toolTipText().isEmpty()) << "the mark says what it means";
        window->photo().closePhoto();
    }
    window.reset();
}

} // namespace
