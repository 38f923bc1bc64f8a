// Filter chips, view switch, sort menu, preset rows and subtree walks (UI thread).
#include "kit/chooser.h"

#include <algorithm>
#include <cstdlib>

#include <QAbstractButton>
#include <QCheckBox>
#include <QPalette>

#include "kit/pills.h"
#include "kit/verdict.h"
#include "ui/controls.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// More stars than a rating can have would only draw a longer chip.
constexpr long long kMostStars = 5;

} // namespace

// The kind picks the text and the look: 0 the value in curly quotes, 1 the value tinted, 2 an
// alert, 3 and 4 fixed texts in the card look, and 6 the transfer state's name. Every other kind,
// 5 included, is a star rating read from the value.
Grid* filterChips(int kind, const std::string& value, std::function<void()> onRemove)
{
    std::vector<PillSegment> segments;
    PillKind look = PillKind::Card;
    switch (kind) {
    case 0:
        segments.push_back({QStringLiteral("“") + utf8ToHstring(value) + QStringLiteral("”"), nullptr});
        break;
    case 1:
        segments.push_back({utf8ToHstring(value), nullptr});
        look = PillKind::Tinted;
        break;
    case 2:
        segments.push_back({QStringLiteral("Marked for culling"), nullptr});
        look = PillKind::Alert;
        break;
    case 3:
        segments.push_back({QStringLiteral("Not marked"), nullptr});
        break;
    case 4:
        segments.push_back({QStringLiteral("Unrated"), nullptr});
        break;
    case 6:
        segments.push_back({transferStateName(value), nullptr});
        break;
    default: {
        // strtoll reads leading digits and gives 0 when there are none, and the clamp keeps 0 to 5
        // stars. "3" draws three stars and "and up"; "9" draws five stars and no "and up"; a
        // non-number draws no stars, only "and up".
        const long long n = std::clamp(std::strtoll(value.c_str(), nullptr, 10), 0LL, kMostStars);
        segments.push_back({QString(qsizetype(n), QChar(0x2605)), solidBrush(argb(0xFFF5A623))});
        if (n < 5)
            segments.push_back({QStringLiteral("and up"), nullptr});
        break;
    }
    }
    return pill(look, segments, false, true, std::move(onRemove), QStringLiteral("Take this filter off"));
}

namespace {

// Keeps the chosen index in the strip's tag, which the hover and tap handlers read back as the
// current choice, and repaints every segment. The casts hold only for strips built by viewSwitch,
// where each child is a Border around a TextBlock.
void paintSwitch(StackPanel* strip, int selected)
{
    const Brush tint = withOpacity(themeBrush("AccentFillColorDefaultBrush"), 0.28);
    strip->setTag(selected);
    for (int k = 0; k < strip->count(); ++k) {
        auto* segment = static_cast<Border*>(strip->at(k));
        segment->setBackground(k == selected ? tint : solidBrush(argb(0x00000000)));
        static_cast<TextBlock*>(segment->child())
            ->setForeground(themeBrush(k == selected ? "TextFillColorPrimaryBrush" : "TextFillColorSecondaryBrush"));
    }
}

} // namespace

Border* viewSwitch(const QStringList& labels, int selected, std::function<void(int)> onSelect)
{
    auto* strip = new StackPanel(Orientation::Horizontal);
    for (int i = 0; i < labels.size(); ++i) {
        auto* label = new TextBlock(labels[i]);
        label->setStyle(themeStyle("BodyTextBlockStyle"));
        auto* segment = new Border;
        segment->setPadding(Thickness(10, 2, 10, 3));
        segment->setBorderBrush(themeBrush("ControlStrongStrokeColorDefaultBrush"));
        // Only segments after the first get a left divider, so it does not double the frame's own
        // left edge.
        segment->setBorderThickness(Thickness(i == 0 ? 0 : 1, 0, 0, 0));
        segment->setChild(label);
        // Hover shades only an unchosen segment. Leaving repaints the whole strip from the tag,
        // which takes the shade off again.
        segment->onPointerEntered([strip, segment, i] {
            if (strip->tag().toInt() != i)
                segment->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
        });
        segment->onPointerExited([strip] { paintSwitch(strip, strip->tag().toInt()); });
        // A tap on the chosen segment calls nothing. Otherwise the strip is repainted first, so
        // the tag already holds the new index if onSelect reads or rebuilds the switch.
        segment->onTapped([strip, i, onSelect](TapArgs&) {
            if (strip->tag().toInt() == i)
                return;
            paintSwitch(strip, i);
            if (onSelect)
                onSelect(i);
        });
        strip->add(segment);
    }
    // Sets the tag before any pointer event can read it. An index outside the labels tints no
    // segment but is still stored as chosen.
    paintSwitch(strip, selected);
    auto* frame = new Border;
    frame->setBorderBrush(themeBrush("ControlStrongStrokeColorDefaultBrush"));
    frame->setBorderThickness(Thickness(1));
    frame->setCornerRadius(CornerRadius(4));
    frame->setVerticalAlignment(VAlign::Center);
    frame->setChild(strip);
    return frame;
}

