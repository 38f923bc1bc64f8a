// TextBlock layout and painting through QTextLayout, which never interprets markup. UI thread.
#include "ui/text.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace zq::ui {

TextBlock::TextBlock(const QString& text, QWidget* parent) : Element(parent), m_text(text)
{
    // Starts from the application font at 14 pixels and the theme's primary text brush, then
    // computes the natural width so a measure can run at once.
    m_font = QApplication::font();
    m_font.setPixelSize(14);
    m_foreground = themeBrush("TextFillColorPrimaryBrush");
    fontChanged();
}

void TextBlock::setText(const QString& text)
{
    // Equal text returns early so no new measure or repaint is queued.
    if (text == m_text)
        return;
    m_text = text;
    fontChanged();
}

void TextBlock::setStyle(const Style& style)
{
    // Sizes round to whole pixels and never go below 1: 13.6 becomes 14, 0.2 becomes 1.
    m_font.setPixelSize(std::max(1, int(std::lround(style.fontSize))));
    m_font.setWeight(style.weight);
    fontChanged();
}

void TextBlock::setFontSize(double pixels)
{
    m_font.setPixelSize(std::max(1, int(std::lround(pixels))));
    fontChanged();
}

void TextBlock::setFontWeight(QFont::Weight weight)
{
    m_font.setWeight(weight);
    fontChanged();
}

void TextBlock::setFontFamily(const QString& family)
{
    // Size, weight and underline are read first because the fixed-font branch replaces the whole
    // font.
    const int size = m_font.pixelSize();
    const QFont::Weight weight = m_font.weight();
    const bool underline = m_font.underline();
    // A name containing Mono or Consolas switches to the system fixed-pitch font; otherwise a
    // comma-separated list becomes the font's ordered family list, with empty entries dropped.
    if (family.contains("Mono", Qt::CaseInsensitive) || family.contains("Consolas", Qt::CaseInsensitive))
        m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    else
        m_font.setFamilies(family.split(',', Qt::SkipEmptyParts));
    m_font.setPixelSize(size);
    m_font.setWeight(weight);
    m_font.setUnderline(underline);
    fontChanged();
}

void TextBlock::setForeground(Brush brush)
{
    // Only the colour changes, so a repaint suffices and the measure is kept.
    m_foreground = std::move(brush);
    update();
}

void TextBlock::setWrapping(TextWrapping wrapping)
{
    m_wrapping = wrapping;
    invalidateMeasure();
}

void TextBlock::setTrimming(TextTrimming trimming)
{
    m_trimming = trimming;
    invalidateMeasure();
}

void TextBlock::setUnderline(bool underline)
{
    // Underline is not treated as changing the measured size: it only repaints.
    if (m_font.underline() == underline)
        return;
    m_font.setUnderline(underline);
    update();
}

void TextBlock::setTextAlignment(Qt::Alignment alignment)
{
    // Alignment acts inside the arranged box and the measure ignores it, so only a repaint
    // follows.
    m_alignment = alignment;
    update();
}

void TextBlock::setHighlights(std::vector<TextHighlight> highlights)
{
    m_highlights = std::move(highlights);
    update();
}

QString TextBlock::layoutText(const QString& text) const
{
    if (!m_multiline)
        return text;
    QString out = text;
    // QTextLayout breaks lines at the Unicode line separator, so each newline becomes one for
    // measuring and painting.
    out.replace(QChar('\n'), QChar(QChar::LineSeparator));
    return out;
}

void TextBlock::fontChanged()
{
    // Every text or font change lands here: it recomputes the natural width as the widest
    // newline-separated line, drops any trim and queues a new measure and repaint.
    m_multiline = m_text.contains(QChar('\n'));
    const QFontMetricsF metrics(m_font);
    m_naturalWidth = 0;
    for (const QString& line : m_text.split(QChar('\n')))
        m_naturalWidth = std::max(m_naturalWidth, metrics.horizontalAdvance(line));
    m_kept = int(m_text.size());
    m_ellipsis.clear();
    invalidateMeasure();
    update();
}

QString TextBlock::displayedText() const
{
    // Untrimmed text is shown as is; otherwise the kept prefix is followed by the ellipsis.
    if (m_kept >= m_text.size())
        return m_text;
    return m_text.left(m_kept) + m_ellipsis;
}

void TextBlock::computeTrim(double width)
{
    m_kept = int(m_text.size());
    m_ellipsis.clear();
    // Trimming applies only to a single unwrapped line with CharacterEllipsis that is over half a
    // pixel wider than the box; anything else shows the whole text.
    if (m_trimming != TextTrimming::CharacterEllipsis || m_wrapping != TextWrapping::NoWrap || m_multiline ||
        m_naturalWidth <= width + 0.5)
        return;
    const QString elided = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width);
    if (elided == m_text)
        return;
    // Qt ends a cut text with "…" (or "..." in a font without it) after a whole grapheme.
    if (elided.endsWith(QChar(0x2026)))
        m_ellipsis = QString(QChar(0x2026));
    else if (elided.endsWith(QStringLiteral("...")))
        m_ellipsis = QStringLiteral("...");
    // Example: "Holiday photos" elided to "Holiday ph…" keeps 10 characters.
    int kept = int(elided.size() - m_ellipsis.size());
    kept = std::clamp(kept, 0, int(m_text.size()));
    // Stepping back over a high surrogate keeps a surrogate pair from being cut in half.
    if (kept > 0 && m_text.at(kept - 1).isHighSurrogate())
        --kept;
    m_kept = kept;
    // Text that was cut without a recognisable ellipsis still gets "…" after the kept part.
    if (m_ellipsis.isEmpty())
        m_ellipsis = QString(QChar(0x2026));
}

