// The preview pane on the offscreen platform, over a window with a silent core and a library made
// by the core's own migrations: the rows' facts, hover and keep, the histogram switch and the
// awaited histogram, failed queries, and thumbnails decoded off the UI thread.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_renditions.h"
#include "kit/buttons.h"
#include "kit/figures.h"
#include "pages/page.h"
#include "pages/preview_pane.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "ui/control_style.h"
#include "ui/controls.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"
#include "window/main_window.h"

namespace {

namespace fs = std::filesystem;
using quorin::MainWindow;
using zq::QueryRow;

// The exact text shown when no row is hovered or kept; the tests compare it verbatim.
constexpr const char* PLACEHOLDER = "Point at a row to see it here. Click one to keep it.";

// A library_page row: 0 id, 1 camera's name, 2 captured, 3 w, 4 h, 8 camera, 9 thumbnail,
// 14 path, 16 camera detail, 17 session number, 18 session name.
QueryRow photosQueryRow(const std::string& id, const std::string& thumbnail = "")
{
    // 21 empty columns, so indexes up to 18 are in range and every column not set here stays
    // blank.
    QueryRow row(21);
    row[0] = id;
    row[1] = "IMG_" + id + ".CR3";
    row[2] = "1700000000000000";
    row[3] = "6000";
    row[4] = "4000";
    row[8] = "Canon EOS R5";
    row[9] = thumbnail;
    row[14] = "/photos/2026/" + id + ".cr3";
    row[16] = "RF 24-70";
    row[17] = "12";
    row[18] = "Wedding";
    return row;
}

quorin::LibraryPageRow photosRow(const std::string& id, const std::string& thumbnail = "")
{
    // Parsed through LibraryPageRow::from, the same path a queried row takes.
    return quorin::LibraryPageRow::from(photosQueryRow(id, thumbnail));
}

// The Photos list's rows as its pane previews them.
std::vector<quorin::PreviewPhoto> listed(const std::vector<quorin::LibraryPageRow>& rows)
{
    std::vector<quorin::PreviewPhoto> photos;
    for (const quorin::LibraryPageRow& row : rows)
        photos.push_back(quorin::photosPreviewPhoto(row));
    return photos;
}

using guitest::descendants;

std::vector<zq::ui::TextBlock*> texts(QWidget* root)
{
    // A refill lets the old elements go later; only what the pane holds now counts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Collected only after the flush, so no text of a replaced fill is counted.
    return descendants<zq::ui::TextBlock>(root);
}

bool showsText(QWidget* root, const QString& text)
{
    for (zq::ui::TextBlock* t : texts(root))
        if (t->text() == text)
            return true;
    return false;
}

bool showsTextStarting(QWidget* root, const QString& start)
{
    for (zq::ui::TextBlock* t : texts(root))
        if (t->text().startsWith(start))
            return true;
    return false;
}

// The fact lines, label to value, in the order shown.
std::vector<std::pair<QString, QString>> facts(zq::ui::Panel* pane)
{
    // A fact line is a direct two-child Grid whose children are both TextBlocks; other items, such
    // as the thumbnail or the histogram row, are skipped and the order is kept.
    std::vector<std::pair<QString, QString>> lines;
    for (zq::ui::Element* child : pane->items()) {
        auto* grid = dynamic_cast<zq::ui::Grid*>(child);
        if (grid == nullptr || grid->count() != 2)
            continue;
        auto* label = dynamic_cast<zq::ui::TextBlock*>(grid->at(0));
        auto* value = dynamic_cast<zq::ui::TextBlock*>(grid->at(1));
        if (label && value)
            lines.emplace_back(label->text(), value->text());
    }
    return lines;
}

QString fact(zq::ui::Panel* pane, const QString& label)
{
    for (const auto& [l, v] : facts(pane))
        if (l == label)
            return v;
    // A label with no line yields "(no line)" rather than "—", so a missing line never passes for
    // a blank one.
    return "(no line)";
}

zq::ui::Button* histogramRow(zq::ui::Panel* pane)
{
    // Only direct items are searched, and the first Button among them is taken as the histogram
    // switch.
    for (zq::ui::Element* child : pane->items())
        if (auto* button = dynamic_cast<zq::ui::Button*>(child))
            return button;
    return nullptr;
}

// Opens a library made by the migrations in a temporary folder, builds a window whose core open
// and close do nothing, loads the shipped queries, and registers three panels with the window's
// preview panes, plus one ListPreview each for the Photos and Transfers panes.
class PreviewPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library is opened before the window so that the window's queries can open the same
        // file.
        ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        // Opening the core always succeeds and closing it does nothing, so no real core runs.
        start.seams.open = [](const ZqOptions&) { return true; };
        start.seams.close = [] {};
        window = std::make_unique<MainWindow>(std::move(start));
        ASSERT_TRUE(window->queries().open(dbPath(), ZQ_APP_QUERIES_FILE)) << window->queries().error();
        for (auto* panel : {&photosPanel, &transferPanel, &livePanel}) {
            *panel = new zq::ui::StackPanel;
            (*panel)->setSpacing(4);
        }
        // The panes hold these panels; the fixture owns them and deletes them in TearDown.
        previews().setPanel(quorin::PANE_PHOTOS, photosPanel);
        previews().setPanel(quorin::PANE_TRANSFERS, transferPanel);
        previews().setPanel(quorin::PANE_LIVE, livePanel);
        photos = std::make_unique<quorin::ListPreview>(previews(), quorin::PANE_PHOTOS);
        transfers = std::make_unique<quorin::ListPreview>(previews(), quorin::PANE_TRANSFERS);
    }
    quorin::PreviewPanes& previews() { return window->context().previews; }
    void setHistogram(bool on)
    {
        // Only a toggle exists, so it is pressed just when the state differs; each press is also
        // stored as a setting, as the histogram switch test shows.
        if (previews().histogramOn() != on)
            previews().togglePreviewHistogram();
    }
    void TearDown() override
    {
        // The list previews go before the window whose preview panes they use, the panels after
        // it, and the library last.
        photos.reset();
        transfers.reset();
        window.reset();
        // transferPanel may already be null after the pane numbers test, and deleting null does
        // nothing.
        for (auto* panel : {photosPanel, transferPanel, livePanel})
            delete panel;
        zq::dbClose();
    }
    zq::String dbPath() const { return (dir / "quorin_db.sqlite").string(); }

    static void recordHistogram(const std::string& photo)
    {
        zq::HistogramRow histogram;
        histogram.photoUuid = photo;
        // All 100 samples of each channel sit in bin 128, which needs HISTOGRAM_BINS above 128.
        histogram.total = 100;
        for (std::vector<uint32_t>* channel : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma}) {
            channel->assign(zq::HISTOGRAM_BINS, 0);
            (*channel)[128] = 100;
        }
        ASSERT_TRUE(zq::dbHistogramRecord(histogram));
    }

    // What the Photos rows' hover hook does.
    void hover(const std::string& id, bool entered) { photos->hover(id, entered); }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<quorin::ListPreview> photos, transfers;
    zq::ui::StackPanel* photosPanel = nullptr;
    zq::ui::StackPanel* transferPanel = nullptr;
    zq::ui::StackPanel* livePanel = nullptr;
};

