// The Live page as a photographer meets it: the keys reach the window whatever holds the focus,
// the stage never goes blank between pictures and says when a photo cannot be shown, the
// histogram tells "not made yet" from "none", texts wrap, the layout holds still, and the chosen
// page and a marked frame stand out in both themes.
#include <fstream>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "db/db_renditions.h"
#include "live/live_support.h"
#include "pages/live_rules.h"
#include "pages/preview_pane.h"
#include "support/jpeg_builder.h"
#include "support/painted_colours.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

using guitest::contrast;
using guitest::mostPaintedIn;
using livetest::LiveWindowTest;

// The fixed time each test's ManualClock starts at; every photo's capture time is counted back
// from it in steps of kFaultsSecond, so photo order depends only on these offsets.
constexpr int64_t kFaultsNow = 1'800'000'000'000'000;
constexpr int64_t kFaultsSecond = 1'000'000;

// A colour as it shows over the page background.
QColor over(const QColor& top, const QColor& below)
{
    // Blends one colour over another by the top colour's alpha and returns an opaque result. For
    // example, a top red of 1.0 at alpha 0.5 over a red of 0.0 gives 0.5, and a fully opaque top
    // colour comes back unchanged.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// The frame's element mapped into the strip's viewport.
QRect inViewport(QWidget* element)
{
    // A frame's grandparent is the strip's viewport (frame, strip panel, viewport), so positions
    // are measured in what the strip actually shows.
    QWidget* viewport = element->parentWidget()->parentWidget();
    // Intersecting with a large rectangle anchored at the origin drops any part left of or above
    // the viewport's origin. A frame at x = -30 that is 100 wide is reported at x = 0 and 70 wide,
    // so failure messages never show a negative x.
    return QRect(element->mapTo(viewport, QPoint(0, 0)), element->size()) & QRect(QPoint(0, 0), QSize(100000, 100000));
}

bool whollyInView(QWidget* element)
{
    QWidget* viewport = element->parentWidget()->parentWidget();
    const QRect rect(element->mapTo(viewport, QPoint(0, 0)), element->size());
    // True only when every pixel of the frame lies inside the viewport; a frame sticking out by a
    // single pixel on either side counts as cut.
    return viewport->rect().contains(rect);
}

// No frame straddles the strip's left edge.
bool noFrameCutAtTheLeft(const quorin::MainWindow& window)
{
    for (const auto& [id, element] : window.live().frames()) {
        QWidget* viewport = element->parentWidget()->parentWidget();
        const int x = element->mapTo(viewport, QPoint(0, 0)).x();
        // Frames wholly left of the viewport (x + width <= 0) are allowed, and only a straddling
        // frame fails. For example, x = -40 with width 100 ends at 60, so it is cut.
        if (x < 0 && x + element->width() > 0)
            return false;
    }
    return true;
}

// Ten photos, the window shown and painted, no click: the keys arrive wherever Qt put the focus.
TEST_F(LiveWindowTest, KeysReachTheWindowWhateverHoldsTheFocus)
{
    zq::ui::ManualClock clock(kFaultsNow);
    livetest::SentRequests sent;
    auto window = makeWindow();
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(addPhoto({.name = "K" + std::to_string(i), .capturedAt = kFaultsNow - (20 - i) * kFaultsSecond}));
    window->show();
    window->activateWindow();
    // Key events are only checked once the window is really active, so a failure cannot come from
    // an inactive window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    paint(*window);
    ASSERT_TRUE(window->frame().stageVisible());

    struct Case {
        const char* fault;
        std::function<QWidget*()> focus; // what holds the focus; the keys go to it
    };
    // Each case moves the focus to a different widget and returns that widget, so the same
    // Left-then-2 sequence is tried from every place the focus can end up.
    const Case cases[] = {
        {"keys after the start went to whatever took the focus",
         [&]() -> QWidget* { return QApplication::focusWidget() ? QApplication::focusWidget() : window.get(); }},
        {"after Tab the arrows scrolled instead of stepping",
         [&]() -> QWidget* {
             window->setFocus();
             QTest::keyClick(window.get(), Qt::Key_Tab);
             // If Tab left nothing focused, the keys go to the window itself.
             return QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
         }},
        {"the filmstrip held the focus and scrolled on the arrows",
         [&]() -> QWidget* {
             // frame -> strip panel -> viewport -> scroll area
             QWidget* scroller = window->live().frames().back().second->parentWidget()->parentWidget()->parentWidget();
             scroller->setFocus();
             return scroller;
         }},
        {"a frame's own button took the arrows",
         [&]() -> QWidget* {
             // Picks the first descendant of the newest frame that accepts focus. If there is
             // none, the window receives the keys instead.
             for (QObject* child : window->live().frames().back().second->findChildren<QObject*>())
                 if (auto* widget = dynamic_cast<QWidget*>(child); widget && widget->focusPolicy() != Qt::NoFocus) {
                     widget->setFocus();
                     return widget;
                 }
             return window.get();
         }},
    };
    for (const Case& c : cases) {
        // The previous case stepped the selection back, so Show latest, when it is present, is
        // clicked to return to the newest photo before each case.
        window->live().showLatest() ? window->live().showLatest()->click() : void();
        paint(*window);
        ASSERT_EQ(window->live().selectedId(), ids[9]) << c.fault;
        // Counting the earlier ratings first lets each case require exactly one new SetRating
        // request.
        const size_t before = sent.of(zq::RequestBody::SetRating).size();
        QWidget* target = c.focus();
        QTest::keyClick(target, Qt::Key_Left);
        // The 2 goes to whatever holds the focus after Left, as a real keyboard would send it, and
        // not necessarily to the widget that got Left.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target, Qt::Key_2);
        const auto ratings = sent.of(zq::RequestBody::SetRating);
        ASSERT_EQ(ratings.size(), before + 1) << c.fault;
        // Starting from ids[9], Left selects ids[8], so the rating must name ids[8] with the value
        // 2.
        EXPECT_EQ(ratings.back()->body_as_SetRating()->photo()->str(), ids[8])
            << c.fault << ": Left then 2 rates the previous";
        EXPECT_EQ(ratings.back()->body_as_SetRating()->rating(), 2) << c.fault;
    }

    // A text box inside the window must consume digits and arrows itself. Every request is counted
    // here, not only ratings.
    auto* box = new QLineEdit(window.get());
    box->show();
    box->setFocus();
    const size_t before = sent.size();
    QTest::keyClick(box, Qt::Key_3);
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_EQ(sent.size(), before) << "a text box keeps its keys";
    // The box shows "3" because Left only moves its cursor.
    EXPECT_EQ(box->text(), "3");
}

// Thumbnail, then viewing copy, with the picture on the stage all the way; a photo whose only
// picture does not decode says that it cannot be shown instead of waiting.
TEST_F(LiveWindowTest, TheStageNeverGoesBlankAndSaysWhenItCannotShow)
{
    zq::ui::ManualClock clock(kFaultsNow);
    auto window = makeWindow();
    window->show();
    const std::string id = addPhoto({.name = "S1.JPG", .capturedAt = kFaultsNow - kFaultsSecond});
    paint(*window);
    zq::ui::Image* stage = window->context().stage.image();
    // The thumbnail's width is the reference for telling when a different picture has replaced it
    // on the stage.
    ASSERT_TRUE(livetest::waitFor([&] { return stage->isLoaded(); }));
    const int thumbWidth = stage->image().width();

    const std::filesystem::path display = dir / "photos" / "S1-display.jpg";
    const zqtest::Blob jpeg = zqtest::encodeJpeg(1200, 800);
    std::ofstream(display, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    // Registers the 1200 x 800 file as the photo's "original-display" rendition, with its byte
    // size and dimensions, so the stage switches to the viewing copy.
    ASSERT_TRUE(zq::dbRenditionInsert({zq::String(id), "original-display", static_cast<int64_t>(jpeg.size()), 1200, 800,
                                       "h", zq::String(display.string()), 1, "", false}));
    paint(*window);
    EXPECT_TRUE(window->context().stage.showsDisplay());
    bool blank = false;
    ASSERT_TRUE(livetest::waitFor([&] {
        // The flag accumulates over every poll, so a single poll that finds the stage unloaded is
        // enough to fail the check below.
        blank = blank || !stage->isLoaded();
        return stage->isLoaded() && stage->image().width() != thumbWidth;
    }));
    EXPECT_FALSE(blank) << "the stage went blank between the thumbnail and the viewing copy";

    // A new capture whose renditions are not made yet: its JPEG original is the best picture.
    const std::string fresh =
        addPhoto({.name = "NEW.JPG", .capturedAt = kFaultsNow - kFaultsSecond / 2, .thumbnail = false});
    const std::filesystem::path original = dir / "photos" / "NEW.JPG";
    const zqtest::Blob originalJpeg = zqtest::encodeJpeg(1800, 1200);
    std::ofstream(original, std::ios::binary)
        .write(reinterpret_cast<const char*>(originalJpeg.data()), static_cast<std::streamsize>(originalJpeg.size()));
    // This photo has no thumbnail and only its "original" rendition, so the stage can only show
    // the 1800 x 1200 original.
    ASSERT_TRUE(zq::dbRenditionInsert({zq::String(fresh), "original", static_cast<int64_t>(originalJpeg.size()), 1800,
                                       1200, "h", zq::String(original.string()), 1, "", false}));
    paint(*window);
    ASSERT_EQ(window->live().selectedId(), fresh);
    EXPECT_EQ(window->context().stage.imagePath(), original.string()) << "a new photo arrived on a blank stage";
    blank = false;
    ASSERT_TRUE(livetest::waitFor([&] {
        blank = blank || !stage->isLoaded();
        // Waiting on the source path, not only on the width, makes sure the picture on the stage
        // is the original and not something left over.
        return stage->isLoaded() && stage->image().width() != thumbWidth &&
               stage->source() == QString::fromStdString(original.string());
    }));
    EXPECT_FALSE(blank);

    // Captured at exactly kFaultsNow, this photo is the newest and so becomes selected.
    const std::string broken = addPhoto({.name = "BROKEN.JPG", .capturedAt = kFaultsNow});
    // Cutting the thumbnail down to 40 bytes leaves a file that exists but cannot be decoded.
    std::filesystem::resize_file(dir / "photos" / "BROKEN.JPG-thumb.jpg", 40);
    paint(*window);
    ASSERT_EQ(window->live().selectedId(), broken);
    ASSERT_TRUE(livetest::waitFor([&] { return stage->hasFailed(); }));
    // A second paint lets the stage pick up the failed decode before its text is read.
    paint(*window);
    EXPECT_EQ(window->context().stage.displayText()->text(), quorin::CANNOT_BE_SHOWN);
    EXPECT_FALSE(window->context().stage.displayLine()->isCollapsed());
}

TEST_F(LiveWindowTest, AMissingHistogramIsNotMadeYetUntilTheViewingCopyIs)
{
    auto window = makeWindow();
    // Looks for a TextBlock in the preview panel whose text matches exactly; a text that is only
    // part of a block does not count.
    const auto paneSays = [&](const QString& text) {
        // The pane's earlier elements go with the event loop's deferred deletes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QObject* child : window->live().previewPanel()->findChildren<QObject*>())
            if (auto* block = dynamic_cast<zq::ui::TextBlock*>(child); block && block->text() == text)
                return true;
        return false;
    };
    addPhoto({.name = "H1", .capturedAt = kFaultsNow - kFaultsSecond});
    paint(*window);
    EXPECT_TRUE(paneSays(quorin::HISTOGRAM_NOT_MADE_YET)) << "no viewing copy yet: not made yet";
    // H1 has no viewing copy, so the pane must not claim that no histogram exists.
    EXPECT_FALSE(paneSays("No histogram for this photo"));

    // H2 is newer and comes with a viewing copy, so it becomes the photo the pane describes.
    addPhoto({.name = "H2", .capturedAt = kFaultsNow, .display = true});
    paint(*window);
    EXPECT_TRUE(paneSays("No histogram for this photo")) << "the viewing copy is there and no histogram came with it";
    EXPECT_FALSE(paneSays(quorin::HISTOGRAM_NOT_MADE_YET));
}

TEST_F(LiveWindowTest, MessageTextsWrapInsideTheirColumn)
{
    auto window = makeWindow();
    // Both message labels are checked at a width of 760 pixels.
    window->resize(760, 600);
    window->show();
    struct Case {
        const char* fault;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"the empty Live page's second line was cut", [&] { paint(*window); }},
        {"the placeholder page's message was cut", [&] { window->onModeSelected(quorin::MODE_TRANSFERS); }},
    };
    for (const Case& c : cases) {
        c.show();
        // Lets the layout run, so the label sizes below are the ones that are actually shown.
        QApplication::processEvents();
        for (QLabel* label : {window->frame().messageHeadingLabel(), window->frame().messageTextLabel()}) {
            ASSERT_GT(label->width(), 0) << c.fault;
            // heightForWidth gives the height the wrapped text needs at the label's current width,
            // so a shorter label would cut off lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << c.fault << ": " << label->text().toStdString();
            EXPECT_LE(label->width(), label->parentWidget()->width()) << c.fault;
        }
    }
}

TEST_F(LiveWindowTest, TheLayoutHoldsStillAndTheSelectedFrameIsInView)
{
    zq::ui::ManualClock clock(kFaultsNow);
    auto window = makeWindow();
    window->resize(1280, 820);
    window->show();
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(addPhoto({.name = "L" + std::to_string(i), .capturedAt = kFaultsNow - (30 - i) * kFaultsSecond}));
    paint(*window);
    QApplication::processEvents();
    // The header's height with the newest photo selected is the baseline that every later step is
    // compared against.
    const int header = window->frame().header()->height();

    ASSERT_TRUE(livetest::waitFor([&] { return whollyInView(window->live().frames().back().second); }))
        << "the newest frame is in view";
    EXPECT_TRUE(noFrameCutAtTheLeft(*window)) << "the first frame in view is cut at the left edge";

    // Eleven steps back move the selection from ids[11] to ids[0], and each step is checked on its
    // own.
    for (int step = 0; step < 11; ++step) {
        window->live().stepLiveFrame(-1);
        QApplication::processEvents();
        // Once the selection is off the newest photo, the Show latest button must be present.
        ASSERT_TRUE(window->live().showLatest());
        EXPECT_EQ(window->frame().header()->height(), header) << "the header grew when Show latest appeared";
        EXPECT_GE(header, window->live().showLatest()->sizeHint().height()) << "the header is lower than its button";
        QWidget* selected = nullptr;
        for (const auto& [id, element] : window->live().frames())
            if (id == window->live().selectedId())
                selected = element;
        ASSERT_NE(selected, nullptr);
        // The longer timeout gives the strip time to finish scrolling the selected frame into
        // view.
        EXPECT_TRUE(livetest::waitFor([&] { return whollyInView(selected); }, std::chrono::seconds(5)))
            << "step " << step << ": the selected frame is cut, at " << inViewport(selected).x();
        EXPECT_TRUE(noFrameCutAtTheLeft(*window)) << "step " << step << ": a frame is cut at the left edge";
    }
    EXPECT_EQ(window->live().selectedId(), ids[0]);
}

// Narrowing the window kept the strip's scroll position, and the selected frame at its right end
// was cut at the strip's edge.
TEST_F(LiveWindowTest, TheSelectedFrameStaysWholeWhenTheWindowNarrows)
{
    zq::ui::ManualClock clock(kFaultsNow);
    struct Case {
        const char* fault;
        int held; // index of the frame selected, newest = 11; -1 follows the newest
        QSize from, to;
    };
    const Case cases[] = {
        {"the newest frame cut after narrowing", -1, {1280, 820}, {1024, 700}},
        {"a held frame near the end cut after narrowing", 10, {1280, 820}, {1024, 700}},
        {"the newest frame cut after narrowing twice", -1, {1280, 820}, {900, 700}},
    };
    // Each round moves capture times 30 seconds later: round 0 spans 90 to 79 seconds before now
    // and round 2 spans 30 to 19, so each case's photos are newer than the last case's.
    int round = 0; // each case's photos newer than the last case's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto window = makeWindow();
        window->resize(c.from);
        window->show();
        std::vector<std::string> ids;
        for (int i = 0; i < 12; ++i)
            ids.push_back(addPhoto({.name = "R" + std::to_string(round) + "_" + std::to_string(i),
                                    .capturedAt = kFaultsNow - (90 - 30 * round - i) * kFaultsSecond}));
        ++round;
        paint(*window);
        // Holding a frame pins the selection to it; without a held frame the selection follows the
        // newest photo.
        if (c.held >= 0)
            window->live().pickLiveFrame(ids[size_t(c.held)]);
        const std::string& chosen = c.held >= 0 ? ids[size_t(c.held)] : ids.back();
        QWidget* selected = nullptr;
        for (const auto& [id, element] : window->live().frames())
            if (id == chosen)
                selected = element;
        ASSERT_NE(selected, nullptr);
        ASSERT_TRUE(livetest::waitFor([&] { return whollyInView(selected); })) << "in view before the resize";

        // Targets narrower than 1000 pixels are reached through a width of 1000 first, so the
        // window narrows in two steps.
        if (c.to.width() < 1000)
            window->resize(QSize(1000, c.to.height()));
        window->resize(c.to);
        EXPECT_TRUE(livetest::waitFor([&] { return whollyInView(selected); }, std::chrono::seconds(5)))
            << "cut at " << inViewport(selected).x() << "+" << selected->width() << " in a strip "
            << selected->parentWidget()->parentWidget()->width() << " wide";
        EXPECT_TRUE(noFrameCutAtTheLeft(*window));
        EXPECT_EQ(window->live().selectedId(), chosen) << "a resize changes no selection";
        // Each case's window is destroyed before the next case builds its own.
        window.reset();
    }
}