std::vector<QTextLayout::FormatRange> TextBlock::displayRanges() const
{
    std::vector<QTextLayout::FormatRange> out;
    const int kept = m_kept;
    for (const TextHighlight& h : m_highlights) {
        // Empty highlights and those with a negative start are skipped; the rest are clamped to
        // the text.
        if (h.length <= 0 || h.start < 0)
            continue;
        int start = std::min(h.start, int(m_text.size()));
        int end = int(std::min<int64_t>(int64_t(h.start) + h.length, m_text.size()));
        // A range never splits a surrogate pair: it covers the whole character.
        if (start > 0 && start < m_text.size() && m_text.at(start).isLowSurrogate() &&
            m_text.at(start - 1).isHighSurrogate())
            --start;
        if (end > 0 && end < m_text.size() && m_text.at(end).isLowSurrogate() && m_text.at(end - 1).isHighSurrogate())
            ++end;
        // Highlights stop at the kept prefix so they never colour the ellipsis: with 12 characters
        // kept, a highlight at 10 of length 5 gives the range 10 to 12.
        end = std::min(end, kept);
        if (end <= start)
            continue;
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = end - start;
        if (h.background)
            range.format.setBackground(h.background->effectiveColor());
        if (h.foreground)
            range.format.setForeground(h.foreground->effectiveColor());
        out.push_back(range);
    }
    return out;
}

namespace {

// A line's ink reaches its last pixel row (an underscore sits in it), and a block placed at half a
// pixel would have its edges rounded to one row fewer: "DSC_1029" read "DSC 1029". Whole rows keep
// every placement's height.
double wholeRows(double height)
{
    // The small epsilon keeps float noise from adding a row: 17.0000001 stays 17, while 16.5
    // becomes 17.
    return std::ceil(height - 1e-6);
}

} // namespace

QSizeF TextBlock::measureOverride(QSizeF available)
{
    const QFontMetricsF metrics(m_font);
    // Fast path for one line that is unwrapped, unbounded or already fits: one line high, as wide
    // as the text or the box.
    if (!m_multiline && (m_wrapping == TextWrapping::NoWrap || !std::isfinite(available.width()) ||
                         m_naturalWidth <= available.width())) {
        // With an unbounded width no trim happens, since the natural width always fits.
        computeTrim(available.width());
        return QSizeF(std::min(m_naturalWidth, available.width()), wholeRows(metrics.height()));
    }
    const bool wraps = m_wrapping == TextWrapping::Wrap && std::isfinite(available.width());
    // Without wrapping, the line width is a pixel past the widest line, so only forced breaks
    // split the text.
    const double lineWidth = wraps ? available.width() : m_naturalWidth + 1;
    QTextLayout layout(layoutText(m_text), m_font);
    QTextOption option;
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0, width = 0;
    // At most 10,000 lines are laid out, which bounds the work on very long text.
    for (int i = 0; i < 10'000; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        height += line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    // Wrapped or multi-line text is never trimmed, so any earlier trim is cleared.
    m_kept = int(m_text.size());
    m_ellipsis.clear();
    return QSizeF(std::min(width, available.width()), wholeRows(height));
}

void TextBlock::arrangeOverride(QSizeF size)
{
    // The trim follows the final arranged width, which can differ from the width the measure saw.
    computeTrim(size.width());
}

void TextBlock::paintEvent(QPaintEvent*)
{
    // Empty text paints nothing, not even highlight backgrounds.
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    // Text in a disabled control (a button's label) fades with it: a disabled button must not
    // read as one that works.
    if (!isEnabled())
        painter.setOpacity(0.45);
    // Black is the fallback when no foreground brush is set.
    painter.setPen(m_foreground ? m_foreground->effectiveColor() : QColor(Qt::black));
    // Lays out the displayed text, the kept prefix plus ellipsis, so the highlight indexes from
    // displayRanges line up with it.
    QTextLayout layout(layoutText(displayedText()), m_font);
    QTextOption option;
    option.setWrapMode(m_wrapping == TextWrapping::Wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                        : QTextOption::NoWrap);
    option.setAlignment(m_alignment);
    layout.setTextOption(option);
    const auto ranges = displayRanges();
    layout.setFormats(QList<QTextLayout::FormatRange>(ranges.begin(), ranges.end()));
    // The box is the width the text asked for rounded to whole pixels, up to a pixel short of it:
    // lines broken at the box sent the last word to a line the box had no room for.
    const double lineWidth = m_wrapping == TextWrapping::Wrap ? width() + 1.0 : width();
    layout.beginLayout();
    double y = 0;
    for (int i = 0; i < 10'000; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        // Lines stack from the top with no extra spacing between them.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
}

} // namespace zq::ui
