// Photo frames, rows and tiles: the hooks each gesture calls, the tints, and the cells a library
// row becomes, including rows that are short or hold malformed numbers.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kit/photo.h"
#include "kit/pills.h"
#include "kit_support.h"
#include "support/temp_dir.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// The id column shows only the last six characters of this id, 28950e.
const std::string kPhoto = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A time in microseconds: offsets of 3,600,000,000 and 120,000,000 read as 1h ago and 2m ago.
constexpr int64_t kNow = 1'700'000'000'000'000;

// A null brush gives an invalid QColor, so an absent background can be compared without being
// dereferenced.
QColor photoColor(const Brush& brush)
{
    return brush ? brush->color : QColor();
}

// The page's side of the hooks: what was called, and which photo is kept.
struct Recorder {
    std::vector<std::string> calls;
    std::string kept;
    // Each hook records its call with the photo id cut to its first four characters; passing false
    // leaves open unset, to test gestures that have no open hook.
    PhotoHooks hooks(bool withOpen = true)
    {
        PhotoHooks h;
        h.filterBy = [this](const std::string& v) { calls.push_back("filter " + v); };
        h.hover = [this](const std::string& p, bool on) {
            calls.push_back((on ? "enter " : "leave ") + p.substr(0, 4));
        };
        h.keep = [this](const std::string& p) { calls.push_back("keep " + p.substr(0, 4)); };
        // isKept answers from kept, so a test can make one photo the kept one.
        h.isKept = [this](const std::string& p) { return p == kept; };
        if (withOpen)
            h.open = [this](const std::string& p) { calls.push_back("open " + p.substr(0, 4)); };
        return h;
    }
};

// A 20-column row relative to kNow: column 2 is an hour earlier and column 19 two minutes earlier;
// column 14 holds the stored path and column 13 the mark text.
std::vector<std::string> libraryRow()
{
    std::vector<std::string> row(20);
    row[0] = kPhoto;
    row[1] = "IMG_0001.JPG";
    row[2] = std::to_string(kNow - 3'600'000'000LL);
    row[3] = "6000";
    row[4] = "4000";
    row[8] = "Body A";
    row[10] = "3";
    row[13] = "0";
    row[14] = "/photos/2025/IMG_0001.CR3";
    // \x1f separates tags, so this cell gives two pills, Beach and sunset.
    row[15] = std::string("Beach\x1f") + "sunset";
    row[19] = std::to_string(kNow - 120'000'000LL);
    return row;
}

// The cell a photo row places in a column (the last one there, skipping the rule under the row).
Element* cellAt(Border* row, int column)
{
    auto* grid = static_cast<Grid*>(row->child());
    Element* found = nullptr;
    for (Element* e : grid->items())
        if (e->gridColumn() == column && e->gridColumnSpan() == 1)
            found = e;
    return found;
}

QString textAt(Border* row, int column)
{
    // A cell of another kind yields a readable marker, so a wrong element shows up in the failure
    // text instead of crashing the test.
    auto* text = dynamic_cast<TextBlock*>(cellAt(row, column));
    return text ? text->text() : QStringLiteral("<not text>");
}

} // namespace

TEST(PhotoOutline, HoverTintKeepAndOpen)
{
    Recorder r;
    auto* panel = new StackPanel;
    panel->setMinHeight(60);
    Border* frame = photoOutline(kPhoto, false, panel, r.hooks());
    frame->setChild(panel);
    auto window = kittest::shown(new Border, 300, 200);
    window->setPadding(Thickness(30));
    window->setChild(frame);
    window->updateLayout();

    EXPECT_EQ(frame->borderThickness(), Thickness(2));
    EXPECT_EQ(frame->borderBrush()->color.alpha(), 0);
    EXPECT_EQ(frame->background()->color.alpha(), 0) << "an unmarked frame is transparent";

    // Pointing away first makes the next pointAt a real entry, so the enter hook fires.
    kittest::pointAway(window.get());
    kittest::pointAt(window.get(), panel);
    EXPECT_EQ(photoColor(panel->background()), photoColor(themeBrush("SubtleFillColorSecondaryBrush")));
    kittest::click(panel);
    EXPECT_EQ(panel->background(), nullptr) << "a click clears the hover tint before keeping";
    // The click recorded one keep; the double click adds a second keep before the open, and
    // pointing away sends the leave.
    kittest::doubleClick(window.get(), panel);
    kittest::pointAway(window.get());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"enter 0f8f", "keep 0f8f", "keep 0f8f", "open 0f8f", "leave 0f8f"}));

    // The kept photo is reported as pointed at but gets no tint.
    r.calls.clear();
    r.kept = kPhoto;
    kittest::pointAt(window.get(), panel);
    EXPECT_EQ(panel->background(), nullptr);
    EXPECT_EQ(r.calls, std::vector<std::string>{"enter 0f8f"});
}

