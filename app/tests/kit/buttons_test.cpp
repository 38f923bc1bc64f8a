// Row and flat buttons: the optional detail column, the destructive colour, and a flat button
// that adds nothing to its content's size.
#include <gtest/gtest.h>

#include "kit/buttons.h"
#include "kit_support.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

// disclosureRow is called with a title, an open flag, a detail text and a click handler. Without a
// detail the row's grid holds two children and the button sits at the left. A non-empty detail
// adds a third column and stretches the button across its parent. The first grid child is the
// chevron, and it follows the open flag.
TEST(RowButtons, DetailColumnDestructiveColourAndClicks)
{
    int clicks = 0;
    std::unique_ptr<Button> plain(disclosureRow("Histogram", true, "", [&] { ++clicks; }));
    std::unique_ptr<Button> detailed(disclosureRow("Histogram", false, "3 shown", {}));
    EXPECT_EQ(static_cast<Grid*>(plain->content())->count(), 2);
    EXPECT_EQ(plain->horizontalAlignment(), HAlign::Left);
    EXPECT_EQ(static_cast<Grid*>(detailed->content())->count(), 3);
    EXPECT_EQ(detailed->horizontalAlignment(), HAlign::Stretch);
    EXPECT_EQ(static_cast<TextBlock*>(static_cast<Grid*>(plain->content())->at(0))->text(), kChevronOpen);
    EXPECT_EQ(static_cast<TextBlock*>(static_cast<Grid*>(detailed->content())->at(0))->text(), kChevronClosed);
    plain->click();
    EXPECT_EQ(clicks, 1);

    // manageAction with an empty detail and its destructive flag set still builds two text blocks.
    // The first block takes the colour of the theme's critical fill brush.
    std::unique_ptr<Button> danger(manageAction("Delete files", "", true, {}));
    auto* texts = static_cast<StackPanel*>(danger->content());
    ASSERT_EQ(texts->count(), 2) << "an empty detail still has its text block";
    EXPECT_EQ(static_cast<TextBlock*>(texts->at(0))->foreground()->color,
              themeBrush("SystemFillColorCriticalBrush")->color);
}

// The flat button holds a 30 by 12 border inside a horizontal stack, so its parent cannot stretch
// it. After layout it must measure exactly 30 by 12, so it adds no padding or minimum size, and
// its background has zero alpha.
TEST(RowButtons, FlatButtonKeepsItsContentSize)
{
    auto* content = new Border;
    content->setWidth(30);
    content->setHeight(12);
    Button* button = flatButton(content);
    auto* holder = new StackPanel(Orientation::Horizontal);
    holder->add(button);
    // Sizes are read only after the holder is shown in a 200 by 50 window and laid out.
    auto window = kittest::shown(holder, 200, 50);
    EXPECT_EQ(button->width(), 30);
    EXPECT_EQ(button->height(), 12);
    EXPECT_EQ(button->currentBackground()->color.alpha(), 0);
}
