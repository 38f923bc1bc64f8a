// Histogram strip (UI thread). The strip holds a shared copy of its histogram, so the page's
// value may go at once.
#include "kit/histogram.h"

#include <memory>

#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// Draws again from scratch on every size change, the first one included.
class HistogramStrip : public Border {
public:
    explicit HistogramStrip(std::shared_ptr<const PhotoHistogram> histogram) : m_histogram(std::move(histogram)) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        Border::resizeEvent(event);
        if (auto* canvas = dynamic_cast<Panel*>(child()))
            drawHistogram(canvas, *m_histogram, width(), height());
    }

private:
    std::shared_ptr<const PhotoHistogram> m_histogram;
};

} // namespace

void drawHistogram(Panel* canvas, const PhotoHistogram& histogram, double width, double height)
{
    // The old shapes go at once: a resize may come many times before the event loop turns.
    while (canvas->count() > 0)
        delete canvas->takeAt(canvas->count() - 1);
    for (const HistogramShape& shape : histogramShapes(histogram, width, height, isDarkTheme())) {
        QPolygonF points;
        points.reserve(qsizetype(shape.points.size()));
        for (const HistogramPoint& p : shape.points)
            points.append(QPointF(float(p.x), float(p.y)));
        Polygon* element = shape.line ? new Polyline : new Polygon;
        element->setPoints(std::move(points));
        if (shape.line) {
            element->setStroke(solidBrush(argb(shape.argb)));
            element->setStrokeThickness(1.25);
        } else {
            element->setFill(solidBrush(argb(shape.argb)));
        }
        canvas->add(element);
    }
}

Border* histogramStrip(const std::optional<PhotoHistogram>& histogram, bool announceMissing)
{
    const bool dark = isDarkTheme();
    Border* strip = histogram ? new HistogramStrip(std::make_shared<const PhotoHistogram>(*histogram)) : new Border;
    strip->setHeight(52);
    strip->setCornerRadius(CornerRadius(2));
    strip->setBackground(solidBrush(argb(dark ? 0xFF26282B : 0xFFC8CBD0)));
    if (histogram) {
        strip->setChild(new Canvas);
        strip->setToolTipText(QString::fromStdString(histogramWords(*histogram)));
    } else if (announceMissing) {
        auto* text = new TextBlock(QStringLiteral("No histogram for this photo"));
        text->setStyle(themeStyle("CaptionTextBlockStyle"));
        // The theme's secondary text: a fainter grey read below 4.5:1 on the light strip.
        text->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        text->setHorizontalAlignment(HAlign::Center);
        text->setVerticalAlignment(VAlign::Center);
        strip->setChild(text);
    }
    return strip;
}

} // namespace zq::kit
