// Pills (UI thread). The two pointer handlers of a pill share one state record.
#include "kit/pills.h"

#include <memory>

#include "ui/shapes.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// The look shared, through a shared_ptr, by a pill's pointer-entered and pointer-exited handlers,
// so it lives as long as those handlers do; it holds the brushes picked for the kind when the pill
// was built.
struct PillState {
    RectangleShape* outline = nullptr;
    PillKind kind = PillKind::Tinted;
    Brush normal;
    Brush highlighted;
    bool chosen = false;
    // Only the texts of segments without a brush of their own; these are the texts the Outline
    // kind recolours on hover, while segment brushes stay as given.
    std::vector<TextBlock*> plainTexts;
    Brush textBrush;

    // A highlighted outline uses the accent stroke and is solid; an Outline pill that is not
    // highlighted is dashed, 3 units drawn and 2 left out, while the other kinds stay solid either
    // way.
    void applyOutline(bool h) const
    {
        outline->setStroke(h ? highlighted : normal);
        outline->setStrokeDashArray(kind == PillKind::Outline && !h ? std::vector<double>{3, 2}
                                                                    : std::vector<double>{});
    }
    // A chosen pill keeps its highlighted outline after the pointer leaves; only the Outline kind
    // also recolours its plain texts, to primary while pointed and back to its secondary text
    // brush afterwards.
    void applyLook(bool pointed) const
    {
        applyOutline(pointed || chosen);
        if (kind != PillKind::Outline)
            return;
        for (TextBlock* text : plainTexts)
            text->setForeground(pointed ? themeBrush("TextFillColorPrimaryBrush") : textBrush);
    }
};

} // namespace

Grid* pill(PillKind kind, const std::vector<PillSegment>& segments, bool chosen, bool interactive,
           std::function<void()> onRemove, const QString& removeTip)
{
    auto state = std::make_shared<PillState>();
    state->kind = kind;
    state->chosen = chosen;
    Brush fill;
    switch (kind) {
    case PillKind::Tinted:
        fill = accentTint();
        state->normal = themeBrush("CardStrokeColorDefaultBrush");
        state->highlighted = themeBrush("AccentFillColorDefaultBrush");
        state->textBrush = themeBrush("TextFillColorPrimaryBrush");
        break;
    case PillKind::Outline:
        state->normal = themeBrush("ControlStrongStrokeColorDefaultBrush");
        state->highlighted = themeBrush("AccentFillColorDefaultBrush");
        state->textBrush = themeBrush("TextFillColorSecondaryBrush");
        break;
    case PillKind::Card:
        fill = themeBrush("CardBackgroundFillColorDefaultBrush");
        state->normal = themeBrush("CardStrokeColorDefaultBrush");
        state->highlighted = themeBrush("AccentFillColorDefaultBrush");
        state->textBrush = themeBrush("TextFillColorPrimaryBrush");
        break;
    case PillKind::Alert:
        fill = statusColor(3);
        state->normal = statusColor(2);
        // With highlighted equal to normal, hovering an Alert pill leaves its outline as it was.
        state->highlighted = state->normal;
        state->textBrush = statusColor(2);
        break;
    }

    auto* outline = new RectangleShape;
    outline->setRadius(10, 10);
    outline->setStrokeThickness(1);
    outline->setFill(fill);
    state->outline = outline;
    // The look before any hover: a chosen pill starts highlighted.
    state->applyOutline(chosen);

    auto* texts = new StackPanel(Orientation::Horizontal);
    texts->setSpacing(4);
    texts->setVerticalAlignment(VAlign::Center);
    // The right margin drops from 8 to 2 when a remove button follows the texts.
    texts->setMargin(Thickness(8, 0, onRemove ? 2 : 8, 0));
    const Style caption = themeStyle("CaptionTextBlockStyle");
    for (const PillSegment& segment : segments) {
        auto* text = new TextBlock(segment.text);
        text->setStyle(caption);
        text->setForeground(segment.brush ? segment.brush : state->textBrush);
        if (!segment.brush)
            state->plainTexts.push_back(text);
        // A chosen pill also shows its texts in demibold.
        text->setFontWeight(chosen ? QFont::DemiBold : QFont::Normal);
        text->setVerticalAlignment(VAlign::Center);
        // Each text is cut at 160 units with an ellipsis, so a long segment widens the pill by at
        // most that much.
        text->setMaxWidth(160);
        text->setTrimming(TextTrimming::CharacterEllipsis);
        texts->add(text);
    }
    if (onRemove)
        texts->add(pillRemove(removeTip, onRemove));

    auto* grid = new Grid;
    grid->setHeight(20);
    grid->setVerticalAlignment(VAlign::Center);
    grid->setHorizontalAlignment(HAlign::Left);
    grid->setBackground(themeBrush("SubtleFillColorTransparentBrush"));
    grid->add(outline);
    grid->add(texts);
    // A pill that is neither interactive nor removable gets no pointer handlers, so it keeps the
    // look set above.
    if (interactive || onRemove) {
        grid->onPointerEntered([state] { state->applyLook(true); });
        grid->onPointerExited([state] { state->applyLook(false); });
    }
    return grid;
}

Border* pillRemove(const QString& tip, std::function<void()> onRemove)
{
    auto* glyph = new TextBlock(QStringLiteral("×"));
    glyph->setStyle(themeStyle("BodyTextBlockStyle"));
    glyph->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    glyph->setHorizontalAlignment(HAlign::Center);
    glyph->setVerticalAlignment(VAlign::Center);
    glyph->setMargin(Thickness(0, -2, 0, 0));
    auto* button = new Border;
    button->setWidth(16);
    button->setHeight(16);
    button->setCornerRadius(CornerRadius(8));
    button->setVerticalAlignment(VAlign::Center);
    button->setBackground(themeBrush("SubtleFillColorTransparentBrush"));
    button->setChild(glyph);
    button->setToolTipText(tip);
    button->onPointerEntered([button, glyph] {
        const Brush primary = themeBrush("TextFillColorPrimaryBrush");
        button->setBackground(withOpacity(primary, 0.15));
        glyph->setForeground(primary);
    });
    button->onPointerExited([button, glyph] {
        button->setBackground(themeBrush("SubtleFillColorTransparentBrush"));
        glyph->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    });
    // The tap is marked handled before the callback runs, and an empty onRemove makes the tap do
    // nothing more.
    button->onTapped([onRemove](TapArgs& args) {
        args.handled = true;
        if (onRemove)
            onRemove();
    });
    return button;
}

Grid* tagPill(const std::string& tag, bool chosen, std::function<void(const std::string&)> onTap)
{
    // The tag's segment has no brush, so its text follows the hover recolouring; the callback gets
    // the original UTF-8 tag captured here, not the converted text.
    Grid* grid = pill(PillKind::Tinted, {{utf8ToHstring(tag), nullptr}}, chosen, true);
    grid->onTapped([tag, onTap](TapArgs& args) {
        args.handled = true;
        if (onTap)
            onTap(tag);
    });
    return grid;
}

} // namespace zq::kit
