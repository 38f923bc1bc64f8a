// Texts in the side pane and beside the sort chooser, laid out at the pane's width: each shows
// whole, wrapped onto more lines where it must, never cut at its end.
#include <functional>

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/details.h"
#include "kit/sections.h"
#include "kit_support.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace {

using namespace zq::ui;

// The side pane's width less a card's padding.
constexpr int PANE_TEXT_WIDTH = 232;

// The lines the text needs at its width, from its own font (the width is whole pixels, the
// layout's is not: a pixel of slack).
double neededHeight(TextBlock* text)
{
    const QFontMetricsF metrics(text->font());
    return metrics.boundingRect(QRectF(0, 0, text->width() + 1, 1e6), Qt::TextWordWrap, text->text()).height();
}

TEST(PaneTexts, ShowWholeAtThePaneWidth)
{
    struct Case {
        const char* fault;
        QString text;
        std::function<Element*()> build;
    };
    const QString action = QStringLiteral("Free up space on this computer");
    const QString camera = QStringLiteral("Virtual Camera · VIRTUAL-CAMERA-0001");
    const Case cases[] = {
        {"a pane action's name was cut", action,
         [&] {
             return zq::kit::manageAction(action, QStringLiteral("Keeps the copy on your other devices."), true, {});
         }},
        {"a preview value was cut", camera,
         [&] { return zq::kit::metadataBlock(QStringLiteral("Camera"), camera, false); }},
        {"a file's place lost its last line (\"Not on this\" for \"Not on this computer\")",
         QStringLiteral("In your own folder, where it was imported from"),
         [] {
             return zq::kit::statusCard(QStringLiteral("Original · NEF"), QStringLiteral("24.0 MB"), true,
                                        QStringLiteral("In your own folder, where it was imported from"));
         }},
        {"the sort caption read \"Sor\"", QStringLiteral("Sort"),
         [] {
             auto* chooser = new ComboBox;
             chooser->setItems({QStringLiteral("Captured, newest first")});
             return zq::kit::sortMenu(chooser);
         }},
    };
    for (const Case& c : cases) {
        auto* host = new StackPanel;
        host->add(c.build());
        auto owner = kittest::shown(host, PANE_TEXT_WIDTH, 400);
        TextBlock* found = nullptr;
        for (TextBlock* text : guitest::descendants<TextBlock>(host))
            if (text->text() == c.text)
                found = text;
        ASSERT_NE(found, nullptr) << c.fault;
        EXPECT_FALSE(found->isTrimmed()) << c.fault;
        EXPECT_GE(found->height() + 0.5, neededHeight(found))
            << c.fault << ": lines missing at width " << found->width();
        EXPECT_LE(found->mapTo(host, QPoint(found->width(), 0)).x(), PANE_TEXT_WIDTH) << c.fault;
        if (c.text == QStringLiteral("Sort")) {
            EXPECT_GE(found->width(), found->sizeHint().width()) << c.fault;
        }
    }
}

} // namespace
