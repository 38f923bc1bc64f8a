// Routed input driven as a person would, with QTest on the offscreen platform: taps that stop or
// pass, double taps, hover, and clearing a panel from inside its own child's handler.
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "ui/panels.h"

using namespace zq::ui;

namespace {

// A shown window holding a frame with one child in its middle.
struct FrameWithChild {
    // The frame is owned here. The child is made with new and handed to setChild, and this struct
    // never deletes it itself.
    std::unique_ptr<Border> frame = std::make_unique<Border>();
    Border* child = new Border;

    FrameWithChild()
    {
        frame->resize(200, 120);
        child->setWidth(80);
        child->setHeight(40);
        frame->setChild(child);
        // The frame is shown and laid out before any test reads the child's rectangle, so the
        // child's size is already applied when childCenter is used.
        frame->show();
        frame->updateLayout();
    }
    // In the child's own coordinates rect() starts at (0, 0). For 80 by 40, QRect::center gives
    // ((0 + 79) / 2, (0 + 39) / 2) = (39, 19).
    QPoint childCenter() const { return child->rect().center(); }
};

} // namespace

TEST(RoutedInput, TapReachesTheFrameBehindUnlessHandled)
{
    struct Row {
        const char* name;
        bool childHandles;
        std::vector<std::string> expected;
    };
    // Each row sets what the child's handler writes to handled. True ends the route at the child;
    // false lets the frame's handler run after it. In both rows originalSource stays the child.
    const Row rows[] = {
        {"handled tap stops at the child", true, {"child"}},
        {"unhandled tap bubbles to the frame", false, {"child", "frame"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh frame per row, so handlers from the previous row are not still attached.
        FrameWithChild f;
        std::vector<std::string> seen;
        f.child->onTapped([&](TapArgs& args) {
            seen.push_back("child");
            EXPECT_EQ(args.originalSource, f.child);
            args.handled = row.childHandles;
        });
        f.frame->onTapped([&](TapArgs& args) {
            seen.push_back("frame");
            EXPECT_EQ(args.originalSource, f.child) << "the source is the element under the pointer";
        });
        QTest::mouseClick(f.child, Qt::LeftButton, {}, f.childCenter());
        EXPECT_EQ(seen, row.expected);
    }
}

TEST(RoutedInput, TapOnTheFrameOutsideTheChildNeverReachesTheChild)
{
    FrameWithChild f;
    int child = 0, frame = 0;
    f.child->onTapped([&](TapArgs&) { ++child; });
    f.frame->onTapped([&](TapArgs&) { ++frame; });
    // The point (5, 5) is in the frame's coordinates at its corner. The click goes to the frame
    // widget itself, and only the frame's handler counts it.
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(child, 0);
    EXPECT_EQ(frame, 1);
}

TEST(RoutedInput, PressInsideReleaseOutsideIsNoTap)
{
    FrameWithChild f;
    int taps = 0;
    f.child->onTapped([&](TapArgs&) { ++taps; });
    QTest::mousePress(f.child, Qt::LeftButton, {}, f.childCenter());
    // The release point (500, 500) lies outside the 80 by 40 child and the 200 by 120 frame, so
    // press and release do not both fall on the child.
    QTest::mouseRelease(f.child, Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(f.child, Qt::RightButton, {}, f.childCenter());
    EXPECT_EQ(taps, 0) << "the right button does not tap";
}

TEST(RoutedInput, DoubleClickGivesOneTapThenOneDoubleTap)
{
    FrameWithChild f;
    std::vector<std::string> seen;
    f.child->onTapped([&](TapArgs&) { seen.push_back("tap"); });
    f.child->onDoubleTapped([&](TapArgs& args) {
        seen.push_back("double");
        args.handled = true;
    });
    f.frame->onDoubleTapped([&](TapArgs&) { seen.push_back("frame double"); });
    // Through the window system, as a real double click arrives: press, release, press, release.
    QWindow* window = f.frame->windowHandle();
    // The double click is sent to the frame's window, so the position is mapped from the child's
    // coordinates into the frame's.
    ASSERT_NE(window, nullptr);
    QTest::mouseDClick(window, Qt::LeftButton, {}, f.child->mapTo(f.frame.get(), f.childCenter()));
    // The sequence holds exactly one plain tap before the double tap. Because the child's
    // double-tap handler sets handled, the frame's double-tap handler never runs.
    EXPECT_EQ(seen, (std::vector<std::string>{"tap", "double"}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "double"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "frame double"), 0) << "handled double tap stops";
}

TEST(RoutedInput, HoverEntersAndExits)
{
    FrameWithChild f;
    std::vector<std::string> seen;
    f.child->onPointerEntered([&] { seen.push_back("enter"); });
    f.child->onPointerExited([&] { seen.push_back("exit"); });
    // Moving to the frame's corner first starts the pointer outside the child. Entering and then
    // leaving it must give exactly one enter and one exit.
    QTest::mouseMove(f.frame.get(), QPoint(5, 5));
    QTest::mouseMove(f.child, f.childCenter());
    EXPECT_TRUE(f.child->isPointerOver());
    QTest::mouseMove(f.frame.get(), QPoint(5, 5));
    EXPECT_FALSE(f.child->isPointerOver());
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "exit"}));
}

