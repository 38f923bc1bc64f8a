// Stars and culling marks (UI thread). Handlers copy what they need: the caller's arguments may
// be gone once a builder returns.
#include "kit/verdict.h"

#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// Both culling toggles take their tooltip from these two, chosen by the state they were built
// with.
const QString kMarkedTip = QStringLiteral("Marked for culling — click to unmark");
const QString kUnmarkedTip = QStringLiteral("Mark for culling — nothing is deleted");

// The marked look uses statusColor entry 2 for text and border, and entry 3 for the chip's fill.
Brush alertText()
{
    return statusColor(2);
}
Brush alertFill()
{
    return statusColor(3);
}

} // namespace

void paintStars(const StarList& stars, int n)
{
    // Star j takes colour 0 when j < n, else colour 1. For example, n = 3 lights stars 0–2, n = 0
    // leaves all five unlit, and any n of 5 or more lights all of them.
    for (size_t j = 0; j < stars->size(); ++j)
        (*stars)[j]->setForeground(statusColor(int(j) >= n ? 1 : 0));
}

StackPanel* starRow(int rating, const QString& styleKey, std::function<void(int)> onRate)
{
    auto* panel = new StackPanel(Orientation::Horizontal);
    panel->setVerticalAlignment(VAlign::Center);
    // The list is shared through the shared_ptr by every star's hover handler and the row's exit
    // handler. It therefore lives as long as any of them.
    auto stars = std::make_shared<std::vector<TextBlock*>>();
    const Style style = themeStyle(styleKey);
    for (int i = 1; i <= 5; ++i) {
        auto* star = new TextBlock(QStringLiteral("★"));
        star->setStyle(style);
        star->setMargin(Thickness(1, 0, 1, 0));
        // Hovering star i previews a rating of i by repainting the first i stars. Nothing is
        // reported until a tap.
        star->onPointerEntered([stars, i] { paintStars(stars, i); });
        // onRate is copied into each star's handler. The tap is marked handled, so it stops at the
        // star.
        star->onTapped([onRate, i](TapArgs& args) {
            args.handled = true;
            if (onRate)
                onRate(i);
        });
        stars->push_back(star);
        panel->add(star);
    }
    // Leaving the row repaints the rating captured at build time. A tap does not change that value
    // here, so the preview falls back to it.
    panel->onPointerExited([stars, rating] { paintStars(stars, rating); });
    // Double taps on the row are marked handled, so they go no further than the row.
    panel->onDoubleTapped([](TapArgs& args) { args.handled = true; });
    paintStars(stars, rating);
    return panel;
}

TextBlock* verdictMark(bool marked, std::function<void()> onToggle)
{
    auto* mark = new TextBlock(QStringLiteral("✕"));
    mark->setMargin(Thickness(8, 0, 2, 0));
    mark->setVerticalAlignment(VAlign::Center);
    // Marked, the mark shows the alert colour with no hover change. Unmarked, it shows tertiary
    // text that turns primary under the pointer and back when the pointer leaves.
    if (marked) {
        mark->setForeground(alertText());
    } else {
        mark->setForeground(themeBrush("TextFillColorTertiaryBrush"));
        mark->onPointerEntered([mark] { mark->setForeground(themeBrush("TextFillColorPrimaryBrush")); });
        mark->onPointerExited([mark] { mark->setForeground(themeBrush("TextFillColorTertiaryBrush")); });
    }
    mark->setToolTipText(marked ? kMarkedTip : kUnmarkedTip);
    // Marked handled, unlike the labelled chip below, so a click on the small mark goes no
    // further.
    mark->onTapped([onToggle](TapArgs& args) {
        args.handled = true;
        if (onToggle)
            onToggle();
    });
    mark->onDoubleTapped([](TapArgs& args) { args.handled = true; });
    return mark;
}

Border* verdictMarkLabelled(bool marked, std::function<void()> onToggle)
{
    // The label text follows the painted state. Only the unmarked chip gets hover handlers; the
    // marked one keeps the alert look throughout.
    auto* label =
        new TextBlock(marked ? QStringLiteral("✕  Marked for culling") : QStringLiteral("✕  Mark for culling"));
    label->setStyle(themeStyle("CaptionTextBlockStyle"));
    auto* chip = new Border;
    chip->setCornerRadius(CornerRadius(14));
    chip->setPadding(Thickness(11, 4, 11, 5));
    chip->setBorderThickness(Thickness(1));
    chip->setVerticalAlignment(VAlign::Center);
    chip->setChild(label);
    if (marked) {
        label->setForeground(alertText());
        chip->setBorderBrush(alertText());
        chip->setBackground(alertFill());
    } else {
        label->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        chip->setBorderBrush(themeBrush("ControlStrokeColorDefaultBrush"));
        chip->onPointerEntered([chip, label] {
            chip->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
            chip->setBorderBrush(themeBrush("ControlStrongStrokeColorDefaultBrush"));
            label->setForeground(themeBrush("TextFillColorPrimaryBrush"));
        });
        chip->onPointerExited([chip, label] {
            // A null brush removes the hover fill, returning the chip to its unmarked state, which
            // has no background.
            chip->setBackground(nullptr);
            chip->setBorderBrush(themeBrush("ControlStrokeColorDefaultBrush"));
            label->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        });
    }
    chip->setToolTipText(marked ? kMarkedTip : kUnmarkedTip);
    // Left unhandled on purpose: the frame behind also sees the click.
    chip->onTapped([onToggle](TapArgs&) {
        if (onToggle)
            onToggle();
    });
    return chip;
}

void hoverable(Border* border, bool active, bool keepBackground, std::function<void(bool)> onHover)
{
    // An inactive border gets no handlers, so it never changes on hover and never calls onHover.
    if (!active)
        return;
    // With keepBackground, the caller's background is left alone and only onHover is told: true on
    // enter, false on exit.
    border->onPointerEntered([border, keepBackground, onHover] {
        if (!keepBackground)
            border->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
        if (onHover)
            onHover(true);
    });
    border->onPointerExited([border, keepBackground, onHover] {
        if (!keepBackground)
            border->setBackground(nullptr);
        if (onHover)
            onHover(false);
    });
}

} // namespace zq::kit