TEST(PhotoOutline, MarkedTintInBothThemesAndNoOpenHook)
{
    // Choice 2 is used as dark and 1 as light; the marked tint differs between them.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setThemeChoice(dark ? 2 : 1);
        Recorder r;
        auto* panel = new StackPanel;
        panel->setMinHeight(60);
        Border* frame = photoOutline(kPhoto, true, panel, r.hooks(false));
        frame->setChild(panel);
        auto window = kittest::shown(frame, 200, 100);
        EXPECT_EQ(photoColor(frame->background()), QColor(dark ? 0x4A2529 : 0xFBE3E0));
        kittest::pointAway(window.get());
        kittest::pointAt(window.get(), panel);
        EXPECT_EQ(panel->background(), nullptr) << "a marked photo shows its mark tint, not the hover tint";
        kittest::doubleClick(window.get(), panel);
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "open 0f8f"), 0) << "no open hook: nothing opens";
        EXPECT_EQ(r.calls.front(), "enter 0f8f");
    }
    // Choice 0 is set again so the dark choice from the last iteration does not carry into later
    // tests.
    setThemeChoice(0);
}

TEST(LeadsToPhoto, OpensWithoutKeepingAndIsInertWithoutOpen)
{
    Recorder r;
    auto* text = new TextBlock("IMG_0001.JPG");
    auto* panel = new StackPanel;
    panel->add(text);
    Border* frame = photoOutline(kPhoto, false, panel, r.hooks());
    frame->setChild(panel);
    // The text sits inside a photo frame with its own keep gesture, so clicking the text checks
    // that the link's click does not also reach the frame.
    leadsToPhoto(text, kPhoto, r.hooks());
    auto window = kittest::shown(frame, 200, 60);
    kittest::pointAway(window.get());
    kittest::pointAt(window.get(), text);
    EXPECT_TRUE(text->font().underline());
    kittest::click(text);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "open 0f8f"), 1);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "keep 0f8f"), 0) << "the link's click is not a keep";
    kittest::pointAway(window.get());
    EXPECT_FALSE(text->font().underline());

    Recorder quiet;
    auto* plain = new TextBlock("x.jpg");
    // Without an open hook the link stays plain: no underline when pointed at and no calls on a
    // click.
    leadsToPhoto(plain, kPhoto, quiet.hooks(false));
    auto other = kittest::shown(plain, 100, 30);
    kittest::pointAt(other.get(), plain);
    kittest::click(plain);
    EXPECT_FALSE(plain->font().underline());
    EXPECT_TRUE(quiet.calls.empty());
}

TEST(PhotoRow, CellsOfALibraryRow)
{
    // ManualClock pins the current time at kNow so the relative times read the same on every run.
    ManualClock clock(kNow);
    Recorder r;
    std::unique_ptr<Border> row(photoRow(quorin::LibraryPageRow::from(libraryRow()), {"sunset"}, r.hooks()));
    // Column 1 shows row column 19 relative to kNow, with the exact time as its tool tip; column 2
    // shows row column 2.
    EXPECT_EQ(textAt(row.get(), 1), QStringLiteral("2m ago"));
    EXPECT_EQ(cellAt(row.get(), 1)->toolTipText(), dateTimeText(kNow - 120'000'000LL));
    EXPECT_EQ(textAt(row.get(), 2), QStringLiteral("1h ago"));
    EXPECT_EQ(textAt(row.get(), 3), QStringLiteral("Body A"));
    EXPECT_EQ(textAt(row.get(), 4), QStringLiteral("IMG_0001.JPG")) << "the name the camera gave";
    // The tool tip adds the last part of the stored path in row column 14 after the camera's name.
    EXPECT_EQ(cellAt(row.get(), 4)->toolTipText(), QStringLiteral("IMG_0001.JPG\nStored as IMG_0001.CR3"));
    EXPECT_EQ(textAt(row.get(), 5), QStringLiteral("6000×4000"));
    EXPECT_EQ(textAt(row.get(), 8), QStringLiteral("28950e")) << "where time-ordered ids differ";
    EXPECT_EQ(cellAt(row.get(), 8)->toolTipText(), QString::fromStdString(kPhoto));
    EXPECT_EQ(photoColor(row->background()).alpha(), 0) << "column 13 \"0\" is unmarked";

    // Each pill is a Grid whose second child holds the segment texts; a tag that equals a value in
    // the filter list passed to photoRow is shown as chosen.
    auto* pills = static_cast<StackPanel*>(cellAt(row.get(), 6));
    ASSERT_EQ(pills->count(), 2);
    auto textOfPill = [&](int i) {
        auto* grid = static_cast<Grid*>(pills->at(i));
        return static_cast<TextBlock*>(static_cast<StackPanel*>(grid->at(1))->at(0));
    };
    EXPECT_EQ(textOfPill(0)->text(), QStringLiteral("Beach"));
    EXPECT_EQ(textOfPill(0)->font().weight(), QFont::Normal);
    EXPECT_EQ(textOfPill(1)->font().weight(), QFont::DemiBold) << "a tag equal to a filter value is chosen";
    // The click has to go through a shown window to reach the pill's handler.
    auto window = kittest::shown(row.release(), 1100, 50);
    kittest::click(pills->at(0));
    EXPECT_EQ(r.calls, std::vector<std::string>{"filter Beach"}) << "a tag pill filters and does not keep";
}

