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

namespace {

// The side pane's width: the widest a pane's thumbnail is ever shown.
constexpr int PANE_WIDTH = 264;

// Where a list's id is in its rows; an empty id names no row, even a malformed row without one.
template <class Row>
const Row* rowOf(const std::vector<Row>& rows, const std::string& id)
{
    if (id.empty())
        return nullptr;
    for (const Row& row : rows)
        if (row.id == id)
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

QString hstring(const std::string& text)
{
    return zq::ui::utf8ToHstring(text);
}

// The file's own name from its path; the camera's name for it when there is no path.
QString fileNameText(const std::string& path, const std::string& originalName)
{
    return zq::ui::utf8ToHstring(zq::ui::fileNameOf(path, originalName));
}

int64_t number(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

} // namespace

PreviewPhoto photosPreviewPhoto(const LibraryPageRow& row)
{
    PreviewPhoto p;
    p.id = row.id;
    p.thumbnailPath = row.thumbnailPath;
    p.fileName = fileNameText(row.storedPath, row.originalName);
    p.cameraLabel = hstring(row.camera);
    p.cameraText = hstring(row.cameraDetail);
    p.originalName = hstring(row.originalName);
    p.capturedAt = row.capturedAt;
    p.width = number(row.width);
    p.height = number(row.height);
    p.sessionNumber = row.sessionNumber;
    p.sessionName = hstring(row.sessionName);
    return p;
}

PreviewPhoto livePreviewPhoto(const LiveFrameRow& row)
{
    PreviewPhoto p;
    p.id = row.id;
    p.fileName = fileNameText(row.originalPath, row.cameraFilename);
    p.cameraLabel = hstring(row.camera);
    p.cameraText = hstring(row.cameraDetail);
    p.originalName = hstring(row.cameraFilename);
    p.capturedAt = row.capturedAt;
    p.width = number(row.width);
    p.height = number(row.height);
    p.sessionNumber = row.sessionNumber;
    p.sessionName = hstring(row.sessionName);
    return p;
}

PreviewPhoto transferPreviewPhoto(const TransferPageRow& row)
{
    PreviewPhoto p;
    p.id = row.id;
    p.thumbnailPath = row.thumbnailPath;
    p.fileName = fileNameText(row.path, row.originalName);
    p.cameraLabel = hstring(row.cameraLabel);
    p.cameraText = hstring(row.cameraText);
    p.originalName = hstring(row.originalName);
    p.capturedAt = row.capturedAt;
    p.width = row.width;
    p.height = row.height;
    p.sessionNumber = row.sessionNumber;
    p.sessionName = hstring(row.sessionName);
    return p;
}

PreviewHistogramLookup lookUpPreviewHistogram(const zq::LibraryQueries& queries, const std::string& photo)
{
    PreviewHistogramLookup lookup;
    zq::QueryResult result = queries.tryRun(PhotoHistogramRow::QUERY, {photo});
    if (!result.ok())
        lookup.error = QString::fromStdString(result.error);
    else if (!result.rows.empty())
        lookup.histogram = zq::kit::histogramFromRow(PhotoHistogramRow::from(result.rows.front()));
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
            if (PhotosRows[i].id == id) {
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
    if (const LibraryPageRow* row = rowOf(PhotosRows, id)) {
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
    if (const TransferPageRow* row = rowOf(TransferRows, id)) {
        const PreviewPhoto photo = transferPreviewPhoto(*row);
        FillPreview(PANE_TRANSFERS, &photo);
    } else {
        FillPreview(PANE_TRANSFERS, nullptr);
    }
}

} // namespace quorin
