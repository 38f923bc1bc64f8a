// Pictures of the Photos page (list and grid), the photo page and a photo dialog, in the light and
// the dark theme, written beside the test binary for people to look at (never compared).
#include <QCoreApplication>
#include <QDir>

#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/photos_page.h"
#include "ui/dispatcher.h"

namespace {

// A fixed instant in microseconds, the unit the capture times below use; the manual clock is set
// to it, so the times shown in the pictures are the same on each run.
constexpr int64_t kNow = 1'800'000'000'000'000;

using livetest::LiveWindowTest;

TEST_F(LiveWindowTest, PhotosScreenshotsInBothThemes)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeWindow();
    std::string first;
    // Six photos, IMG_5120 to IMG_5125, taken 600 s down to 300 s before now in 60 s steps;
    // ratings run 0, 1, 2, 3, 4, 0, only the last is flagged for display and only the third is
    // culled.
    for (int i = 0; i < 6; ++i) {
        const std::string id = addPhoto({.name = "IMG_" + std::to_string(5120 + i) + ".JPG",
                                         .capturedAt = kNow - (600 - 60 * i) * 1'000'000,
                                         .display = i == 5,
                                         .rating = i % 5,
                                         .culled = i == 2});
        // Keeps the id of the first photo added, IMG_5120, which the photo page and the dialog
        // below show.
        if (first.empty())
            first = id;
    }
    ASSERT_TRUE(window->queries().open(zq::String(databasePath.string()), window->queriesPath()));
    const QString folder = QCoreApplication::applicationDirPath() + "/photos-screenshots";
    QDir().mkpath(folder);
    window->show();
    window->resize(1280, 820);
    auto& photos = static_cast<quorin::PhotosPage&>(window->page(quorin::MODE_PHOTOS));
    // Theme 2 is saved with the dark suffix and theme 1 with the light one; each theme pass
    // reselects the Photos page after applying the theme.
    for (const int theme : {1, 2}) {
        const QString suffix = theme == 2 ? "-dark.png" : "-light.png";
        window->applyTheme(theme);
        window->onModeSelected(quorin::MODE_PHOTOS);
        for (const bool grid : {false, true}) {
            photos.setGrid(grid);
            // Lets the page settle after the switch before it is grabbed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(window->grab().save(folder + (grid ? "/photos-grid" : "/photos-list") + suffix));
        }
        // The photo is opened with a list holding only itself.
        window->openPhoto(first, {first});
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(folder + "/photo" + suffix));
        window->photo().dialogs().confirmRemove(first);
        quorin::Dialog* dialog = quorin::Dialog::current();
        ASSERT_NE(dialog, nullptr);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(folder + "/photo-dialog" + suffix));
        dialog->hideDialog();
        // The dialog must be gone before the next theme's pass, where the check on
        // Dialog::current() has to see the new one.
        ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
        window->closePhoto();
    }
}

} // namespace
