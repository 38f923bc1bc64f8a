// The Photos page in the window over a fake core and a library the core's migrations made: the
// list and its filters, a repaint that builds nothing, ages that follow the clock, a failed read,
// the filter box's keys and the Cull card's requests. Test (UI) thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QApplication>

#include <QLineEdit>
#include <QTest>

#include "db/db_cameras.h"
#include "db/db_ratings.h"
#include "kit/figures.h"
#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/photos_page.h"
#include "pages/photos_rules.h"
#include "photos/photos_support.h"
#include "shell/window_settings.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"

namespace {

using livetest::PhotoSpec;
using quorin::PhotosPage;

// Times are counted in units of SECOND: with the clock at T0 + 60 * SECOND a photo captured at T0
// reads "1m ago".
constexpr int64_t T0 = 1'800'000'000'000'000;
constexpr int64_t SECOND = 1'000'000;

// Helpers that reach the Photos page of a window made by the fixture and read what it shows.
class PhotosPageTest : public livetest::LiveWindowTest {
protected:
    PhotosPage& photos(quorin::MainWindow& window)
    {
        return static_cast<PhotosPage&>(window.page(quorin::MODE_PHOTOS));
    }
    void open(quorin::MainWindow& window)
    {
        // Switches to the Photos page only when the window's queries opened.
        if (openQueries(window))
            window.showMode(quorin::MODE_PHOTOS);
    }
    // The original names in the order the page lists them.
    static std::vector<std::string> names(const PhotosPage& page)
    {
        std::vector<std::string> out;
        for (const quorin::LibraryPageRow& row : page.rows())
            out.push_back(row.originalName);
        return out;
    }
    // Text of the first text block in the count panel, or empty when the panel has none.
    static std::string countLine(const PhotosPage& page)
    {
        const auto texts = guitest::descendants<zq::ui::TextBlock>(page.countPanel());
        return texts.empty() ? std::string() : texts.front()->text().toStdString();
    }
    // The Captured cells of the rows built now, by row index.
    static std::map<int, std::string> capturedAges(const PhotosPage& page)
    {
        std::map<int, std::string> ages;
        for (int i = 0; page.table() && i < page.table()->count(); ++i) {
            auto* row = dynamic_cast<zq::ui::Border*>(page.table()->realizedElement(i));
            auto* grid = row ? dynamic_cast<zq::ui::Grid*>(row->child()) : nullptr;
            for (zq::ui::Element* cell : grid ? grid->items() : std::vector<zq::ui::Element*>{})
                if (auto* text = dynamic_cast<zq::ui::TextBlock*>(cell); text && cell->gridColumn() == 2)
                    ages[i] = text->text().toStdString();
        }
        return ages;
    }
};

// Three photos rated 5, 2 and 4, one second apart, so the default newest-first order is CITY_3,
// BEACH_2, BEACH_1.
TEST_F(PhotosPageTest, TextAndStarFiltersNarrowTheList)
{
    auto window = makeWindow();
    addPhoto({"BEACH_1.JPG", T0, 6000, 4000, true, false, true, 5});
    addPhoto({"BEACH_2.JPG", T0 + SECOND, 6000, 4000, true, false, true, 2});
    addPhoto({"CITY_3.JPG", T0 + 2 * SECOND, 6000, 4000, true, false, true, 4});
    open(*window);
    PhotosPage& page = photos(*window);
    EXPECT_EQ(names(page), (std::vector<std::string>{"CITY_3.JPG", "BEACH_2.JPG", "BEACH_1.JPG"}));
    EXPECT_EQ(countLine(page), "3 photos");

    QTest::keyClicks(page.filter().box()->lineEdit(), "beach");
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 2; })) << "typing repaints through the dispatcher";
    // With a filter on, the count line reads shown of total: 2 of 3.
    EXPECT_EQ(countLine(page), "2 of 3 photos");
    // A 4-star filter keeps BEACH_1 (rated 5) and drops BEACH_2 (rated 2).
    page.setPhotoFilter(quorin::FILTER_STARS, "4");
    EXPECT_EQ(names(page), (std::vector<std::string>{"BEACH_1.JPG"}));

    // Escape clears only the typed text; the star filter stays, so CITY_3 (rated 4) and BEACH_1
    // (rated 5) are listed.
    EXPECT_TRUE(page.filter().key(Qt::Key_Escape));
    ASSERT_TRUE(livetest::waitFor([&] { return page.rows().size() == 2; }));
    EXPECT_EQ(names(page), (std::vector<std::string>{"CITY_3.JPG", "BEACH_1.JPG"}));
}

