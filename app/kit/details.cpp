// Fact rows and preview details (UI thread).
#include "kit/details.h"

#include <algorithm>

#include "kit/buttons.h"
#include "kit/figures.h"
#include "kit/histogram.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

// A 92-pixel caption column sits beside a value that takes the rest of the width. An empty value
// shows "—" in the tertiary colour and gets no tooltip; a filled one repeats itself as the
// tooltip.
Grid* metadataBlock(const QString& label, const QString& value, bool mono)
{
    auto* grid = new Grid;
    grid->setColumns({GridLength::pixels(92), GridLength::star(1)});
    auto* name = new TextBlock(label);
    name->setStyle(themeStyle("CaptionTextBlockStyle"));
    name->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    auto* text = new TextBlock(value.isEmpty() ? QStringLiteral("—") : value);
    text->setStyle(themeStyle("CaptionTextBlockStyle"));
    if (mono)
        text->setFontFamily(QStringLiteral("Cascadia Mono, Consolas"));
    text->setForeground(themeBrush(value.isEmpty() ? "TextFillColorTertiaryBrush" : "TextFillColorPrimaryBrush"));
    // The pane is narrow: a long value (a camera with its serial, a file name) wraps rather
    // than losing its end.
    text->setWrapping(TextWrapping::Wrap);
    if (!value.isEmpty())
        text->setToolTipText(value);
    text->setGridPosition(0, 1);
    grid->add(name);
    grid->add(text);
    return grid;
}

QString cameraLine(const QString& model, const QString& serial)
{
    // Only a non-empty serial of all zeros is dropped. ("Model A", "000") gives "Model A", ("Model
    // A", "12") gives "Model A · 12", and ("", "12") gives "12".
    const bool zeros = !serial.isEmpty() && std::all_of(serial.begin(), serial.end(), [](QChar c) { return c == '0'; });
    const QString second = zeros ? QString() : serial;
    if (!model.isEmpty() && !second.isEmpty())
        return model + QStringLiteral(" · ") + second;
    return model.isEmpty() ? second : model;
}

namespace {

QString cameraWords(const PreviewPhoto& p)
{
    return cameraLine(p.cameraLabel, p.cameraText);
}

QString dimensionWords(const PreviewPhoto& p)
{
    // No size is shown unless both sides are positive. 6000 × 4000 gives 24,000,000 pixels, shown
    // as "6000 × 4000 · 24.0 MP"; the overflow builtin reports a too-large product instead of
    // wrapping.
    if (p.width <= 0 || p.height <= 0)
        return {};
    // A product beyond 64 bits is nonsense from outside: the megapixels then stay unsaid.
    int64_t pixels = 0;
    const bool fits = !__builtin_mul_overflow(p.width, p.height, &pixels);
    QString words = QString::number(p.width) + QStringLiteral(" × ") + QString::number(p.height);
    if (fits)
        words += QStringLiteral(" · %1 MP").arg(double(pixels) / 1'000'000.0, 0, 'f', 1);
    return words;
}

QString sessionWords(const PreviewPhoto& p)
{
    // A number below 1 means none, which leaves only the name, and the name may be empty. Number 3
    // with "Beach" gives "#3 Beach".
    if (p.sessionNumber < 1)
        return p.sessionName;
    QString words = QStringLiteral("#") + QString::number(p.sessionNumber);
    if (!p.sessionName.isEmpty())
        words += QStringLiteral(" ") + p.sessionName;
    return words;
}

} // namespace

// Clears the pane, then adds rows in a fixed order: the thumbnail if asked, the histogram toggle
// row, the strip only while open, then six fact rows. Without a photo every fact shows "—", and a
// capture time of 0 or less does too.
void previewDetails(Panel* pane, const std::optional<PreviewPhoto>& photo, bool showThumbnail,
                    const HistogramPane& histogram, int thumbnailWidth)
{
    pane->clear();
    if (showThumbnail)
        pane->add(photoThumb(photo ? photo->thumbnailPath : std::string(), 0, 160, Stretch::Uniform,
                             photo ? QStringLiteral("No thumbnail yet")
                                   : QStringLiteral("Point at a row to see it here. Click one to keep it."),
                             thumbnailWidth));
    pane->add(disclosureRow(QStringLiteral("Histogram"), histogram.open, QString(), histogram.onToggle));
    if (histogram.open)
        pane->add(histogramStrip(histogram.histogram, photo.has_value()));
    const bool has = photo.has_value();
    pane->add(metadataBlock(QStringLiteral("File"), has ? photo->fileName : QString(), true));
    pane->add(metadataBlock(QStringLiteral("Camera"), has ? cameraWords(*photo) : QString(), false));
    pane->add(metadataBlock(QStringLiteral("Original name"), has ? photo->originalName : QString(), false));
    pane->add(metadataBlock(QStringLiteral("Captured at"),
                            has && photo->capturedAt > 0 ? dateTimeText(photo->capturedAt) : QString(), false));
    pane->add(metadataBlock(QStringLiteral("Dimensions"), has ? dimensionWords(*photo) : QString(), false));
    pane->add(metadataBlock(QStringLiteral("Session"), has ? sessionWords(*photo) : QString(), false));
}

} // namespace zq::kit