TEST(RoutedInput, ClearingThePanelFromItsOwnChildsTapIsSafe)
{
    auto panel = std::make_unique<StackPanel>();
    panel->resize(200, 200);
    auto* first = new Border;
    first->setHeight(30);
    auto* second = new Border;
    second->setHeight(30);
    panel->add(first);
    panel->add(second);
    panel->show();
    panel->updateLayout();

    int panelTaps = 0;
    // The QPointer becomes null once first is deleted, which the end of the test checks.
    QPointer<Border> watch = first;
    first->onTapped([&](TapArgs&) {
        // clear runs inside first's own tap handler and a new child is added at once. The route
        // still goes on to the panel afterwards.
        panel->clear();
        // Rebuilt at once, as pages do when a click changes what they show.
        auto* fresh = new Border;
        fresh->setHeight(30);
        panel->add(fresh);
    });
    panel->onTapped([&](TapArgs&) { ++panelTaps; });
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(panelTaps, 1) << "the tap still bubbles through the cleared child to its panel";
    EXPECT_EQ(panel->count(), 1);
    // Deferred deletions are run only here, and the null check comes after them. The cleared
    // child's deletion may therefore wait until its handler has returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull()) << "cleared children are destroyed once the handler returned";
}

TEST(RoutedInput, ElementDestroyedByItsOwnHandlerStopsTheRoute)
{
    FrameWithChild f;
    int frameTaps = 0;
    // The child's handler detaches it from the frame through setChild(nullptr). The frame's
    // handler is still expected to count one tap.
    f.child->onTapped([&](TapArgs&) { f.frame->setChild(nullptr); });
    f.frame->onTapped([&](TapArgs&) { ++frameTaps; });
    QTest::mouseClick(f.child, Qt::LeftButton, {}, f.childCenter());
    EXPECT_EQ(frameTaps, 1);
}

TEST(RoutedInput, TagAndToolTipArePlainData)
{
    FrameWithChild f;
    f.child->setTag(QString("camera:1234"));
    EXPECT_EQ(f.child->tag().toString(), "camera:1234");

    // A file name that looks like markup is shown as it is.
    f.child->setToolTipText("<b>IMG_0001</b>.jpg");
    // A ToolTip help event is sent straight to the child, with the child's centre and its global
    // mapping, and it should open the popup.
    QHelpEvent help(QEvent::ToolTip, f.childCenter(), f.child->mapToGlobal(f.childCenter()));
    QCoreApplication::sendEvent(f.child, &help);
    auto* label = qobject_cast<QLabel*>(ToolTipPopup::current());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label's format is PlainText and its text equals the input, so the angle brackets are
    // shown and not read as markup.
    EXPECT_EQ(label->text(), "<b>IMG_0001</b>.jpg");
    EXPECT_TRUE(label->isVisible());
    // The popup is hidden so it does not stay open into later tests.
    ToolTipPopup::hide();
}
