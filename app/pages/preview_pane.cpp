// The preview panes: filling a pane from a photo, the histogram switch, and following the pointer
// and the kept row on a list. UI thread only.
#include "pages/preview_pane.h"

#include <cmath>

#include "kit/figures.h"
#include "kit/histogram.h"
#include "kit/photo.h"
#include "shell/window_settings.h"
#include "ui/control_style.h"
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
template <class Row> const Row* rowOf(const std::vector<Row>& rows, const std::string& id)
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
    for (auto& [photo, element] : views) {
        const bool selected = !id.empty() && photo == id;
        if (auto* border = dynamic_cast<zq::ui::Border*>(element.data()))
            zq::kit::paintPhotoSelected(border, selected);
        else if (auto* panel = dynamic_cast<zq::ui::Panel*>(element.data()))
            panel->setBackground(selected ? zq::ui::selectionFill() : zq::ui::Brush());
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

// What each list's row holds for a pane; the one mapping below reads it.
struct PreviewFields {
    const std::string& id;
    const std::string& thumbnail; // empty: the pane shows none
    const std::string& path;      // the file's own name comes from it, else from the original name
    const std::string& originalName;
    const std::string& camera;
    const std::string& cameraDetail;
    int64_t capturedAt, width, height, sessionNumber;
    const std::string& sessionName;
};

PreviewPhoto previewPhotoOf(const PreviewFields& f)
{
    PreviewPhoto p;
    p.id = f.id;
    p.thumbnailPath = f.thumbnail;
    p.fileName = fileNameText(f.path, f.originalName);
    p.cameraLabel = hstring(f.camera);
    p.cameraText = hstring(f.cameraDetail);
    p.originalName = hstring(f.originalName);
    p.capturedAt = f.capturedAt;
    p.width = f.width;
    p.height = f.height;
    p.sessionNumber = f.sessionNumber;
    p.sessionName = hstring(f.sessionName);
    return p;
}

const std::string NO_THUMBNAIL;

} // namespace

PreviewPhoto photosPreviewPhoto(const LibraryPageRow& r)
{
    return previewPhotoOf({r.id, r.thumbnailPath, r.storedPath, r.originalName, r.camera, r.cameraDetail, r.capturedAt,
                           number(r.width), number(r.height), r.sessionNumber, r.sessionName});
}

PreviewPhoto livePreviewPhoto(const LiveFrameRow& r)
{
    PreviewPhoto photo =
        previewPhotoOf({r.id, NO_THUMBNAIL, r.originalPath, r.cameraFilename, r.camera, r.cameraDetail, r.capturedAt,
                        number(r.width), number(r.height), r.sessionNumber, r.sessionName});
    photo.histogramPending = r.displayPath.empty();
    return photo;
}

