// The library road end to end: the window with the real core and the virtual camera, photos
// injected on the command line listed on the Photos page, narrowed by a text and a star filter,
// opened, stepped, tagged and rated into the library, and three marked ones deleted from the Cull
// card with their files. Test (UI) thread only.
#include <fstream>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/photos_page.h"
#include "pages/photos_rules.h"
#include "photos/photos_support.h"
#include "shell/window_settings.h"
#include "support/jpeg_builder.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace {

using namespace std::chrono_literals;
using quorin::KeyFocus;
using quorin::PhotosPage;

// The photo as the window's own read of the library file gives it.
quorin::PhotoDetailRow detailOf(quorin::MainWindow& window, const std::string& id)
{
    // Runs the detail query with the id as its only parameter; an id with no row gives a
    // default-constructed row, so later checks on rating or tags fail as assertions instead of
    // reading past an empty result.
    const zq::QueryRows rows = window.queries().run(quorin::PhotoDetailRow::QUERY, {id});
    return rows.empty() ? quorin::PhotoDetailRow{} : quorin::PhotoDetailRow::from(rows.front());
}

// Returns each stored path of the photo's files, skipping rows with an empty path, so the
// existence checks after the delete look only at real paths.
std::vector<std::filesystem::path> filesOf(quorin::MainWindow& window, const std::string& id)
{
    std::vector<std::filesystem::path> paths;
    for (const quorin::PhotoFileRow& file :
         quorin::rowsOf<quorin::PhotoFileRow>(window.queries().run(quorin::PhotoFileRow::QUERY, {id})))
        if (!file.path.empty())
            paths.emplace_back(file.path);
    return paths;
}

// Sends a key with no modifier and with focus elsewhere than a text box; the result tells whether
// the window took the key.
bool key(quorin::MainWindow& window, int key)
{
    return window.keyDown(key, Qt::NoModifier, KeyFocus::Other);
}