// With nothing pointed at or kept, the placeholder shows, the histogram row stays, all six facts
// read "—" and no histogram is awaited, whether the switch is on or off.
TEST_F(PreviewPaneTest, NothingPointedAtOrKeptShowsThePlaceholderAndSixBlankFacts)
{
    photos->setRows(listed({photosRow("p1")}));
    for (bool histogramOn : {true, false}) {
        SCOPED_TRACE(histogramOn);
        setHistogram(histogramOn);
        photos->preview();
        EXPECT_TRUE(showsText(photosPanel, PLACEHOLDER));
        EXPECT_EQ(showsText(photosPanel, "No histogram for this photo"), false)
            << "the strip's empty state speaks of a photo only";
        ASSERT_NE(histogramRow(photosPanel), nullptr);
        const std::vector<std::pair<QString, QString>> expected = {{"File", "—"},          {"Camera", "—"},
                                                                   {"Original name", "—"}, {"Captured at", "—"},
                                                                   {"Dimensions", "—"},    {"Session", "—"}};
        EXPECT_EQ(facts(photosPanel), expected);
        // Pane 1 is the Photos pane, as fillPreview shows in the pane numbers test.
        EXPECT_EQ(previews().histogramAwaited(1), "");
    }
}

// Which columns of each list's rows become which facts; a short or malformed row gives blanks.
TEST_F(PreviewPaneTest, RowsOfBothListsBecomeTheirFacts)
{
    // Transfer columns used: 1 full path (with backslashes), 2 original name, 3 captured, 10
    // camera, 17 session name, 20 and 21 dimensions, 25 session number.
    QueryRow transfer(36);
    transfer[0] = "t1";
    transfer[1] = "C:\\imports\\DSC_0042.NEF";
    transfer[2] = "DSC_0042.NEF";
    transfer[3] = "1700000000000000";
    transfer[8] = "";
    transfer[10] = "Nikon Z8";
    transfer[17] = "Studio";
    transfer[20] = "8256";
    transfer[21] = "5504";
    transfer[24] = "";
    transfer[25] = "0";

    struct Case {
        const char* name; // the fault the row would catch
        QueryRow row;
        bool transfers;
        // Only the lines listed are checked; the others may hold anything.
        std::map<QString, QString> expected;
    };
    // Megapixels are derived from the two dimensions: 6000 × 4000 = 24,000,000 pixels gives "24.0
    // MP", and 8256 × 5504 = 45,441,024 gives "45.4 MP".
    const std::vector<Case> cases = {
        {"photos columns read from the wrong places",
         photosQueryRow("p1"),
         false,
         {{"File", "p1.cr3"},
          {"Camera", "Canon EOS R5 · RF 24-70"},
          {"Original name", "IMG_p1.CR3"},
          {"Dimensions", "6000 × 4000 · 24.0 MP"},
          {"Session", "#12 Wedding"}}},
        {"photos file name not taken from the camera's name when no path",
         [] {
             QueryRow r = photosQueryRow("p2");
             // With no path in column 14, the file line falls back to the camera's name in column
             // 1.
             r[14] = "";
             return r;
         }(),
         false,
         {{"File", "IMG_p2.CR3"}}},
        {"transfer columns read from the wrong places; backslash paths; session 0 with a name",
         transfer,
         true,
         {{"File", "DSC_0042.NEF"},
          {"Camera", "Nikon Z8"},
          {"Original name", "DSC_0042.NEF"},
          {"Dimensions", "8256 × 5504 · 45.4 MP"},
          {"Session", "Studio"}}},
        {"a short row read past its end",
         QueryRow{"p3"},
         false,
         {{"File", "—"},
          {"Camera", "—"},
          {"Original name", "—"},
          {"Captured at", "—"},
          {"Dimensions", "—"},
          {"Session", "—"}}},
        {"malformed numbers shown as numbers",
         [] {
             QueryRow r = photosQueryRow("p4");
             r[2] = "soon";
             r[3] = "wide";
             // A negative session number with no name shows as "—", not "#-3".
             r[17] = "-3";
             r[18] = "";
             return r;
         }(),
         false,
         {{"Captured at", "—"}, {"Dimensions", "—"}, {"Session", "—"}}},
        {"a transfer row of one column", QueryRow{"t2"}, true, {{"File", "—"}, {"Dimensions", "—"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id comes from column 0, or stays empty for a row without columns.
        const std::string id = c.row.empty() ? std::string() : c.row[0];
        if (c.transfers) {
            // Transfer rows reach the pane through TransferPageRow::from and transferPreviewPhoto,
            // not the Photos conversion.
            transfers->setRows({quorin::transferPreviewPhoto(quorin::TransferPageRow::from(c.row))});
            // false keeps the row without scrolling the list, as the bring-into-view test shows.
            transfers->selectRow(id, false);
        } else {
            photos->setRows(listed({quorin::LibraryPageRow::from(c.row)}));
            photos->selectRow(id, false);
        }
        zq::ui::StackPanel* pane = c.transfers ? transferPanel : photosPanel;
        EXPECT_FALSE(showsText(pane, PLACEHOLDER)) << "a listed row is a photo, even a short one";
        for (const auto& [label, value] : c.expected)
            EXPECT_EQ(fact(pane, label), value) << label.toStdString();
    }
}

// Pointing at a row previews it, and leaving it returns to the kept row; an exit from a row that
// is no longer the hovered one changes nothing.
TEST_F(PreviewPaneTest, HoverShowsTheRowUnderThePointerAndLeavingReturnsToTheKeptRow)
{
    photos->setRows(listed({photosRow("p1"), photosRow("p2"), photosRow("p3")}));
    photos->selectRow("p1", false);
    EXPECT_EQ(fact(photosPanel, "File"), "p1.cr3");

    hover("p2", true);
    EXPECT_EQ(fact(photosPanel, "File"), "p2.cr3");
    hover("p2", false);
    EXPECT_EQ(fact(photosPanel, "File"), "p1.cr3") << "leaving returns to the kept row";

    hover("p2", true);
    hover("p3", true);
    hover("p2", false); // the late exit of the row left before
    // The exit named p2, while p3 is hovered, leaves the hover on p3.
    EXPECT_EQ(photos->hoveredId(), "p3");
    EXPECT_EQ(fact(photosPanel, "File"), "p3.cr3") << "a stale exit disturbed the newer hover";
    hover("p3", false);
    EXPECT_EQ(fact(photosPanel, "File"), "p1.cr3");
}

// The views a selection walks are the live ones: a recycled view leaves at once, a destroyed one by
// the next view built, so scrolling and rebuilding a long list does not grow the walk.
TEST_F(PreviewPaneTest, RecycledAndDestroyedViewsLeaveTheWalk)
{
    // dropView removes a view at once; a destroyed view that was never dropped is pruned when the
    // next view is added.
    photos->setRows(listed({photosRow("p1"), photosRow("p2"), photosRow("p3")}));
    auto v1 = std::make_unique<zq::ui::Border>();
    auto v2 = std::make_unique<zq::ui::Border>();
    photos->addView("p1", v1.get());
    photos->addView("p2", v2.get());
    photos->dropView(v1.get());
    EXPECT_EQ(photos->viewCount(), 1u);
    // Destroyed without dropView: it still counts until the next addView prunes it, which leaves
    // the count at 1.
    v2.reset();
    auto v3 = std::make_unique<zq::ui::Border>();
    photos->addView("p3", v3.get());
    EXPECT_EQ(photos->viewCount(), 1u);
    photos->selectRow("p3", false);
    // The newest live view is painted when its row is kept.
    EXPECT_NE(v3->background(), nullptr);
}

TEST_F(PreviewPaneTest, KeepingARowPaintsOnlyItsViewAndAnUnlistedIdClearsAll)
{
    photos->setRows(listed({photosRow("p1"), photosRow("p2")}));
    // Held as raw pointers so the test can delete them one at a time and show that a destroyed
    // view is skipped.
    auto* v1 = new zq::ui::Border;
    auto* v2 = new zq::ui::Border;
    auto* v2b = new zq::ui::Border; // the same photo in a second view
    photos->addView("p1", v1);
    photos->addView("p2", v2);
    photos->addView("p2", v2b);
    // Keeping p2 paints both of its views with the selection fill and the accent outline and
    // leaves v1 bare.
    photos->selectRow("p2", false);
    EXPECT_EQ(photos->selectedId(), "p2");
    EXPECT_EQ(v1->background(), nullptr);
    ASSERT_NE(v2->background(), nullptr);
    EXPECT_EQ(v2->background()->color, zq::ui::selectionFill()->color) << "a tint every text reads on";
    ASSERT_NE(v2->borderBrush(), nullptr);
    EXPECT_EQ(v2->borderBrush()->color, zq::ui::themeBrush("AccentFillColorDefaultBrush")->color)
        << "the accent outline marks the selection";
    EXPECT_NE(v2b->background(), nullptr);
    EXPECT_EQ(fact(photosPanel, "File"), "p2.cr3");

    hover("p1", true);
    // An id that is in no row clears every view, and the preview falls back to the row still
    // hovered.
    photos->selectRow("gone", false);
    for (zq::ui::Border* v : {v1, v2, v2b})
        EXPECT_EQ(v->background(), nullptr);
    EXPECT_EQ(fact(photosPanel, "File"), "p1.cr3") << "the hovered row is previewed";
    hover("p1", false);
    // Neither hovered nor kept: back to the placeholder.
    EXPECT_TRUE(showsText(photosPanel, PLACEHOLDER));

    // A destroyed view is skipped, not touched.
    delete v1;
    // v1 was deleted while still registered; keeping p1 must skip it, and p2's views are cleared
    // because p1 is now the kept row.
    photos->selectRow("p1", false);
    EXPECT_EQ(v2->background(), nullptr);
    delete v2;
    delete v2b;
}

TEST_F(PreviewPaneTest, AnEmptyIdNeverPicksAMalformedRowWithoutOne)
{
    // One row has no columns and one has an empty column 0; an empty id must match neither and
    // show the placeholder.
    photos->setRows(
        listed(quorin::rowsOf<quorin::LibraryPageRow>({QueryRow{}, QueryRow{"", "x"}, photosQueryRow("p1")})));
    photos->selectRow("", false);
    EXPECT_TRUE(showsText(photosPanel, PLACEHOLDER));
}

TEST_F(PreviewPaneTest, KeepingWithBringIntoViewScrollsTheListToTheRow)
{
    auto* scroller = new zq::ui::ScrollViewer;
    std::vector<quorin::LibraryPageRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(photosRow("p" + std::to_string(i)));
    // 300 rows 40 px high in a 300 px viewport: row 250 starts 10,000 px down, far outside the
    // rows first realised.
    auto* repeater = zq::ui::rowsRepeater(
        300, false,
        [](int i) {
            auto* row = new zq::ui::TextBlock(QString::number(i));
            row->setHeight(40);
            return row;
        },
        [](zq::ui::Element*) {});
    scroller->setContent(repeater);
    scroller->resize(400, 300);
    scroller->show();
    scroller->updateLayout();
    photos->setRows(listed(rows));
    photos->setRepeater(repeater);

    photos->selectRow("p250", false);
    EXPECT_EQ(scroller->verticalOffset(), 0) << "keeping by click does not scroll";
    // true brings the row into view, so the scroller moves down and row 250 falls inside the
    // realised range.
    photos->selectRow("p250", true);
    const auto [first, last] = repeater->realizedRange();
    EXPECT_LE(first, 250);
    EXPECT_GT(last, 250);
    EXPECT_GT(scroller->verticalOffset(), 0);
    EXPECT_EQ(fact(photosPanel, "File"), "p250.cr3");
    delete scroller;
}

// A photo shown without a histogram is recorded as awaited; once its histogram is stored, the pane
// asks for a refill, and the refill shows the histogram and clears the wait.
TEST_F(PreviewPaneTest, AHistogramThatArrivesLaterRefillsThePaneOnTheNextPaint)
{
    setHistogram(true);
    photos->setRows(listed({photosRow("p1")}));
    photos->selectRow("p1", false);
    EXPECT_TRUE(showsText(photosPanel, "No histogram for this photo"));
    EXPECT_EQ(previews().histogramAwaited(1), "p1");
    EXPECT_FALSE(previews().previewNeedsRefill(1)) << "nothing changed yet";

    recordHistogram("p1");
    // Recording for the awaited photo is what turns previewNeedsRefill on.
    ASSERT_TRUE(previews().previewNeedsRefill(1));
    photos->preview();
    EXPECT_FALSE(showsText(photosPanel, "No histogram for this photo"));
    EXPECT_EQ(previews().histogramAwaited(1), "");
    EXPECT_FALSE(previews().previewNeedsRefill(1));
}

// Each click flips the switch, stores PreviewHistogram as 1 or 0, repaints the current mode and
// asks the pane to refill.
TEST_F(PreviewPaneTest, TheHistogramSwitchStoresEachTurnAndAsksForARefill)
{
    setHistogram(true);
    photos->setRows(listed({photosRow("p1")}));
    photos->selectRow("p1", false);
    EXPECT_TRUE(previews().histogramShown(1));

    for (bool expected : {false, true, false}) {
        SCOPED_TRACE(expected);
        // The paint count before the click, so the check below needs at least one new paint.
        const int paints = window->state().modePaints;
        zq::ui::Button* row = histogramRow(photosPanel);
        ASSERT_NE(row, nullptr);
        row->click();
        EXPECT_EQ(previews().histogramOn(), expected);
        EXPECT_EQ(settings.readNumber("PreviewHistogram"), std::optional<uint32_t>(expected ? 1 : 0));
        EXPECT_GT(window->state().modePaints, paints) << "the current mode is repainted";
        // The page frame's refill rule, as its paint applies it.
        ASSERT_TRUE(previews().previewNeedsRefill(1));
        photos->preview();
        EXPECT_EQ(previews().histogramShown(1), expected);
        EXPECT_FALSE(previews().previewNeedsRefill(1));
        EXPECT_EQ(showsText(photosPanel, "No histogram for this photo"), expected);
        EXPECT_EQ(previews().histogramAwaited(1), expected ? "p1" : "");
    }
    // Three clicks from on, through off, on and off, leave off, and WindowSettings reads that
    // stored choice back.
    EXPECT_EQ(quorin::WindowSettings(settings).previewHistogram(), false) << "the next run reads the choice";
}

// A histogram query that fails is said, and the photo stays shown.
TEST_F(PreviewPaneTest, AFailedHistogramQueryShowsAsAFailureWithThePhotoKept)
{
    // The shipped queries are read whole so that each case can write them again with a
    // photo_histogram statement appended.
    std::ifstream in(ZQ_APP_QUERIES_FILE);
    std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* name;
        std::string histogramSql; // empty: the library is closed instead
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a statement that cannot be prepared read as 'no histogram'",
         "SELECT total, bins FROM no_such_table WHERE photo_uuid = ?1", "no_such_table"},
        {"a statement that fails while stepping read as 'no histogram'", "SELECT abs(-9223372036854775807 - 1), ?1",
         "overflow"},
        {"a closed library read as 'no histogram'", "", "not open"},
    };
    photos->setRows(listed({photosRow("p1")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "queries.sql";
        {
            std::ofstream out(file, std::ios::trunc);
            out << shipped << "\n-- name: photo_histogram\n" << c.histogramSql << "\n";
        }
        // An empty statement means the case closes the queries instead of reopening them.
        if (c.histogramSql.empty())
            window->queries().close();
        else
            ASSERT_TRUE(window->queries().open(dbPath(), file)) << window->queries().error();
        photos->selectRow("p1", false);
        EXPECT_TRUE(showsTextStarting(photosPanel, "The histogram could not be read: "));
        bool saysReason = false;
        for (zq::ui::TextBlock* t : texts(photosPanel))
            saysReason |= t->text().contains(c.reason);
        EXPECT_TRUE(saysReason);
        EXPECT_FALSE(showsText(photosPanel, "No histogram for this photo"));
        EXPECT_EQ(fact(photosPanel, "File"), "p1.cr3") << "the photo's facts are kept";
        EXPECT_EQ(fact(photosPanel, "Session"), "#12 Wedding");
    }
}

// Pane 0 is Live, which shows no thumbnail; any number other than 0 and 1 reaches Transfers; a
// pane without a panel is skipped and records nothing.
TEST_F(PreviewPaneTest, PaneNumbersAndPanelsThatDoNotExist)
{
    const quorin::PreviewPhoto photo = quorin::photosPreviewPhoto(photosRow("p1"));
    previews().fillPreview(0, &photo);
    EXPECT_FALSE(showsText(livePanel, "No thumbnail yet")) << "Live shows no thumbnail";
    EXPECT_EQ(fact(livePanel, "File"), "p1.cr3");

    previews().fillPreview(7, &photo);
    EXPECT_EQ(fact(transferPanel, "File"), "p1.cr3") << "any other pane is the Transfers pane";
    EXPECT_TRUE(showsText(transferPanel, "No thumbnail yet"));

    // A page not built yet: nothing happens, nothing is recorded.
    setHistogram(true);
    previews().fillPreview(1, &photo);
    ASSERT_EQ(previews().histogramAwaited(1), "p1");
    // The Photos pane loses its panel, as before its page is built.
    previews().setPanel(quorin::PANE_PHOTOS, nullptr);
    const quorin::PreviewPhoto other = quorin::photosPreviewPhoto(photosRow("p9"));
    photos->setRows({other});
    photos->selectRow("p9", false);
    previews().fillPreview(1, &other);
    // Still p1: the fill of p9 went to no panel and recorded no wait.
    EXPECT_EQ(previews().histogramAwaited(1), "p1");
    previews().setPanel(quorin::PANE_PHOTOS, photosPanel);

    // A panel destroyed with its page reads as not built.
    delete transferPanel;
    // Nulled so that TearDown does not delete it twice.
    transferPanel = nullptr;
    previews().fillPreview(2, &photo);
    EXPECT_EQ(previews().panel(quorin::PANE_TRANSFERS), nullptr);
}

class PreviewThumbnailTest : public PreviewPaneTest {
protected:
    // The thumbnail frame is the pane's first item, or null for an empty pane.
    zq::ui::Element* thumbnailOf(zq::ui::Panel* pane) { return pane->count() > 0 ? pane->at(0) : nullptr; }
    // Waits, with a deadline, until the thumbnail frame holds a decoded picture or the placeholder.
    static bool settled(zq::ui::Element* frame)
    {
        // True as soon as the first Image has loaded or any text, such as the placeholder, has
        // appeared; false after the 10,000 ms deadline.
        return QTest::qWaitFor(
            [&] {
                const auto images = descendants<zq::ui::Image>(frame);
                return (!images.empty() && images[0]->isLoaded()) || !texts(frame).empty();
            },
            10000);
    }
};

TEST_F(PreviewThumbnailTest, PicturesAreDecodedAtThePaneSizeAndBadFilesShowThePlaceholder)
{
    // Cleared so that a decode cached before this test cannot stand in for this one.
    zq::ui::ImageCache::instance().clear();
    const fs::path good = dir / "good.jpg";
    const fs::path corrupt = dir / "corrupt.jpg";
    const fs::path empty = dir / "empty.jpg";
    {
        // A 3:2 picture, 2400×1600.
        const zqtest::Blob jpeg = zqtest::encodeJpeg(2400, 1600);
        std::ofstream(good, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        std::ofstream(corrupt, std::ios::binary) << "\xFF\xD8\xFF\xE0 not a picture at all";
        std::ofstream(empty, std::ios::binary);
    }
    struct Case {
        const char* name;
        std::string path;
        bool picture;
    };
    const std::vector<Case> cases = {
        {"a good picture decoded at its full size", good.string(), true},
        {"a corrupt file shown as an empty frame", corrupt.string(), false},
        {"an empty file shown as an empty frame", empty.string(), false},
        {"a missing file", (dir / "missing.jpg").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos->setRows(listed({photosRow("p1", c.path)}));
        photos->selectRow("p1", false);
        zq::ui::Element* frame = thumbnailOf(photosPanel);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(settled(frame));
        const auto images = descendants<zq::ui::Image>(frame);
        if (c.picture) {
            ASSERT_EQ(images.size(), 1u);
            zq::ui::Image* image = images[0];
            // Scaled to 264 px wide and kept at 3:2: 264 × 1600 / 2400 = 176.
            EXPECT_EQ(image->image().width(), 264) << "decoded at the pane's width, not the file's";
            EXPECT_EQ(image->image().height(), 176);
        } else {
            EXPECT_TRUE(showsText(frame, "No thumbnail yet"));
        }
    }
}

} // namespace