PreviewPhoto transferPreviewPhoto(const TransferPageRow& r)
{
    return previewPhotoOf({r.id, r.thumbnailPath, r.path, r.originalName, r.cameraLabel, r.cameraText, r.capturedAt,
                           r.width, r.height, r.sessionNumber, r.sessionName});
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

PreviewPanes::PreviewPanes(const zq::LibraryQueries& queries, WindowSettings& values, std::function<void()> refresh)
    : m_queries(queries), m_values(values), m_refresh(std::move(refresh)), m_histogramOn(values.previewHistogram())
{
}

void PreviewPanes::setPanel(uint64_t pane, zq::ui::StackPanel* panel)
{
    m_panels[index(pane)] = panel;
}

zq::ui::StackPanel* PreviewPanes::panel(uint64_t pane) const
{
    return m_panels[index(pane)].data();
}

void PreviewPanes::fillPreview(uint64_t pane, const PreviewPhoto* photo)
{
    const size_t at = index(pane);
    zq::ui::StackPanel* panel = m_panels[at].data();
    if (panel == nullptr)
        return;

    PreviewHistogramLookup lookup;
    if (m_histogramOn && photo != nullptr)
        lookup = lookUpPreviewHistogram(m_queries, photo->id);
    m_shown[at] = m_histogramOn;
    m_awaited[at] = m_histogramOn && photo != nullptr && !lookup.histogram ? photo->id : "";

    zq::kit::HistogramPane histogram;
    histogram.open = m_histogramOn;
    histogram.histogram = lookup.histogram;
    histogram.onToggle = [this] { togglePreviewHistogram(); };
    std::optional<zq::kit::PreviewPhoto> shown;
    if (photo != nullptr)
        shown = static_cast<const zq::kit::PreviewPhoto&>(*photo);
    // The pane has a fixed width; a panel not laid out yet would report a made-up one.
    const int decodeWidth = int(std::lround(PANE_WIDTH * panel->devicePixelRatioF()));
    zq::kit::previewDetails(panel, shown, at != PANE_LIVE, histogram, decodeWidth);

    if (photo != nullptr && photo->histogramPending && !lookup.histogram && lookup.error.isEmpty() && histogram.open) {
        // The ui elements carry no meta-object of their own: findChildren cannot tell them apart.
        for (QObject* child : panel->findChildren<QObject*>())
            if (auto* text = dynamic_cast<zq::ui::TextBlock*>(child);
                text && text->text() == "No histogram for this photo")
                text->setText(HISTOGRAM_NOT_MADE_YET);
    }
    // A query that failed says so where the strip would be, instead of claiming "no histogram".
    if (!lookup.error.isEmpty() && histogram.open) {
        const int strip = at != PANE_LIVE ? 2 : 1;
        if (zq::ui::Element* old = panel->takeAt(strip))
            old->deleteLater();
        auto* failure = new zq::ui::TextBlock(previewHistogramFailure(lookup.error));
        failure->setStyle(zq::ui::themeStyle("CaptionTextBlockStyle"));
        failure->setForeground(zq::ui::themeBrush("SystemFillColorCriticalBrush"));
        failure->setWrapping(zq::ui::TextWrapping::Wrap);
        panel->insert(strip, failure);
    }
}

void PreviewPanes::togglePreviewHistogram()
{
    m_histogramOn = !m_histogramOn;
    m_values.writeFlag(setting::PREVIEW_HISTOGRAM, m_histogramOn);
    if (m_refresh)
        m_refresh();
}

bool PreviewPanes::previewNeedsRefill(uint64_t pane) const
{
    const size_t at = index(pane);
    if (m_shown[at] != m_histogramOn)
        return true;
    const std::string& awaited = m_awaited[at];
    return !awaited.empty() && lookUpPreviewHistogram(m_queries, awaited).histogram.has_value();
}

ListPreview::ListPreview(PreviewPanes& panes, uint64_t pane) : m_panes(panes), m_pane(pane) {}

void ListPreview::addView(const std::string& photo, zq::ui::Element* element)
{
    // Views of a list built before are destroyed with it and never recycled one by one.
    std::erase_if(m_views, [](const auto& view) { return view.second.isNull(); });
    m_views.emplace_back(photo, element);
}

void ListPreview::dropView(const zq::ui::Element* element)
{
    std::erase_if(m_views, [&](const auto& view) { return view.second.isNull() || view.second.data() == element; });
}

void ListPreview::selectRow(const std::string& id, bool bringIntoView)
{
    m_selected = id;
    paintSelection(m_views, id);
    if (bringIntoView && m_repeater && !id.empty()) {
        for (size_t i = 0; i < m_rows.size() && i < static_cast<size_t>(m_repeater->count()); ++i) {
            if (m_rows[i].id == id) {
                m_repeater->bringIntoView(static_cast<int>(i));
                break;
            }
        }
    }
    preview();
}

void ListPreview::hover(const std::string& id, bool entered)
{
    applyHover(m_hovered, id, entered);
    preview();
}

void ListPreview::preview()
{
    if (m_panes.panel(m_pane) == nullptr)
        return;
    const std::string& id = m_hovered.empty() ? m_selected : m_hovered;
    if (const PreviewPhoto* photo = rowOf(m_rows, id))
        m_panes.fillPreview(m_pane, photo);
    else
        m_panes.fillPreview(m_pane, nullptr);
}

} // namespace quorin