// The stars and the culling mark under the picture sit side by side, whatever built them last:
// rebuilt while the stage was hidden or squeezed, the mark was drawn over the stars.
TEST_F(LiveWindowTest, TheStarsAndTheMarkNeverOverlap)
{
    zq::ui::ManualClock clock(kFaultsNow);
    auto window = makeWindow();
    window->resize(1280, 820);
    // Theme 1 is the light theme and theme 2 the dark one, as the last test names them.
    window->applyTheme(1);
    window->show();
    // A long camera model fills the stage's caption row, which leaves the badges the least room.
    exec("UPDATE camera_models SET model = 'Body A with a name long enough to fill the caption row of the stage'");
    int arrivals = 0;
    // Each arrival adds a photo with a new, long file name, then refreshes the window so the stage
    // is rebuilt.
    const auto arrive = [&] {
        addPhoto({.name = "ARRIVED_" + std::to_string(++arrivals) + "_WITH_A_LONG_FILE_NAME.JPG",
                  .capturedAt = kFaultsNow - kFaultsSecond});
        window->refresh();
    };
    struct Case {
        const char* when;
        std::function<void()> act;
    };
    // The cases run in order on the same window, so each one starts from the state the previous
    // case left.
    const Case cases[] = {
        {"the first photo arrives",
         [&] {
             paint(*window);
             arrive();
         }},
        {"a photo arrives on the shown stage", arrive},
        {"the theme changes while Settings covers the stage",
         [&] {
             // Changing the theme while Settings covers the stage rebuilds the badges while the
             // stage is hidden.
             window->showSettings();
             window->applyTheme(2);
             window->closeSettings();
         }},
        {"a photo arrives at 1024 x 700",
         [&] {
             window->resize(1024, 700);
             arrive();
         }},
    };
    for (const Case& c : cases) {
        c.act();
        QApplication::processEvents();
        // A second pass handles events that were posted while the first pass ran.
        QApplication::processEvents();
        zq::ui::StackPanel* badges = window->context().stage.badges();
        // The stars are the first badge and the culling mark the second.
        ASSERT_EQ(badges->count(), 2) << c.when;
        zq::ui::Element* stars = badges->at(0);
        const QRect mark = badges->at(1)->geometry();
        EXPECT_GE(badges->width(), badges->sizeHint().width()) << c.when << ": the badges were squeezed";
        EXPECT_GE(stars->width(), stars->sizeHint().width()) << c.when << ": the stars are cut";
        EXPECT_GT(stars->width(), 0) << c.when;
        // The stars must end at or before the mark begins, so the two never share pixels.
        EXPECT_LE(stars->geometry().right(), mark.left()) << c.when << ": the mark is drawn over the stars";
        EXPECT_LE(mark.right(), badges->width()) << c.when << ": the mark is cut";
    }
}

