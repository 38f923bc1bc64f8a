// The preview pane: filling a pane from a photo, following the pointer and the kept row on the
// Photos and Transfers lists, and the histogram switch. UI thread only (MainWindow's members).
#include "pages/preview_pane.h"

#include <cmath>

#include "kit/figures.h"
#include "kit/histogram.h"
#include "shell/main_window.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using zq::kit::column;
using zq::kit::columnInt;

namespace {

// The side pane's width: the widest a pane's thumbnail is ever shown.
constexpr int PANE_WIDTH = 264;

QString textOf(const zq::QueryRow& row, size_t index)
{
    return zq::ui::utf8ToHstring(column(row, index));
}

QString fileNameText(const zq::QueryRow& row, size_t pathColumn, size_t fallbackColumn)
{
    return zq::ui::utf8ToHstring(zq::ui::fileNameOf(column(row, pathColumn), column(row, fallbackColumn)));
}

// Where a list's id is in its rows; an empty id names no row, even a malformed row without one.
const zq::QueryRow* rowOf(const zq::QueryRows& rows, const std::string& id)
{
    if (id.empty())
        return nullptr;
    for (const zq::QueryRow& row : rows)
        if (column(row, 0) == id)
            return &row;
    return nullptr;
}

void paintSelection(std::vector<std::pair<std::string, QPointer<zq::ui::Element>>>& views, const std::string& id)
{
    const zq::ui::Brush accent = zq::ui::themeBrush("AccentFillColorDefaultBrush");
    for (auto& [photo, element] : views) {
        const zq::ui::Brush brush = !id.empty() && photo == id ? accent : zq::ui::Brush();
        if (auto* border = dynamic_cast<zq::ui::Border*>(element.data()))
            border->setBackground(brush);
        else if (auto* panel = dynamic_cast<zq::ui::Panel*>(element.data()))
            panel->setBackground(brush);
    }
}

} // namespace

PreviewPhoto photosPreviewPhoto(const zq::QueryRow& row)
{
    PreviewPhoto p;
    p.id = std::string(column(row, 0));
    p.thumbnailPath = std::string(column(row, 9));
    p.fileName = fileNameText(row, 14, 1);
    p.cameraLabel = textOf(row, 8);
    p.cameraText = textOf(row, 16);
    p.originalName = textOf(row, 1);
    p.capturedAt = columnInt(row, 2);
    p.width = columnInt(row, 3);
    p.height = columnInt(row, 4);
    p.sessionNumber = columnInt(row, 17);
    p.sessionName = textOf(row, 18);
    return p;
}

PreviewPhoto livePreviewPhoto(const zq::QueryRow& row)
{
    PreviewPhoto p;
    p.id = std::string(column(row, 0));
    p.fileName = fileNameText(row, 8, 1);
    p.cameraLabel = textOf(row, 10);
    p.cameraText = textOf(row, 12);
    p.originalName = textOf(row, 1);
    p.capturedAt = columnInt(row, 2);
    p.width = columnInt(row, 3);
    p.height = columnInt(row, 4);
    p.sessionNumber = columnInt(row, 13);
    p.sessionName = textOf(row, 14);
    return p;
}

PreviewPhoto transferPreviewPhoto(const zq::QueryRow& row)
{
    PreviewPhoto p;
    p.id = std::string(column(row, 0));
    p.thumbnailPath = std::string(column(row, 8));
    p.fileName = fileNameText(row, 1, 2);
    p.cameraLabel = textOf(row, 10);
    p.cameraText = textOf(row, 24);
    p.originalName = textOf(row, 2);
    p.capturedAt = columnInt(row, 3);
    p.width = columnInt(row, 20);
    p.height = columnInt(row, 21);
    p.sessionNumber = columnInt(row, 25);
    p.sessionName = textOf(row, 17);
    return p;
}

PreviewHistogramLookup lookUpPreviewHistogram(const zq::LibraryQueries& queries, const std::string& photo)
{
    PreviewHistogramLookup lookup;
    zq::QueryResult result = queries.tryRun("photo_histogram", {photo});
    if (!result.ok())
        lookup.error = QString::fromStdString(result.error);
    else if (!result.rows.empty())
        lookup.histogram = zq::kit::histogramFromRow(result.rows.front());
    return lookup;
}

void applyHover(std::string& hovered, const std::string& id, bool entered)
{
    if (entered)
        hovered = id;
    else if (hovered == id)
        hovered.clear();
}

QString previewHistogramFailure(const QString& error)
{
    return QStringLiteral("The histogram could not be read: ") + error;
}

