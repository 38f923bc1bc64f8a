// The settings page with the real core and the virtual camera: the theme changed from the page
// repaints the window in the other theme, the Live feed numbers reach the Live page and hold
// after the window starts again, and a new photo folder chosen through the picker takes the
// next capture while the earlier photos stay shown.
#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QRadioButton>

#include "api/request_builders.h"
#include "kit/folder_picker.h"
#include "pages/live_page.h"
#include "pages/page_frame.h"
#include "settings/settings_support.h"
#include "shell/window_settings.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/theme.h"

namespace {

using namespace std::chrono_literals;
using settingstest::settingsPage;
using settingstest::waitFor;

// Each test runs a full window with the virtual camera over its own temporary folder, so the
// stored settings outlive a window and are read again by the next one made in the same test.
class SettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 640×480 JPEG written to disk; the camera is given this file at start or by injection.
        const zqtest::Blob jpeg = zqtest::encodeJpeg(640, 480);
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }

    // With a photo, its path follows --virtual-camera, and the tests then wait for it as the first
    // Live frame.
    std::unique_ptr<quorin::MainWindow> makeWindow(bool withPhoto)
    {
        quorin::WindowStart start;
        start.arguments = {"--virtual-camera"};
        if (withPhoto)
            start.arguments.push_back(photo.string());
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        EXPECT_TRUE(window->core().running()) << window->core().lastError();
        window->resize(1280, 700);
        window->show();
        return window;
    }

    // Every frame has its thumbnail: the rows stop changing.
    static bool rendered(const quorin::MainWindow& window, size_t frames)
    {
        if (window.live().rows().size() != frames)
            return false;
        for (const auto& row : window.live().rows())
            if (row.thumbnailPath.empty())
                return false;
        return true;
    }

    void inject(quorin::MainWindow& window, int count)
    {
        // Waits up to 60 s for the virtual camera before injecting into its device.
        ASSERT_TRUE(waitFor([&] { return window.core().devices().currentCamera().has_value(); }, 60s))
            << "the virtual camera";
        const int32_t device = window.core().devices().currentCamera()->device;
        for (int i = 0; i < count; ++i)
            ASSERT_NE(zq::sendInjectPhoto(device, QString::fromStdString(photo.string()).toStdU16String()), 0u);
    }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    const std::filesystem::path photo = dir / "photo.jpg";
};

TEST_F(SettingsEndToEnd, ThemeChangeRepaintsTheWindowKeepingFilterAndScroll)
{
    // The window starts in theme 1.
    settings.writeNumber(quorin::setting::THEME, 1);
    auto window = makeWindow(false);
    const QColor lightBackground = window->palette().color(QPalette::Window);
    window->showSettings();
    quorin::SettingsPage& page = settingsPage(*window);
    settingstest::typeFilter(page, "o");
    zq::ui::ScrollViewer* scroller = window->frame().pageScroller();
    scroller->updateLayout();
    // There must be more than 80 px to scroll, so that offset 80 can be reached and checked after
    // the repaint.
    ASSERT_GT(scroller->extentHeight() - scroller->viewportHeight(), 80.0);
    scroller->scrollToVerticalOffset(80);
    const QImage before = window->grab().toImage();

    // The third radio button in section 1's card; clicking it must store theme 2.
    page.sections()[1].card->findChildren<QRadioButton*>().at(2)->click();
    QCoreApplication::processEvents();
    const QColor darkBackground = window->palette().color(QPalette::Window);
    EXPECT_LT(darkBackground.lightness(), 80);
    EXPECT_GT(lightBackground.lightness(), 170);
    EXPECT_EQ(settings.readNumber(quorin::setting::THEME), 2u);
    EXPECT_EQ(page.filterBox()->text(), "o");
    EXPECT_DOUBLE_EQ(scroller->verticalOffset(), 80.0);
    // The painted window is darker than before, not only its palette.
    const QImage after = window->grab().toImage();
    // Samples every 16th pixel across and down; an empty image gives 0.
    const auto meanLightness = [](const QImage& image) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < image.height(); y += 16)
            for (int x = 0; x < image.width(); x += 16, ++n)
                sum += QColor(image.pixel(x, y)).lightness();
        return n ? sum / n : 0.0;
    };
    // The painted mean must drop by more than 60.
    EXPECT_LT(meanLightness(after), meanLightness(before) - 60);

    // The window started again opens in the stored theme.
    window.reset();
    // The global theme choice is reset, so the new window can only take dark from the stored
    // setting; it is reset again at the end so later tests do not start dark.
    zq::ui::setThemeChoice(0);
    auto again = makeWindow(false);
    EXPECT_EQ(again->state().theme, 2);
    EXPECT_TRUE(zq::ui::isDarkTheme());
    again.reset();
    zq::ui::setThemeChoice(0);
}

