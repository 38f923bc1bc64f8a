// Pictures of the kit for people to look at (never compared): a photo row, a photo card and a
// histogram strip in the light and the dark theme, written as PNGs beside the test binary.
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "kit/details.h"
#include "kit/histogram.h"
#include "kit/photo.h"
#include "kit_support.h"
#include "ui/dispatcher.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// Fixed instant shared by the manual clock and every timestamp below, so any time text derived
// from the rows comes out the same on each run.
constexpr int64_t kScreenshotNow = 1'700'000'000'000'000;

// Builds the 20-column text row that LibraryPageRow::from reads. Columns not set stay empty
// strings, and only column 13 differs between the marked ("1") and unmarked ("0") versions.
std::vector<std::string> screenshotRow(bool marked)
{
    std::vector<std::string> row(20);
    row[0] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    row[1] = "IMG_0001.JPG";
    row[2] = std::to_string(kScreenshotNow - 3'600'000'000LL);
    row[3] = "6000";
    row[4] = "4000";
    row[8] = "Body A";
    row[10] = "3";
    row[13] = marked ? "1" : "0";
    row[14] = "/photos/2025/IMG_0001_with_a_rather_long_name.CR3";
    // Wrapping the first literal in std::string makes + concatenate. The two tags end up in one
    // column, separated by the 0x1F unit separator byte.
    row[15] = std::string("Beach\x1f") + "sunset";
    row[19] = std::to_string(kScreenshotNow - 120'000'000LL);
    return row;
}

// Every hook is a no-op and isKept always answers false, so the pictures show nothing as kept and
// clicks change nothing.
PhotoHooks hooks()
{
    PhotoHooks h;
    h.filterBy = [](const std::string&) {};
    h.hover = [](const std::string&, bool) {};
    h.keep = [](const std::string&) {};
    h.isKept = [](const std::string&) { return false; };
    h.open = [](const std::string&) {};
    return h;
}

// Puts the content on a 12-unit padded page over the theme's base background, shows it at the
// given size, then grabs the window into a PNG. mkpath also succeeds when the folder already
// exists; the assertion message carries the path that failed.
void save(Element* content, const QString& name, int width, int height)
{
    auto* page = new StackPanel;
    page->setPadding(Thickness(12));
    page->setBackground(themeBrush("SolidBackgroundFillColorBaseBrush"));
    page->add(content);
    auto window = kittest::shown(page, width, height);
    const QString dir = QCoreApplication::applicationDirPath() + "/kit-screenshots";
    QDir().mkpath(dir);
    // The suffix follows the active theme: "photo-row" in the dark theme becomes
    // kit-screenshots/photo-row-dark.png.
    const QString path = dir + "/" + name + (isDarkTheme() ? "-dark.png" : "-light.png");
    ASSERT_TRUE(window->grab().save(path)) << path.toStdString();
}

} // namespace

TEST(Screenshots, RowCardAndHistogramInBothThemes)
{
    // The clock stays pinned for the whole test, including both theme passes.
    ManualClock clock(kScreenshotNow);
    PhotoHistogram h;
    h.total = 100000;
    // Four channels of 256 bins shaped as smooth waves. Each amplitude is below its offset, so no
    // bin goes negative: channel 0 never drops below 2000 - 1500 = 500, and at j = 0 it holds 2000
    // while channel 2 holds 1200 + 900 = 2100.
    for (int j = 0; j < 256; ++j) {
        h.bins[0][j] = uint32_t(2000 + 1500 * std::sin(j / 30.0));
        h.bins[1][j] = uint32_t(1800 + 1200 * std::sin(j / 40.0 + 1));
        h.bins[2][j] = uint32_t(1200 + 900 * std::cos(j / 25.0));
        h.bins[3][j] = uint32_t(1700 + 1000 * std::sin(j / 35.0 + 0.5));
    }
    h.bins[0][255] = 400;
    // Choice 1 is the light theme and 2 the dark one, so each pass writes the same names with a
    // different suffix.
    for (const int theme : {1, 2}) {
        setThemeChoice(theme);
        auto* rows = new StackPanel;
        rows->add(photoRow(quorin::LibraryPageRow::from(screenshotRow(false)), {"sunset"}, hooks()));
        rows->add(photoRow(quorin::LibraryPageRow::from(screenshotRow(true)), {}, hooks()));
        save(rows, "photo-row", 1150, 130);
        save(photoCard(quorin::LibraryPageRow::from(screenshotRow(false)), hooks()), "photo-card", 220, 220);
        save(histogramStrip(h, true), "histogram-strip", 360, 80);
        auto* pane = new StackPanel;
        pane->setSpacing(6);
        PreviewPhoto photo;
        photo.fileName = "IMG_0001.CR3";
        photo.cameraLabel = "Body A";
        photo.cameraText = "Studio";
        photo.originalName = "IMG_0001.CR3";
        photo.capturedAt = kScreenshotNow - 3'600'000'000LL;
        photo.width = 6000;
        photo.height = 4000;
        photo.sessionNumber = 12;
        photo.sessionName = "Wedding";
        previewDetails(pane, photo, true, {true, h, {}});
        save(pane, "preview-details", 320, 460);
    }
    // Choice 0 is restored so later tests do not inherit the dark theme.
    setThemeChoice(0);
}