void MainWindow::FillPreview(uint64_t pane, const PreviewPhoto* photo)
{
    const size_t index = pane < 2 ? static_cast<size_t>(pane) : 2;
    zq::ui::StackPanel* panel =
        index == PANE_LIVE ? LivePreviewPanel.data()
                           : index == PANE_PHOTOS ? PhotosPreviewPanel.data() : TransferPreviewPanel.data();
    if (panel == nullptr)
        return;

    PreviewHistogramLookup lookup;
    if (PreviewHistogram && photo != nullptr)
        lookup = lookUpPreviewHistogram(Queries, photo->id);
    PreviewHistogramShown[index] = PreviewHistogram;
    PreviewHistogramAwaited[index] = PreviewHistogram && photo != nullptr && !lookup.histogram ? photo->id : "";

    zq::kit::HistogramPane histogram;
    histogram.open = PreviewHistogram;
    histogram.histogram = lookup.histogram;
    histogram.onToggle = [this] { TogglePreviewHistogram(); };
    std::optional<zq::kit::PreviewPhoto> shown;
    if (photo != nullptr)
        shown = static_cast<const zq::kit::PreviewPhoto&>(*photo);
    // The pane has a fixed width; a panel not laid out yet would report a made-up one.
    const int decodeWidth = int(std::lround(PANE_WIDTH * panel->devicePixelRatioF()));
    zq::kit::previewDetails(panel, shown, index != PANE_LIVE, histogram, decodeWidth);

    // A query that failed says so where the strip would be, instead of claiming "no histogram".
    if (!lookup.error.isEmpty() && histogram.open) {
        const int strip = index != PANE_LIVE ? 2 : 1;
        if (zq::ui::Element* old = panel->takeAt(strip))
            old->deleteLater();
        auto* failure = new zq::ui::TextBlock(previewHistogramFailure(lookup.error));
        failure->setStyle(zq::ui::themeStyle("CaptionTextBlockStyle"));
        failure->setForeground(zq::ui::themeBrush("SystemFillColorCriticalBrush"));
        failure->setWrapping(zq::ui::TextWrapping::Wrap);
        panel->insert(strip, failure);
    }
}

void MainWindow::TogglePreviewHistogram()
{
    PreviewHistogram = !PreviewHistogram;
    Values.writeFlag(setting::PREVIEW_HISTOGRAM, PreviewHistogram);
    Refresh();
}

bool MainWindow::PreviewNeedsRefill(uint64_t pane) const
{
    const size_t index = pane < 2 ? static_cast<size_t>(pane) : 2;
    if (PreviewHistogramShown[index] != PreviewHistogram)
        return true;
    const std::string& awaited = PreviewHistogramAwaited[index];
    return !awaited.empty() && zq::kit::loadHistogram(Queries, awaited).has_value();
}

void MainWindow::SelectPhotoRow(const std::string& id, bool bringIntoView)
{
    PhotosSelectedId = id;
    paintSelection(PhotosRowViews, id);
    if (bringIntoView && PhotosRepeater && !id.empty()) {
        for (size_t i = 0; i < PhotosRows.size() && i < static_cast<size_t>(PhotosRepeater->count()); ++i) {
            if (column(PhotosRows[i], 0) == id) {
                PhotosRepeater->bringIntoView(static_cast<int>(i));
                break;
            }
        }
    }
    PreviewPhotos();
}

void MainWindow::PreviewPhotos()
{
    if (!PhotosPreviewPanel)
        return;
    const std::string& id = PhotosHoveredId.empty() ? PhotosSelectedId : PhotosHoveredId;
    if (const zq::QueryRow* row = rowOf(PhotosRows, id)) {
        const PreviewPhoto photo = photosPreviewPhoto(*row);
        FillPreview(PANE_PHOTOS, &photo);
    } else {
        FillPreview(PANE_PHOTOS, nullptr);
    }
}

void MainWindow::SelectTransferRow(const std::string& id)
{
    TransferSelectedId = id;
    paintSelection(TransferRowViews, id);
    PreviewTransfers();
}

void MainWindow::PreviewTransfers()
{
    if (!TransferPreviewPanel)
        return;
    const std::string& id = TransferHoveredId.empty() ? TransferSelectedId : TransferHoveredId;
    if (const zq::QueryRow* row = rowOf(TransferRows, id)) {
        const PreviewPhoto photo = transferPreviewPhoto(*row);
        FillPreview(PANE_TRANSFERS, &photo);
    } else {
        FillPreview(PANE_TRANSFERS, nullptr);
    }
}

} // namespace quorin
