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

namespace {

// Where a list's rows hold what a pane shows; NO_COLUMN for what the list does not have.
constexpr size_t NO_COLUMN = static_cast<size_t>(-1);
struct PreviewColumns {
    size_t thumbnail, path, originalName, cameraLabel, cameraText, capturedAt, width, height, sessionNumber,
        sessionName;
};
constexpr PreviewColumns PHOTOS_COLUMNS{9, 14, 1, 8, 16, 2, 3, 4, 17, 18};
constexpr PreviewColumns LIVE_COLUMNS{NO_COLUMN, 8, 1, 10, 12, 2, 3, 4, 13, 14};
constexpr PreviewColumns TRANSFER_COLUMNS{8, 1, 2, 10, 24, 3, 20, 21, 25, 17};

PreviewPhoto previewPhotoFrom(const zq::QueryRow& row, const PreviewColumns& at)
{
    PreviewPhoto p;
    p.id = std::string(column(row, 0));
    p.thumbnailPath = std::string(column(row, at.thumbnail));
    // The file's own name from its path; the camera's name for it when there is no path.
    p.fileName = fileNameText(row, at.path, at.originalName);
    p.cameraLabel = textOf(row, at.cameraLabel);
    p.cameraText = textOf(row, at.cameraText);
    p.originalName = textOf(row, at.originalName);
    p.capturedAt = columnInt(row, at.capturedAt);
    p.width = columnInt(row, at.width);
    p.height = columnInt(row, at.height);
    p.sessionNumber = columnInt(row, at.sessionNumber);
    p.sessionName = textOf(row, at.sessionName);
    return p;
}

} // namespace

PreviewPhoto photosPreviewPhoto(const zq::QueryRow& row)
{
    return previewPhotoFrom(row, PHOTOS_COLUMNS);
}

PreviewPhoto livePreviewPhoto(const zq::QueryRow& row)
{
    return previewPhotoFrom(row, LIVE_COLUMNS);
}

PreviewPhoto transferPreviewPhoto(const zq::QueryRow& row)
{
    return previewPhotoFrom(row, TRANSFER_COLUMNS);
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
