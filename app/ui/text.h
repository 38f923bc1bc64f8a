// TextBlock: plain text (never markup) with a style, wrapping, character ellipsis, underline and
// highlight ranges given in UTF-16 units. UI thread only.
#pragma once

#include <vector>

#include <QFont>
#include <QTextLayout>

#include "ui/element.h"
#include "ui/theme.h"

namespace zq::ui {

enum class TextWrapping { NoWrap, Wrap };
enum class TextTrimming { None, CharacterEllipsis };

struct TextHighlight {
    int start = 0;  // UTF-16 units
    int length = 0; // UTF-16 units
    Brush background;
    Brush foreground; // nullptr keeps the text's own colour
};

class TextBlock : public Element {
public:
    explicit TextBlock(const QString& text = QString(), QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The style's size and weight; an explicit weight set later wins.
    void setStyle(const Style& style);
    void setFontSize(double pixels);
    void setFontWeight(QFont::Weight weight);
    // A monospace request ("Cascadia Mono, Consolas") picks the system's fixed-width font.
    void setFontFamily(const QString& family);
    void setForeground(Brush brush);
    void setWrapping(TextWrapping wrapping);
    void setTrimming(TextTrimming trimming);
    void setUnderline(bool underline);
    void setTextAlignment(Qt::Alignment alignment);
    void setHighlights(std::vector<TextHighlight> highlights);
    void clearHighlights() { setHighlights({}); }

    const Brush& foreground() const { return m_foreground; }
    const QFont& font() const { return m_font; }
    const std::vector<TextHighlight>& highlights() const { return m_highlights; }

    // What is drawn after trimming ("…" at the end when cut) and how much of the text it keeps.
    QString displayedText() const;
    int keptLength() const { return m_kept; }
    bool isTrimmed() const { return m_kept < m_text.size(); }
    // The highlight ranges as drawn: clipped to the kept text, widened to whole surrogate pairs.
    std::vector<QTextLayout::FormatRange> displayRanges() const;

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fontChanged();
    void computeTrim(double width);
    // The text as QTextLayout lays it out: it breaks a line only at a line separator, never at "\n".
    QString layoutText(const QString& text) const;

    QString m_text;
    QFont m_font;
    Brush m_foreground;
    TextWrapping m_wrapping = TextWrapping::NoWrap;
    TextTrimming m_trimming = TextTrimming::None;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    std::vector<TextHighlight> m_highlights;
    double m_naturalWidth = 0;
    bool m_multiline = false; // the text holds line breaks
    int m_kept = 0;
    QString m_ellipsis; // "" or what follows the kept text
};

} // namespace zq::ui