TextBlock* secondaryText(const QString& text)
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("BodyTextBlockStyle"));
    block->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    block->setWrapping(TextWrapping::Wrap);
    return block;
}

StackPanel* sortMenu(Element* chooser)
{
    auto* panel = new StackPanel(Orientation::Horizontal);
    panel->setSpacing(8);
    panel->setVerticalAlignment(VAlign::Center);
    TextBlock* caption = secondaryText(QStringLiteral("Sort"));
    // Beside the chooser a wrapping caption was measured into a sliver and read "Sor".
    caption->setWrapping(TextWrapping::NoWrap);
    caption->setVerticalAlignment(VAlign::Center);
    panel->add(caption);
    chooser->setMinWidth(150);
    chooser->setVerticalAlignment(VAlign::Center);
    panel->add(chooser);
    return panel;
}

// Without onClick the row reacts neither to hover nor to taps. A selected row keeps the tertiary
// fill either way.
Border* presetRow(Element* content, bool selected, std::function<void()> onClick)
{
    auto* row = new Border;
    row->setCornerRadius(CornerRadius(4));
    row->setPadding(Thickness(8, 5, 8, 5));
    row->setBackground(selected ? themeBrush("SubtleFillColorTertiaryBrush") : solidBrush(argb(0x00000000)));
    row->setChild(content);
    if (onClick) {
        hoverable(row, true, selected, {});
        row->onTapped([onClick](TapArgs&) { onClick(); });
    }
    return row;
}

// Walks depth-first in child order. Check box and radio labels have "&&" turned back into "&", so
// "R&&D" adds "R&D ". A radio item that is not a QAbstractButton adds nothing, while an element of
// none of these kinds adds one space.
void subtreeText(Element* element, QString& text)
{
    if (!element)
        return;
    if (auto* block = dynamic_cast<TextBlock*>(element)) {
        text += block->text() + u' ';
    } else if (auto* panel = dynamic_cast<Panel*>(element)) {
        for (Element* child : panel->items())
            subtreeText(child, text);
    } else if (auto* border = dynamic_cast<Border*>(element)) {
        subtreeText(border->child(), text);
    } else if (auto* button = dynamic_cast<Button*>(element)) {
        subtreeText(button->content(), text);
    } else if (auto* box = dynamic_cast<CheckBox*>(element)) {
        text += box->box()->text().replace(QStringLiteral("&&"), QStringLiteral("&")) + u' ';
    } else if (auto* group = dynamic_cast<RadioGroup*>(element)) {
        for (int i = 0; i < group->itemCount(); ++i)
            if (auto* radio = qobject_cast<QAbstractButton*>(group->item(i)))
                text += radio->text().replace(QStringLiteral("&&"), QStringLiteral("&")) + u' ';
    } else {
        text += u' ';
    }
}

// The needle is not lowered here, so the caller must pass it in lower case. Lowering QChar by
// QChar keeps every index, so offsets found in the copy mark the same places in the shown text. An
// empty needle clears all highlights.
void highlightMatches(QWidget* element, const QString& needle, Brush background, Brush foreground)
{
    if (!element)
        return;
    if (auto* block = dynamic_cast<TextBlock*>(element)) {
        std::vector<TextHighlight> ranges;
        if (!needle.isEmpty()) {
            QString lower = block->text();
            for (QChar& c : lower)
                c = c.toLower();
            // The next search starts past the whole match, so matches never overlap: "aa" in
            // "aaaa" marks offsets 0 and 2, not 1.
            for (qsizetype at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.size()))
                ranges.push_back({int(at), int(needle.size()), background, foreground});
        }
        block->setHighlights(std::move(ranges));
        return;
    }
    // A check box or radio button draws its own label: the whole label is marked.
    if (auto* button = qobject_cast<QAbstractButton*>(element)) {
        QString lower = button->text();
        for (QChar& c : lower)
            c = c.toLower();
        const bool hit = !needle.isEmpty() && lower.contains(needle);
        button->setAutoFillBackground(hit);
        if (hit) {
            QPalette palette = button->palette();
            if (background)
                palette.setColor(QPalette::Window, background->effectiveColor());
            if (foreground)
                palette.setColor(QPalette::WindowText, foreground->effectiveColor());
            button->setPalette(palette);
        } else {
            // A label without the needle gets a default palette back, which undoes an earlier
            // mark.
            button->setPalette(QPalette());
        }
        return;
    }
    // Only widgets that are neither text blocks nor buttons are descended into.
    for (QObject* child : element->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            highlightMatches(widget, needle, background, foreground);
}

} // namespace zq::kit