TEST(PhotosEndToEnd, InjectedPhotosAreFilteredOpenedTaggedRatedAndTheMarkedDeletedWithTheirFiles)
{
    // Settings, credentials, the six photos and the data and Pictures places all live under this
    // one temporary directory.
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    settings.writeNumber(quorin::setting::SESSION_AT_START, 0); // no session prompt over the pages
    quorin::MemoryCredentialStore credentials;
    quorin::WindowStart start;
    start.arguments = {"--virtual-camera"};
    // One encoded 600 x 400 JPEG is written under six names, and each path follows
    // --virtual-camera on the command line, so the photos differ only by name.
    const zqtest::Blob jpeg = zqtest::encodeJpeg(600, 400);
    for (const char* name : {"BEACH_1.JPG", "BEACH_2.JPG", "BEACH_3.JPG", "CITY_4.JPG", "CITY_5.JPG", "CITY_6.JPG"}) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        start.arguments.push_back(path.string());
    }
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    // Nothing else can run without the core, so the test stops here and prints the core's last
    // error.
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    // Ready only when all six photos are listed and each has both a display path and a thumbnail
    // path; the wait allows up to 180 seconds.
    const auto rendered = [&] {
        if (window->live().rows().size() != 6)
            return false;
        for (const auto& row : window->live().rows())
            if (row.displayPath.empty() || row.thumbnailPath.empty())
                return false;
        return true;
    };
    ASSERT_TRUE(livetest::waitFor(rendered, 180s)) << window->live().rows().size() << " photos";

    window->onModeSelected(quorin::MODE_PHOTOS);
    // The cast holds because the page for MODE_PHOTOS is the PhotosPage.
    auto& page = static_cast<PhotosPage&>(window->page(quorin::MODE_PHOTOS));
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 6; }, 30s));
    // ids keeps the order first listed; the later steps index it, so ids[0] and ids[1] are the
    // first two rows and ids[3] to ids[5] the last three.
    std::vector<std::string> ids;
    for (const quorin::LibraryPageRow& row : page.rows())
        ids.push_back(row.id);

    // Typing goes through the real line edit and the list narrows later, hence the wait; "beach"
    // in lower case matches the BEACH_ names, so the match ignores case.
    QTest::keyClicks(page.filter().box()->lineEdit(), "beach");
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 3; })) << "the text filter";
    for (const quorin::LibraryPageRow& row : page.rows())
        EXPECT_EQ(row.originalName.rfind("BEACH_", 0), 0u) << row.originalName;
    EXPECT_TRUE(page.filter().key(Qt::Key_Escape));
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 6; }));

    // Opened from the list, stepped with the arrows, rated with a key and tagged in the pane.
    page.select(ids[0]);
    // Return opens the selected photo; ids[0] was selected just before.
    ASSERT_TRUE(key(*window, Qt::Key_Return));
    ASSERT_EQ(window->photo().openId(), ids[0]);
    // Key 5 rates the open photo, then Right steps to the next listed photo, ids[1].
    key(*window, Qt::Key_5);
    key(*window, Qt::Key_Right);
    ASSERT_EQ(window->photo().openId(), ids[1]);
    // The pane of the photo before goes with deleteLater: let it go before the tag box is looked up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The first line edit in the photo slot's pane is taken as the tag box; Return keeps the typed
    // tag.
    const auto edits = guitest::descendants<QLineEdit>(window->frame().pane(quorin::SLOT_PHOTO));
    ASSERT_FALSE(edits.empty()) << "the tag box";
    QTest::keyClicks(edits.front(), "keeper");
    QTest::keyClick(edits.front(), Qt::Key_Return);
    key(*window, Qt::Key_4);
    // Ratings and the tag are read back from the library through the window's queries, not from
    // the page, and may land late, so up to 30 seconds are allowed.
    EXPECT_TRUE(livetest::waitFor(
        [&] {
            return detailOf(*window, ids[0]).rating == 5 && detailOf(*window, ids[1]).rating == 4 &&
                   detailOf(*window, ids[1]).tags == "keeper";
        },
        30s))
        << "the ratings and the tag in the library file: " << detailOf(*window, ids[0]).rating << " "
        << detailOf(*window, ids[1]).rating << " [" << detailOf(*window, ids[1]).tags << "]";
    // Escape closes the photo, and the list selects the photo last open, ids[1], not ids[0].
    key(*window, Qt::Key_Escape);
    ASSERT_FALSE(window->photo().isOpen());
    EXPECT_EQ(page.selectedId(), ids[1]);

    // A 5-star filter leaves only ids[0], the one rated 5; setting the same filter again at the
    // step after turns it off and all six return.
    page.setPhotoFilter(quorin::FILTER_STARS, "5");
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 1; })) << "the star filter";
    EXPECT_EQ(page.rows()[0].id, ids[0]);
    page.setPhotoFilter(quorin::FILTER_STARS, "5");
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 6; }));

    // Three marked with X on the photo page, deleted from the Cull card.
    page.select(ids[3]);
    ASSERT_TRUE(key(*window, Qt::Key_Return));
    for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(window->photo().openId(), ids[static_cast<size_t>(i)]);
        key(*window, Qt::Key_X);
        key(*window, Qt::Key_Right);
    }
    key(*window, Qt::Key_Escape);
    ASSERT_TRUE(livetest::waitFor([&] { return page.markedKey().size() == 3; }, 30s)) << "three marked";
    // files[i] holds the files of ids[i], recorded before the delete; every photo must have at
    // least one file on disk.
    std::vector<std::vector<std::filesystem::path>> files;
    for (const std::string& id : ids) {
        files.push_back(filesOf(*window, id));
        ASSERT_FALSE(files.back().empty());
        for (const auto& path : files.back())
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }
    // The button's label starts with the marked count, so finding "Delete all 3" also proves the
    // card counts three.
    zq::ui::Button* deleteAll = photostest::buttonStartingWith(page.cullPanel(), "Delete all 3");
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->click();
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    // The confirmation's primary button may start disabled, so the test waits until it can be
    // clicked.
    ASSERT_TRUE(livetest::waitFor([&] { return dialog->primaryButton() && dialog->primaryButton()->isEnabled(); }));
    dialog->primaryButton()->click();
    // gone(i) is true when none of the recorded files of photo i exist any more.
    const auto gone = [&](size_t i) {
        return std::none_of(files[i].begin(), files[i].end(), [](const auto& p) { return std::filesystem::exists(p); });
    };
    // Three rows left and every file of the three marked removed, within 60 seconds.
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 3 && gone(3) && gone(4) && gone(5); }, 60s))
        << page.rows().size() << " photos listed";
    for (size_t i = 0; i < 3; ++i)
        for (const auto& path : files[i])
            EXPECT_TRUE(std::filesystem::exists(path)) << "an unmarked photo's file stays: " << path;
    // The window is destroyed here, while the settings, credentials and temporary directory it was
    // given still exist.
    window.reset();
}

} // namespace