TEST_F(SettingsEndToEnd, LiveFeedNumbersReachTheLivePageAndHoldAfterARestart)
{
    auto window = makeWindow(true);
    ASSERT_TRUE(waitFor([&] { return rendered(*window, 1); }, 90s));
    inject(*window, 10);
    // 11 frames: the photo given at start plus the 10 injected.
    ASSERT_TRUE(waitFor([&] { return rendered(*window, 11); }, 120s)) << window->live().rows().size();

    window->showSettings();
    QAbstractSpinBox* spin = nullptr;
    // The spin box is found in section 7's card by the setting's key as its object name.
    for (auto* number : guitest::descendants<zq::ui::NumberBox>(settingsPage(*window).sections()[7].card))
        if (number->objectName() == quorin::setting::LIVE_CAPTURES_KEPT)
            spin = number->spinBox();
    ASSERT_TRUE(spin);
    spin->findChild<QLineEdit*>()->setText("10");
    // Return commits the typed value.
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(settings.readNumber(quorin::setting::LIVE_CAPTURES_KEPT), 10u);
    window->onModeSelected(quorin::MODE_LIVE);
    EXPECT_TRUE(waitFor([&] { return window->live().rows().size() == 10; }, 30s)) << "at once in this window";

    window.reset();
    // Started again without a photo, the window must still keep 10 frames.
    auto again = makeWindow(false);
    EXPECT_TRUE(waitFor([&] { return again->live().rows().size() == 10; }, 60s))
        << again->live().rows().size() << " frames after the restart";
}

TEST_F(SettingsEndToEnd, NewPhotoFolderTakesTheNextCaptureAndEarlierPhotosStayShown)
{
    auto window = makeWindow(true);
    ASSERT_TRUE(waitFor([&] { return rendered(*window, 1); }, 90s));
    // A copy, since the rows change as new frames arrive.
    const quorin::LiveFrameRow earlier = window->live().rows()[0];
    const std::filesystem::path oldFolder = window->core().photoFolder();
    // rfind at position 0 tests that the path starts with the folder.
    ASSERT_EQ(earlier.originalPath.rfind(oldFolder.string(), 0), 0u) << earlier.originalPath;

    const std::filesystem::path newFolder = dir / "New shoot";
    std::filesystem::create_directories(newFolder);
    // The picker answers at once with the new folder; the old picker is put back as soon as the
    // button has been clicked.
    const zq::kit::FolderPicker previous = zq::kit::setFolderPicker(
        [&](QWidget*, const std::string&, zq::kit::FolderChosen chosen) { chosen(newFolder.string()); });
    window->showSettings();
    // The first button in section 0's card opens the folder picker.
    guitest::descendants<zq::ui::Button>(settingsPage(*window).sections()[0].card).at(0)->click();
    zq::kit::setFolderPicker(previous);
    EXPECT_EQ(settingsPage(*window).folderMessage(), "");
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    EXPECT_EQ(window->core().photoFolder(), newFolder);
    EXPECT_EQ(settings.readText(quorin::setting::PHOTO_DIR), newFolder.string());

    window->onModeSelected(quorin::MODE_LIVE);
    inject(*window, 1);
    ASSERT_TRUE(waitFor([&] { return rendered(*window, 2); }, 90s)) << window->live().rows().size();
    // Rows run newest first, so entry 0 is the new capture and entry 1 is the earlier photo.
    const quorin::LiveFrameRow newest = window->live().rows()[0];
    EXPECT_EQ(newest.originalPath.rfind(newFolder.string(), 0), 0u) << newest.originalPath;
    EXPECT_TRUE(std::filesystem::exists(newest.originalPath));
    const quorin::LiveFrameRow& old = window->live().rows()[1];
    EXPECT_EQ(old.id, earlier.id);
    EXPECT_EQ(old.originalPath, earlier.originalPath);
    EXPECT_TRUE(std::filesystem::exists(old.originalPath));
    EXPECT_TRUE(std::filesystem::exists(old.thumbnailPath));
}

} // namespace
