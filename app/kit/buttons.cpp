// Row and flat buttons (UI thread).
#include "kit/buttons.h"

#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

// Lays out a chevron, the title and an optional detail in a three-column grid; with a detail the
// button stretches so that text can take the rest of the width, otherwise the button stays at its
// content's size on the left.
Button* disclosureRow(const QString& title, bool open, const QString& detail, std::function<void()> onClick)
{
    auto* chevron = new TextBlock(open ? kChevronOpen : kChevronClosed);
    chevron->setFontSize(10);
    chevron->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    chevron->setVerticalAlignment(VAlign::Center);
    auto* text = new TextBlock(title);
    text->setStyle(themeStyle("CaptionTextBlockStyle"));
    text->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    text->setGridPosition(0, 1);
    auto* grid = new Grid;
    grid->setColumnSpacing(6);
    // The star column takes only what the two automatic columns leave, so a long detail is cut
    // with an ellipsis instead of pushing the row wider.
    grid->setColumns({GridLength::automatic(), GridLength::automatic(), GridLength::star(1)});
    grid->add(chevron);
    grid->add(text);
    auto* button = new Button;
    button->setLook(ButtonLook::Row);
    if (!detail.isEmpty()) {
        auto* more = new TextBlock(detail);
        more->setStyle(themeStyle("CaptionTextBlockStyle"));
        more->setTrimming(TextTrimming::CharacterEllipsis);
        more->setMargin(Thickness(4, 0, 0, 0));
        more->setGridPosition(0, 2);
        grid->add(more);
        button->setHorizontalAlignment(HAlign::Stretch);
    } else {
        button->setHorizontalAlignment(HAlign::Left);
    }
    button->setContent(grid);
    button->setPadding(Thickness(4, 2, 4, 2));
    // The -4 left margin cancels the 4-pixel left padding, so the chevron starts at the parent's
    // edge, in line with the content above it.
    button->setMargin(Thickness(-4, 0, 0, 0));
    // An empty onClick attaches no handler; the row is still built and returned.
    if (onClick)
        button->onClick(std::move(onClick));
    return button;
}

// Stacks a wrapped title over a wrapped detail, the title in the critical colour when destructive
// and in the accent colour otherwise.
Button* manageAction(const QString& title, const QString& detail, bool destructive, std::function<void()> onClick)
{
    auto* heading = new TextBlock(title);
    heading->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    heading->setForeground(
        themeBrush(destructive ? "SystemFillColorCriticalBrush" : "AccentTextFillColorPrimaryBrush"));
    // In the narrow side pane an action's name wraps rather than losing its end.
    heading->setWrapping(TextWrapping::Wrap);
    auto* text = new TextBlock(detail);
    text->setStyle(themeStyle("CaptionTextBlockStyle"));
    text->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    text->setWrapping(TextWrapping::Wrap);
    auto* panel = new StackPanel;
    panel->setSpacing(1);
    panel->add(heading);
    panel->add(text);
    auto* button = new Button(panel);
    button->setLook(ButtonLook::Row);
    button->setHorizontalAlignment(HAlign::Stretch);
    button->setPadding(Thickness(6, 5, 6, 6));
    // Margins of -6 on both sides cancel the 6-pixel side padding, so the texts line up with their
    // neighbours while the hover background reaches past them.
    button->setMargin(Thickness(-6, 0, -6, 0));
    if (onClick)
        button->onClick(std::move(onClick));
    return button;
}

Button* flatButton(Element* content)
{
    auto* button = new Button(content);
    button->setPadding(Thickness(0));
    button->setBorderThickness(Thickness(0));
    button->setMinWidth(0);
    button->setMinHeight(0);
    // A desktop button sits at its content's size unless its parent stretches it on purpose.
    button->setHorizontalAlignment(HAlign::Left);
    button->setVerticalAlignment(VAlign::Center);
    // The same transparent brush for rest, pointer-over, pressed and border means hovering or
    // pressing shows no change; only the content is seen.
    const Brush clear = themeBrush("SubtleFillColorTransparentBrush");
    button->setBackground(clear);
    button->setPointerOverBackground(clear);
    button->setPressedBackground(clear);
    button->setBorderBrush(clear);
    return button;
}

} // namespace zq::kit