// At least 3:1 against the page: the chosen mode and the selected and marked frames.
TEST_F(LiveWindowTest, TheChosenPageAndAMarkedFrameStandOutInBothThemes)
{
    zq::ui::ManualClock clock(kFaultsNow);
    auto window = makeWindow();
    window->show();
    // M1 is culled and older; M2 is newer, so M2 is the selected frame and M1 is the marked one.
    const std::string marked = addPhoto({.name = "M1", .capturedAt = kFaultsNow - 2 * kFaultsSecond, .culled = true});
    addPhoto({.name = "M2", .capturedAt = kFaultsNow - kFaultsSecond});
    for (const int theme : {1, 2}) {
        const char* name = theme == 1 ? "light" : "dark";
        window->applyTheme(theme);
        paint(*window);
        QApplication::processEvents();
        // The window's Window palette colour stands for the page background in every contrast
        // check.
        const QColor page = window->palette().color(QPalette::Window);
        QWidget* live = window->frame().modeButton(quorin::MODE_LIVE);
        // The mode button's most painted colour stands for how the chosen page looks, and it needs
        // a contrast ratio of at least 3 against the page.
        EXPECT_GE(contrast(mostPaintedIn(live->grab().toImage(), live->rect()), page), 3.0)
            << name << ": the chosen page is barely told apart";
        for (const auto& [id, element] : window->live().frames()) {
            ASSERT_TRUE(element->borderBrush()) << name << ": a frame without an outline is not told apart";
            // The border colour may be translucent, so it is blended over the page first and the
            // contrast is measured as it actually shows.
            EXPECT_GE(contrast(over(element->borderBrush()->effectiveColor(), page), page), 3.0)
                << name << (id == marked ? ": the marked frame" : ": the selected frame");
        }
    }
}

} // namespace