TEST(PhotoRow, ColumnVariantsAndMalformedRows)
{
    ManualClock clock(kNow);
    Recorder r;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
        int column;
        QString expected;
    };
    const Case cases[] = {
        {"no import time shows a dash", [](auto& row) { row[19] = "0"; }, 1, QStringLiteral("—")},
        {"a malformed import time reads as none", [](auto& row) { row[19] = "soon"; }, 1, QStringLiteral("—")},
        {"width 0 leaves the size empty", [](auto& row) { row[3] = "0"; }, 5, QString()},
        {"height 0 leaves the size empty", [](auto& row) { row[4] = "0"; }, 5, QString()},
        {"no tags shows a dash", [](auto& row) { row[15].clear(); }, 6, QStringLiteral("—")},
        {"no stored original shows the camera name unsplit",
         [](auto& row) {
             row[14].clear();
             row[1] = "DCIM/IMG_2.JPG";
         },
         4, QStringLiteral("DCIM/IMG_2.JPG")},
        {"a short UUID is shown whole", [](auto& row) { row[0] = "abc"; }, 8, QStringLiteral("abc")},
        {"a row of one column has blank cells", [](auto& row) { row.resize(1); }, 3, QString()},
        {"an empty row has blank cells", [](auto& row) { row.clear(); }, 8, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes one column of the full row, so any other difference in the checked
        // cell comes from that change; short and empty rows must give blank cells rather than read
        // past their end.
        std::vector<std::string> row = libraryRow();
        c.change(row);
        std::unique_ptr<Border> built(photoRow(quorin::LibraryPageRow::from(row), {}, r.hooks()));
        EXPECT_EQ(textAt(built.get(), c.column), c.expected);
    }
}

// Column 13 marks the photo for every text except "0", the empty text included, and the filter
// "beach" does not choose the tag Beach because matching is case-sensitive.
TEST(PhotoRow, TagFilterMatchIsCaseSensitiveAndAnyMarkTextButZeroMarks)
{
    Recorder r;
    for (const char* mark : {"1", "", "yes"}) {
        SCOPED_TRACE(std::string("mark \"") + mark + "\"");
        std::vector<std::string> row = libraryRow();
        row[13] = mark;
        std::unique_ptr<Border> built(photoRow(quorin::LibraryPageRow::from(row), {"beach"}, r.hooks()));
        EXPECT_EQ(photoColor(built->background()).alpha(), 255) << "anything but \"0\" is marked";
        auto* pills = static_cast<StackPanel*>(cellAt(built.get(), 6));
        auto* first = static_cast<TextBlock*>(static_cast<StackPanel*>(static_cast<Grid*>(pills->at(0))->at(1))->at(0));
        EXPECT_EQ(first->font().weight(), QFont::Normal) << "\"beach\" does not choose \"Beach\"";
    }
}

TEST(PhotoCard, ThumbnailOrPlaceholderAndFileLink)
{
    zqtest::TempDir dir;
    // Writes an 8 by 6 JPG into a temporary folder so the card has a real file to load; the scope
    // releases the QImage before the file is used.
    const std::filesystem::path thumb = dir.path() / "thumb.jpg";
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QString::fromStdString(thumb.string()), "JPG"));
    }
    Recorder r;
    std::vector<std::string> row = libraryRow();
    std::unique_ptr<Border> without(photoCard(quorin::LibraryPageRow::from(row), r.hooks()));
    // With column 9 empty the frame shows placeholder text instead of an image.
    EXPECT_EQ(without->explicitWidth(), 190);
    auto* panel = static_cast<StackPanel*>(without->child());
    auto* frame = static_cast<Border*>(panel->at(0));
    ASSERT_NE(dynamic_cast<TextBlock*>(frame->child()), nullptr);
    EXPECT_EQ(static_cast<TextBlock*>(frame->child())->text(), QStringLiteral("No thumbnail yet"));
    EXPECT_EQ(static_cast<TextBlock*>(panel->at(1))->text(), QStringLiteral("IMG_0001.JPG"))
        << "the name the camera gave, not the stored file's";
    // With column 1 emptied, the card falls back to the last part of the stored path in column 14.
    row[1].clear();
    std::unique_ptr<Border> unnamed(photoCard(quorin::LibraryPageRow::from(row), r.hooks()));
    EXPECT_EQ(static_cast<TextBlock*>(static_cast<StackPanel*>(unnamed->child())->at(1))->text(),
              QStringLiteral("IMG_0001.CR3"))
        << "without one, the stored file's name";
    row[1] = "IMG_0001.JPG";

    // Column 9 names the thumbnail file; with it set, the frame holds an Image.
    row[9] = thumb.string();
    auto card = kittest::shown(photoCard(quorin::LibraryPageRow::from(row), r.hooks()), 200, 200);
    panel = static_cast<StackPanel*>(card->child());
    EXPECT_NE(dynamic_cast<Image*>(static_cast<Border*>(panel->at(0))->child()), nullptr);
    // A click on the name below the thumbnail opens the photo and records no keep.
    kittest::click(panel->at(1));
    EXPECT_EQ(r.calls, std::vector<std::string>{"open 0f8f"});
}