TEST_F(PhotosPageTest, TheFilterBoxKeepsAndDropsChips)
{
    auto window = makeWindow();
    addPhoto({"Ab_1.JPG", T0});
    addPhoto({"OTHER.JPG", T0 + SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    // Return turns the typed text into a kept term chip and empties the box.
    page.filter().box()->setText("Ab");
    EXPECT_TRUE(page.filter().key(Qt::Key_Return));
    EXPECT_EQ(page.filters(), (quorin::PhotoFilters{{quorin::FILTER_TERM, "Ab"}}));
    EXPECT_EQ(page.filter().box()->text(), "");
    EXPECT_EQ(names(page), (std::vector<std::string>{"Ab_1.JPG"})) << "the kept term is sent lower-cased";
    EXPECT_TRUE(page.filter().key(Qt::Key_Return)) << "Enter on an empty box is taken and does nothing";
    EXPECT_EQ(page.filters().size(), 1u);

    // An unrated chip is added after the term, so it is the newest and the one Backspace on an
    // empty box removes.
    page.setPhotoFilter(quorin::FILTER_UNRATED, "");
    EXPECT_TRUE(page.filter().key(Qt::Key_Backspace));
    EXPECT_EQ(page.filters(), (quorin::PhotoFilters{{quorin::FILTER_TERM, "Ab"}})) << "the newest chip goes first";
    page.filter().box()->setText("x");
    EXPECT_FALSE(page.filter().key(Qt::Key_Backspace)) << "Backspace in a box with text edits the text";
}

// A repaint with nothing new builds nothing; a photo that changed in its place rebuilds its own row
// and leaves the other rows and the list alone; a change that moves photos rebuilds the list.
TEST_F(PhotosPageTest, ARepaintRebuildsOnlyWhatChanged)
{
    // listsBuilt counts whole-list builds and rowsPatched single-row rebuilds; each step below
    // compares them with the counts taken before it.
    auto window = makeWindow();
    window->show();
    const std::string older = addPhoto({"ONE.JPG", T0});
    const std::string newer = addPhoto({"TWO.JPG", T0 + SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    // The window is shown so the rows are built; the counts are taken only once both exist.
    ASSERT_TRUE(livetest::waitFor([&] { return page.table() && page.table()->realizedCount() == 2; }));
    const int built = page.listsBuilt();
    const int patched = page.rowsPatched();
    // Two repaints with nothing changed in the library must leave both counts unchanged.
    window->showMode(quorin::MODE_PHOTOS);
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_EQ(page.listsBuilt(), built);
    EXPECT_EQ(page.rowsPatched(), patched);

    // The table and its two built row elements are kept to check later which ones were replaced;
    // row 0 is the newer photo.
    zq::ui::RowsRepeater* table = page.table();
    zq::ui::Element* newerRow = table->realizedElement(0);
    zq::ui::Element* olderRow = table->realizedElement(1);
    // Rating the older photo changes one row in place, so one patch and no list build are
    // expected.
    setRating(older, 3);
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_EQ(page.listsBuilt(), built) << "newest first: a rating moves no photo";
    EXPECT_EQ(page.rowsPatched(), patched + 1);
    EXPECT_EQ(page.table(), table);
    EXPECT_EQ(page.rows().back().rating, 3);
    EXPECT_EQ(table->realizedElement(0), newerRow) << "the row that did not change stays";
    ASSERT_NE(table->realizedElement(1), nullptr);
    EXPECT_NE(table->realizedElement(1), olderRow) << "the changed row is built again from its new data";

    // With best first, the older photo rated 3 leads; rating the newer 5 then moves it to the top,
    // which needs a new list.
    page.setSort(4); // best first
    ASSERT_EQ(page.rows().front().id, older);
    const int sorted = page.listsBuilt();
    setRating(newer, 5);
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_EQ(page.listsBuilt(), sorted + 1) << "best first, a rating reorders the list";
    EXPECT_EQ(page.rows().front().id, newer);
}

// The rows' ages follow the clock with nothing new in the library: the clock's ticks move them,
// and back from another page the rows kept and the rows built as they scroll into view tell
// photos of the same second the same age.
TEST_F(PhotosPageTest, AgesFollowTheClockInRowsKeptAndRowsBuiltLater)
{
    // The manual clock starts a minute after the shared capture time, so every row begins at "1m
    // ago".
    zq::ui::ManualClock clock(T0 + 60 * SECOND);
    auto window = makeWindow();
    window->resize(1280, 820);
    window->show();
    // Sixty photos with the same capture second and no thumbnails make a list longer than the view
    // at 1280 x 820.
    for (int i = 0; i < 60; ++i)
        addPhoto({.name = "SAME_" + std::to_string(100 + i) + ".JPG", .capturedAt = T0, .thumbnail = false});
    open(*window);
    PhotosPage& page = photos(*window);
    ASSERT_TRUE(livetest::waitFor([&] { return page.table() && page.table()->realizedCount() > 0; }));
    // The built range is half open: pastBuilt is the first row not built, which the list must
    // have.
    const auto [firstBuilt, pastBuilt] = page.table()->realizedRange();
    ASSERT_EQ(firstBuilt, 0);
    ASSERT_LT(pastBuilt, page.table()->count()) << "the list must reach past the rows in view";
    const int built = page.listsBuilt();
    const auto allSay = [](const std::map<int, std::string>& ages, const std::string& age) {
        return !ages.empty() && std::all_of(ages.begin(), ages.end(), [&](const auto& a) { return a.second == age; });
    };
    ASSERT_TRUE(allSay(capturedAges(page), "1m ago"));

    // Only the clock moves: 1 + 3 minutes gives "4m ago" in every built row.
    clock.advance(std::chrono::minutes(3));
    EXPECT_TRUE(allSay(capturedAges(page), "4m ago")) << "the clock alone leaves the ages behind";

    // Another 5 minutes pass on the Transfers page, so back on Photos every row must read 9
    // minutes.
    window->onModeSelected(quorin::MODE_TRANSFERS);
    clock.advance(std::chrono::minutes(5));
    window->onModeSelected(quorin::MODE_PHOTOS);
    // Scrolling to pastBuilt builds a row that did not exist before; the row just above it was
    // built earlier and must agree with it.
    page.table()->bringIntoView(pastBuilt);
    ASSERT_TRUE(livetest::waitFor([&] { return capturedAges(page).count(pastBuilt) == 1; }));
    const std::map<int, std::string> ages = capturedAges(page);
    ASSERT_TRUE(ages.count(pastBuilt - 1)) << "a row built before is still in view";
    EXPECT_TRUE(allSay(ages, "9m ago")) << "a row kept and a row built on scrolling tell one second apart: "
                                        << ages.at(pastBuilt - 1) << " and " << ages.at(pastBuilt);
    EXPECT_EQ(page.listsBuilt(), built) << "the same list, kept";
}

// The empty Cull card points to where the mark is in the view shown: the grid has no Rating column.
TEST_F(PhotosPageTest, TheEmptyCullCardNamesWhereTheMarkIsInEachView)
{
    auto window = makeWindow();
    addPhoto({"ONE.JPG", T0});
    open(*window);
    PhotosPage& page = photos(*window);
    const auto cullHint = [&] {
        // Pending deleteLater calls are run first so text blocks of a replaced card are not
        // counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QString text;
        for (zq::ui::TextBlock* block :
             guitest::descendants<zq::ui::TextBlock>(window->frame().pane(quorin::MODE_PHOTOS)))
            if (block->text().startsWith(QString::fromUtf8("Mark photos with ✕")))
                text += block->text();
        return text.toStdString();
    };
    // In the list view the hint points at the Rating column; in the grid view it points at the
    // tiles instead.
    page.setGrid(false);
    EXPECT_NE(cullHint().find("in the Rating column"), std::string::npos) << cullHint();
    page.setGrid(true);
    EXPECT_EQ(cullHint().find("Rating column"), std::string::npos) << cullHint();
    EXPECT_NE(cullHint().find("on their tiles"), std::string::npos) << cullHint();
}

// The sort is the photographer's choice across restarts; a stored number no sort has gives the
// last sort, not an empty list.
TEST_F(PhotosPageTest, TheSortChosenIsKeptAcrossRestarts)
{
    std::string older;
    {
        auto window = makeWindow();
        older = addPhoto({"ONE.JPG", T0});
        addPhoto({"TWO.JPG", T0 + SECOND});
        open(*window);
        EXPECT_EQ(photos(*window).sort(), 0) << "newest first until one is chosen";
        photos(*window).setSort(1);
    }
    // The second window opens over the same library and settings.
    auto window = makeWindow();
    open(*window);
    PhotosPage& page = photos(*window);
    EXPECT_EQ(page.sort(), 1);
    ASSERT_FALSE(page.rows().empty());
    EXPECT_EQ(page.rows().front().id, older) << "oldest first, as chosen before the restart";

    window.reset();
    // A stored sort of 99 is past every sort, and the page falls back to the last one, PHOTO_SORTS
    // - 1.
    settings.writeNumber(quorin::setting::PHOTOS_SORT, 99);
    window = makeWindow();
    open(*window);
    EXPECT_EQ(photos(*window).sort(), quorin::PHOTO_SORTS - 1);
}

// The count line and the no-match line read the typed text: typing on while the rows stay the same
// (or stay none) still changes what they say.
TEST_F(PhotosPageTest, TypingOnWithTheSameRowsKeepsTheLinesTrue)
{
    auto window = makeWindow();
    addPhoto({"IMG_1.JPG", T0});
    addPhoto({"IMG_2.JPG", T0 + SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    auto bodyText = [&] {
        const auto texts = guitest::descendants<zq::ui::TextBlock>(window->frame().body(quorin::MODE_PHOTOS));
        return texts.empty() ? std::string() : texts.front()->text().toStdString();
    };
    // One typed text with the count line and no-match line it must produce.
    struct Step {
        const char* typed;
        const char* count;
        const char* body; // the no-match line, or "" while rows show
    };
    const std::vector<Step> steps = {
        {"", "2 photos", ""},
        {"img", "2 of 2 photos", ""},
        {"xy", "0 of 2 photos", "No photos match “xy”."},
        {"xyz", "0 of 2 photos", "No photos match “xyz”."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        // The typed text is fed to the filter directly, then the page is repainted and deferred
        // deletes are run before reading the lines.
        page.filter().edited(step.typed);
        window->showMode(quorin::MODE_PHOTOS);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(countLine(page), step.count);
        // The body is checked only for steps that expect the no-match line.
        if (*step.body) {
            EXPECT_EQ(bodyText(), step.body);
        }
    }
}

TEST_F(PhotosPageTest, AFailedReadKeepsThePageAndSaysWhy)
{
    auto window = makeWindow();
    addPhoto({"KEPT.JPG", T0});
    open(*window);
    PhotosPage& page = photos(*window);
    ASSERT_EQ(page.rows().size(), 1u);
    // Renaming the ratings table makes the page's next read fail; the queries are closed and
    // reopened on the same file so that read runs against the renamed table.
    exec("ALTER TABLE ratings RENAME TO ratings_away");
    window->queries().close();
    ASSERT_TRUE(window->queries().open(zq::String(databasePath.string()), window->queriesPath()));
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_FALSE(page.queryError().empty());
    // The rows from the last good read stay, and the frame neither shows the empty-library heading
    // nor hides the reason.
    EXPECT_EQ(page.rows().size(), 1u) << "a failed read is not an empty library";
    EXPECT_NE(window->frame().messageHeading(), "No photos yet");
    EXPECT_NE(window->frame().statusText()->text().indexOf("Could not read the library"), -1);
}

TEST_F(PhotosPageTest, AnEmptyLibrarySaysSoAndTheFirstPhotoBuildsThePage)
{
    auto window = makeWindow();
    open(*window);
    // With no photos the frame shows its message heading; the first photo and a repaint replace it
    // with the page.
    EXPECT_EQ(window->frame().messageHeading(), "No photos yet");
    addPhoto({"FIRST.JPG", T0});
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_EQ(photos(*window).rows().size(), 1u);
    EXPECT_EQ(window->frame().shownPanel(), quorin::PageFrame::PanelKind::Page);
}

TEST_F(PhotosPageTest, DeleteAllMarkedActsOnThePhotosMarkedWhenConfirmed)
{
    auto window = makeWindow();
    // A and B are added marked and C unmarked, so the heading counts 2.
    const std::string a = addPhoto({"A.JPG", T0, 6000, 4000, true, false, true, 0, true});
    const std::string b = addPhoto({"B.JPG", T0 + SECOND, 6000, 4000, true, false, true, 0, true});
    const std::string c = addPhoto({"C.JPG", T0 + 2 * SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    EXPECT_EQ(page.cullHeading()->text().toStdString(), "Cull · 2 marked");
    EXPECT_EQ(page.markedKey().size(), 2u);

    // Every request sent from here on is recorded for the check below.
    livetest::SentRequests sent;
    zq::ui::Button* deleteAll = photostest::buttonStartingWith(page.cullPanel(), "Delete all 2");
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->click();
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    // Marked meanwhile, before the photographer confirms.
    exec("UPDATE ratings SET culled_at = 0 WHERE photo_uuid = '" + a + "'");
    EXPECT_TRUE(zq::dbRatingSetCulled(zq::String(c), T0 + 9 * SECOND, T0 + 9 * SECOND));
    dialog->primaryButton()->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));

    std::vector<std::pair<zq::RequestBody, std::string>> got;
    // Pairs each request's kind with the photo it names; kinds other than the three shown get an
    // empty photo.
    for (size_t i = 0; i < sent.size(); ++i) {
        const zq::Request* r = sent.at(i);
        std::string photo;
        if (auto* x = r->body_as_FreePhotoFiles())
            photo = x->photo()->str();
        else if (auto* y = r->body_as_DeletePhotoFiles())
            photo = y->photo()->str();
        else if (auto* z = r->body_as_RemovePhoto())
            photo = z->photo()->str();
        got.emplace_back(r->body_type(), photo);
    }
    using B = zq::RequestBody;
    // Each photo gets FreePhotoFiles, DeletePhotoFiles and RemovePhoto in that order, C before B,
    // and A gets none.
    EXPECT_EQ(got, (std::vector<std::pair<B, std::string>>{{B::FreePhotoFiles, c},
                                                           {B::DeletePhotoFiles, c},
                                                           {B::RemovePhoto, c},
                                                           {B::FreePhotoFiles, b},
                                                           {B::DeletePhotoFiles, b},
                                                           {B::RemovePhoto, b}}));
}

TEST_F(PhotosPageTest, ArrowsSelectRowsAndEnterOpensTheSelectedPhotoWithTheList)
{
    auto window = makeWindow();
    const std::string older = addPhoto({"OLDER.JPG", T0});
    const std::string newer = addPhoto({"NEWER.JPG", T0 + SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    // The first Down selects the top row, the newer photo; a third Down at the last row leaves the
    // selection where it was.
    EXPECT_TRUE(window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other));
    EXPECT_EQ(page.selectedId(), newer);
    window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), older);
    window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), older) << "past the last row nothing moves";
    window->keyDown(Qt::Key_Return, Qt::NoModifier, quorin::KeyFocus::Other);
    ASSERT_TRUE(window->photo().isOpen());
    EXPECT_EQ(window->photo().openId(), older);
}

// Closing the photo page returns to the list where it was, with the photo that was open selected
// and scrolled into view; a photo no longer listed leaves no selection.
TEST_F(PhotosPageTest, ClosingThePhotoSelectsItInTheListAndBringsItIntoView)
{
    auto window = makeWindow();
    window->show();
    // Forty photos make the list taller than the view, so bringing a late row into view must
    // scroll.
    for (int i = 0; i < 40; ++i)
        addPhoto({"P" + std::to_string(100 + i) + ".JPG", T0 + i * SECOND});
    open(*window);
    PhotosPage& page = photos(*window);
    std::vector<std::string> ids;
    for (const quorin::LibraryPageRow& row : page.rows())
        ids.push_back(row.id);
    ASSERT_EQ(ids.size(), 40u);
    zq::ui::ScrollViewer* scroller = window->frame().pageScroller();
    ASSERT_EQ(scroller->verticalOffset(), 0.0);

    // The photo opens with the listed ids as its stepping order, and Right moves from ids[36] to
    // ids[37].
    window->openPhoto(ids[36], ids);
    window->keyDown(Qt::Key_Right, Qt::NoModifier, quorin::KeyFocus::Other);
    ASSERT_EQ(window->photo().openId(), ids[37]);
    window->keyDown(Qt::Key_Escape, Qt::NoModifier, quorin::KeyFocus::Other);
    ASSERT_FALSE(window->photo().isOpen());
    EXPECT_EQ(page.selectedId(), ids[37]) << "the photo last open, not the one first opened";
    EXPECT_GT(scroller->verticalOffset(), 0.0) << "a row far down the list is scrolled into view";

    window->keyDown(Qt::Key_Return, Qt::NoModifier, quorin::KeyFocus::Other);
    ASSERT_EQ(window->photo().openId(), ids[37]);
    // The open photo is marked deleted in the library, so on closing it is no longer listed and
    // nothing is selected.
    exec("UPDATE photos SET deleted_at = 1 WHERE uuid = '" + ids[37] + "'");
    window->keyDown(Qt::Key_Escape, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), "") << "a photo no longer listed is not selected";
    EXPECT_EQ(page.rows().size(), 39u);
}

} // namespace

namespace {

// The element's right edge and top in `ancestor`'s coordinates.
QRect placedIn(QWidget* element, QWidget* ancestor)
{
    // Maps the element's top-left corner into the ancestor and keeps the element's own size.
    return QRect(element->mapTo(ancestor, QPoint(0, 0)), element->size());
}

// At the default size and at 1024 x 700 the list keeps every column on screen, its first row
// below the column headers, and the texts a photographer reads whole: the sort caption, the
// names the camera gave, the stars and the mark.
TEST_F(PhotosPageTest, TheListFitsTheWindowAtBothSizes)
{
    zq::ui::ManualClock clock(T0);
    auto window = makeWindow();
    const std::vector<std::string> shot = {"DSC_1029.JPG", "DSC_1030.JPG"};
    // One row rated 3 and one marked, captured a minute and half a minute before the clock.
    addPhoto({.name = shot[0], .capturedAt = T0 - 60 * SECOND, .rating = 3});
    addPhoto({.name = shot[1], .capturedAt = T0 - 30 * SECOND, .culled = true});
    window->show();
    open(*window);
    struct Size {
        const char* name;
        int width, height;
    };
    const Size sizes[] = {{"the default size", 1280, 820}, {"1024 x 700", 1024, 700}};
    for (const Size& size : sizes) {
        window->resize(size.width, size.height);
        window->showMode(quorin::MODE_PHOTOS);
        QApplication::processEvents();
        zq::ui::ScrollViewer* scroller = window->frame().pageScroller();
        QWidget* band = window->frame().bandHost();
        // Both layouts are brought up to date so the widths and positions read below match the new
        // window size.
        scroller->updateLayout();
        window->frame().bandHost()->updateLayout();

        // Scans the visible texts of the header band: the Sort caption must show whole, and the
        // Rating and File titles must end inside the band.
        bool sortSeen = false, ratingSeen = false;
        for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(band)) {
            if (!text->isVisibleTo(band))
                continue;
            if (text->text() == "Sort") {
                sortSeen = true;
                EXPECT_FALSE(text->isTrimmed()) << size.name;
                EXPECT_GE(text->width(), text->sizeHint().width()) << size.name << ": the sort caption is cut";
            }
            if (text->text().startsWith("Rating") || text->text().startsWith("File")) {
                ratingSeen = ratingSeen || text->text().startsWith("Rating");
                EXPECT_LE(placedIn(text, band).right(), band->width())
                    << size.name << ": the " << text->text().toStdString() << " column is off screen";
            }
        }
        EXPECT_TRUE(sortSeen) << size.name;
        EXPECT_TRUE(ratingSeen) << size.name;

        // The bottom edge of the header band in window coordinates; every name cell must start at
        // or below it.
        const int headerBottom = band->mapTo(window.get(), QPoint(0, band->height())).y();
        QWidget* viewport = scroller;
        int names = 0, marks = 0;
        for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(photos(*window).table())) {
            if (!text->isVisibleTo(viewport))
                continue;
            const QRect at = placedIn(text, viewport);
            if (std::find(shot.begin(), shot.end(), text->text().toStdString()) != shot.end()) {
                ++names;
                EXPECT_FALSE(text->isTrimmed()) << size.name << ": " << text->text().toStdString();
                EXPECT_GE(text->mapTo(window.get(), QPoint(0, 0)).y(), headerBottom)
                    << size.name << ": a row starts under the column headers";
            }
            // Stars and marks must end inside the viewport; only the ✕ texts are counted, and two
            // are expected.
            if (text->text() == QStringLiteral("★") || text->text() == QStringLiteral("✕")) {
                marks += text->text() == QStringLiteral("✕");
                EXPECT_LE(at.right(), viewport->width()) << size.name << ": a star or mark is off screen";
            }
        }
        EXPECT_EQ(names, 2) << size.name << ": the File column shows the names the camera gave";
        EXPECT_EQ(marks, 2) << size.name;
    }
}

// The column titles and the ages and camera names of the rows show whole at both window sizes,
// each on one line: the columns share out only the room their titles and usual texts leave. At
// 1024 wide that room runs out at the UUID, whose column gives way, title and cells.
TEST_F(PhotosPageTest, TitlesAgesAndCameraNamesShowWholeAtBothSizes)
{
    zq::ui::ManualClock clock(T0);
    auto window = makeWindow();
    const std::vector<std::string> cameras = {"Virtual camera", "Unknown camera"};
    for (size_t i = 0; i < cameras.size(); ++i) {
        // Each camera gets its own uuid and serial; cameraId is set before each addPhoto so the
        // two photos carry different camera names.
        const std::string uuid = "7b0e7f9e-0000-5000-8000-00000000001" + std::to_string(i);
        const std::optional<zq::String> camera =
            zq::dbCameraUpsert({zq::String(uuid), "", zq::String(cameras[i])}, zq::String("SN-" + std::to_string(i)));
        ASSERT_TRUE(camera.has_value());
        cameraId = std::string(camera->c_str());
        // Captured 19 seconds before the clock, so the Captured cell must read "19s ago".
        addPhoto({.name = "IMG_000" + std::to_string(i) + ".JPG", .capturedAt = T0 - 19 * SECOND});
    }
    window->show();
    open(*window);
    const struct {
        const char* name;
        QSize size;
        bool uuidShown;
    } sizes[] = {{"the default size", QSize(1280, 820), true}, {"1024 x 700", QSize(1024, 700), false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        window->resize(size.size);
        window->showMode(quorin::MODE_PHOTOS);
        QApplication::processEvents();
        window->frame().pageScroller()->updateLayout();
        window->frame().bandHost()->updateLayout();
        QWidget* band = window->frame().bandHost();
        int titles = 0, uuidTitles = 0;
        for (zq::ui::TextBlock* title : guitest::descendants<zq::ui::TextBlock>(band)) {
            if (!title->isVisibleTo(band))
                continue;
            titles += title->text().startsWith("Imported");
            uuidTitles += title->text().startsWith("UUID");
            EXPECT_FALSE(title->isTrimmed()) << "cut: " << title->text().toStdString();
        }
        EXPECT_EQ(titles, 1);
        EXPECT_EQ(uuidTitles, size.uuidShown ? 1 : 0);
        std::vector<std::string> seen;
        int uuids = 0;
        // Only grids with the full column count are rows; a height of 88 or more means a cell
        // wrapped to a second line.
        for (zq::ui::Grid* row : guitest::descendants<zq::ui::Grid>(photos(*window).table())) {
            if (row->columnCount() != quorin::PHOTO_COLUMNS)
                continue;
            EXPECT_LT(row->height(), 2 * 44) << "a row grew a second line";
            for (zq::ui::Element* cell : row->items()) {
                auto* text = dynamic_cast<zq::ui::TextBlock*>(cell);
                // Columns 1 to 3 and column 8, the UUID, are checked for cut text; column 8 also
                // counts UUID cells shown.
                const bool checked = (cell->gridColumn() >= 1 && cell->gridColumn() <= 3) || cell->gridColumn() == 8;
                if (!text || !checked || !text->isVisibleTo(row))
                    continue;
                uuids += cell->gridColumn() == 8;
                seen.push_back(text->text().toStdString());
                EXPECT_FALSE(text->isTrimmed()) << "cut: " << text->text().toStdString() << " in column "
                                                << cell->gridColumn() << " of width " << cell->width();
            }
        }
        for (const std::string& expected : {cameras[0], cameras[1], std::string("19s ago")})
            EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
        // At 1280 both rows show their UUID whole; at 1024 the column gives way entirely, so no
        // UUID cell is visible.
        EXPECT_EQ(uuids, size.uuidShown ? 2 : 0) << "the UUID shows whole or not at all";
    }
}

// The column headers stand over their cells: each column starts and ends at the same x in the
// header as in the rows, at both window sizes (the rows sit in a scroller that keeps its bar's
// width free and pad their cells).
TEST_F(PhotosPageTest, TheColumnHeadersStandOverTheirCells)
{
    zq::ui::ManualClock clock(T0);
    auto window = makeWindow();
    addPhoto({.name = "DSC_1029.JPG", .capturedAt = T0 - 60 * SECOND, .rating = 3});
    window->show();
    open(*window);
    const auto columnEdges = [&](zq::ui::Grid* grid) {
        std::vector<int> edges;
        // Edges start at the grid's left in window coordinates plus its left padding; each column
        // adds its width, then the table spacing before the next.
        double x = grid->mapTo(window.get(), QPoint(0, 0)).x() + grid->padding().left;
        for (const double width : grid->columnWidths()) {
            edges.push_back(int(std::lround(x)));
            edges.push_back(int(std::lround(x + width)));
            x += width + zq::kit::PHOTO_TABLE_SPACING;
        }
        return edges;
    };
    // The first visible grid under root with the full column count: the header grid in the band,
    // or a row grid in the table.
    const auto tableGrid = [](QWidget* root) -> zq::ui::Grid* {
        for (zq::ui::Grid* grid : guitest::descendants<zq::ui::Grid>(root))
            if (grid->columnCount() == quorin::PHOTO_COLUMNS && grid->isVisibleTo(root))
                return grid;
        return nullptr;
    };
    for (const QSize size : {QSize(1280, 820), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        window->showMode(quorin::MODE_PHOTOS);
        QApplication::processEvents();
        window->frame().pageScroller()->updateLayout();
        window->frame().bandHost()->updateLayout();
        zq::ui::Grid* header = tableGrid(window->frame().bandHost());
        zq::ui::Grid* row = tableGrid(photos(*window).table());
        ASSERT_NE(header, nullptr);
        ASSERT_NE(row, nullptr);
        const std::vector<int> over = columnEdges(header), under = columnEdges(row);
        ASSERT_EQ(over.size(), under.size());
        // Each header edge must lie within one pixel of the row's edge, allowing for rounding.
        for (size_t i = 0; i < over.size(); ++i)
            EXPECT_NEAR(over[i], under[i], 1) << "column " << i / 2 << (i % 2 ? " ends" : " starts") << " elsewhere";
    }
}

} // namespace
