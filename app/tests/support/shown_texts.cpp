// The texts a widget tree shows and how each reads (test thread).
#include "support/shown_texts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "support/painted_colours.h"
#include "ui/control_style.h"
#include "ui/text.h"

namespace guitest {
namespace {

constexpr double TEXT_CONTRAST = 4.5;
constexpr double GRAPHIC_CONTRAST = 3.0;

// The part of `widget` on screen, in `root`'s coordinates: a text scrolled half out of its pane is
// measured where it shows.
QRect shownPart(QWidget* widget, QWidget* root)
{
    const QRect visible = widget->visibleRegion().boundingRect();
    if (visible.isEmpty())
        return {};
    return QRect(widget->mapTo(root, visible.topLeft()), visible.size()) & root->rect();
}

// The colour a Qt control draws its own text in: the palette role its style paints the text with,
// unless a style sheet chooses it (per state, which the palette does not tell).
QColor qtTextColour(QWidget* widget)
{
    if (widget->testAttribute(Qt::WA_StyleSheet))
        return {};
    if (qobject_cast<QPushButton*>(widget) != nullptr)
        return widget->palette().color(QPalette::ButtonText);
    if (qobject_cast<QComboBox*>(widget) != nullptr)
        return widget->palette().color(QPalette::Text);
    return widget->palette().color(QPalette::WindowText);
}

// The colour painted in `rect` that stands out most from `under`: the text's, where only the
// picture tells it. A few pixels of it at least, so that a stray edge pixel does not count.
QColor inkIn(const QImage& picture, const QRect& rect, const QColor& under)
{
    QColor ink = under;
    for (const auto& [rgb, n] : paintedCounts(picture, rect))
        if (n >= 3 && contrast(QColor::fromRgb(rgb), under) > contrast(ink, under))
            ink = QColor::fromRgb(rgb);
    return ink;
}

bool isGraphic(const QString& text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            return false;
    return true;
}

} // namespace

std::vector<ShownText> shownTexts(QWidget* root)
{
    std::vector<ShownText> texts;
    const auto add = [&](QWidget* w, const QString& text, const QColor& colour) {
        const QRect at = shownPart(w, root);
        // Less than half of it on screen is no text a reader would take in.
        if (at.height() * 2 < w->height() || at.width() < 4)
            return;
        texts.push_back({w, text, colour, at});
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A disabled control's text is faded on purpose; the contrast rules leave it out.
        if (!w->isVisibleTo(root) || !w->isEnabled())
            continue;
        if (auto* block = dynamic_cast<zq::ui::TextBlock*>(w)) {
            if (!block->text().trimmed().isEmpty() && block->foreground())
                add(w, block->text(), block->foreground()->effectiveColor());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty())
                add(w, button->text(), qtTextColour(w));
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty())
                add(w, label->text(), qtTextColour(w));
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            if (line->text().isEmpty() && !line->placeholderText().isEmpty())
                add(w, line->placeholderText(), w->palette().color(QPalette::PlaceholderText));
            add(w, "typed into " + line->placeholderText(), w->palette().color(QPalette::Text));
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            if (!box->currentText().isEmpty())
                add(w, box->currentText(), qtTextColour(w));
        }
    }
    return texts;
}

std::vector<std::string> unreadableTexts(QWidget* root)
{
    std::vector<std::string> unreadable;
    const QImage picture = root->grab().toImage();
    for (const ShownText& t : shownTexts(root)) {
        // A text block has no frame, and its glyphs may fill its box; a control's text lies inside
        // the frame it draws around it.
        const bool block = dynamic_cast<zq::ui::TextBlock*>(t.widget) != nullptr;
        const QRect inside = block ? t.at : t.at.adjusted(3, 3, -3, -3);
        const QColor under = block ? mostPaintedAround(picture, inside) : mostPaintedIn(picture, inside);
        const QColor text = t.colour.isValid() ? zq::ui::shownOver(t.colour, under) : inkIn(picture, inside, under);
        const double ratio = contrast(text, under);
        if (ratio < (isGraphic(t.text) ? GRAPHIC_CONTRAST : TEXT_CONTRAST))
            unreadable.push_back("“" + t.text.left(60).toStdString() + "”: " + text.name().toStdString() + " on " +
                                 under.name().toStdString() + ", " + QString::number(ratio, 'f', 2).toStdString() +
                                 ":1");
    }
    return unreadable;
}

} // namespace guitest
