// The preview panes of Live, Photos and Transfers: the shown photo's record, how each list's rows
// become one, the histogram switch all panes share, the histogram lookup that tells "none yet"
// from "could not read", and the pointing and keeping of a list's rows. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>

#include "db/library_queries.h"
#include "kit/details.h"
#include "kit/histogram_data.h"
#include "rows/query_rows.h"
#include "ui/rows_repeater.h"

namespace zq::ui {
class Element;
class StackPanel;
} // namespace zq::ui

namespace quorin {

class WindowSettings;

inline constexpr uint64_t PANE_LIVE = 0;
inline constexpr uint64_t PANE_PHOTOS = 1;
inline constexpr uint64_t PANE_TRANSFERS = 2;

// What a pane shows: the kit's facts plus the photo's id (its histogram is looked up by it).
struct PreviewPhoto : zq::kit::PreviewPhoto {
    std::string id;
    // Its histogram comes with the viewing copy, which is not made yet: a missing histogram is
    // "not made yet", not "none".
    bool histogramPending = false;
};

inline const QString HISTOGRAM_NOT_MADE_YET = QStringLiteral("Histogram not made yet");

// A Live frame (no thumbnail: the stage shows the picture), a library list photo and a transfer
// list photo as a pane shows them.
PreviewPhoto livePreviewPhoto(const LiveFrameRow& row);
PreviewPhoto photosPreviewPhoto(const LibraryPageRow& row);
PreviewPhoto transferPreviewPhoto(const TransferPageRow& row);

// The photo's histogram, or none; `error` is set when the query itself failed.
struct PreviewHistogramLookup {
    std::optional<zq::kit::PhotoHistogram> histogram;
    QString error;
};
PreviewHistogramLookup lookUpPreviewHistogram(const zq::LibraryQueries& queries, const std::string& photo);

// A list row's hover hook: entering names the row; leaving clears only while it still names that
// row, so a late exit of a row left earlier does not undo a newer hover.
void applyHover(std::string& hovered, const std::string& id, bool entered);

// The line a pane shows in place of the histogram strip when the histogram could not be read.
QString previewHistogramFailure(const QString& error);

// The three panes and the histogram switch they share.
class PreviewPanes {
public:
    // `refresh` repaints the page shown after the switch moves.
    PreviewPanes(const zq::LibraryQueries& queries, WindowSettings& values, std::function<void()> refresh);

    // The panel a pane fills; a page not built has none (and a destroyed panel reads as none).
    void setPanel(uint64_t pane, zq::ui::StackPanel* panel);
    zq::ui::StackPanel* panel(uint64_t pane) const;

    // Pane 0 Live, 1 Photos, 2 Transfers; any other number is taken as 2. Null shows no photo.
    void fillPreview(uint64_t pane, const PreviewPhoto* photo);
    // The "Histogram" row's click on any pane: flips, stores and repaints.
    void togglePreviewHistogram();
    // A pane's refill test for its page's paint: the switch moved since the pane was filled, or
    // its awaited histogram now exists.
    bool previewNeedsRefill(uint64_t pane) const;

    bool histogramOn() const { return m_histogramOn; }
    bool histogramShown(uint64_t pane) const { return m_shown[index(pane)]; }
    const std::string& histogramAwaited(uint64_t pane) const { return m_awaited[index(pane)]; }

private:
    static size_t index(uint64_t pane) { return pane < 2 ? static_cast<size_t>(pane) : 2; }

    const zq::LibraryQueries& m_queries;
    WindowSettings& m_values;
    std::function<void()> m_refresh;
    bool m_histogramOn = true;
    std::array<QPointer<zq::ui::StackPanel>, 3> m_panels;
    std::array<bool, 3> m_shown{};
    std::array<std::string, 3> m_awaited;
};

// A list page's rows as its pane previews them: the row under the pointer, else the kept one.
class ListPreview {
public:
    ListPreview(PreviewPanes& panes, uint64_t pane);

    void setRows(std::vector<PreviewPhoto> rows) { m_rows = std::move(rows); }
    const std::vector<PreviewPhoto>& rows() const { return m_rows; }
    // A row whose photo stays in its place but whose data changed.
    void setRow(size_t index, PreviewPhoto row)
    {
        if (index < m_rows.size())
            m_rows[index] = std::move(row);
    }
    // A built row element of a photo; it goes when the repeater lets it go (dropView), or once it
    // is destroyed.
    void addView(const std::string& photo, zq::ui::Element* element);
    void dropView(const zq::ui::Element* element);
    size_t viewCount() const { return m_views.size(); }
    void setRepeater(zq::ui::RowsRepeater* repeater) { m_repeater = repeater; }

    // Keeps the row (painting its views), scrolls the list to it when asked, and previews.
    void selectRow(const std::string& id, bool bringIntoView);
    // Only notes the kept row, for the next paint to show.
    void keep(const std::string& id) { m_selected = id; }
    void hover(const std::string& id, bool entered);
    void preview();

    const std::string& selectedId() const { return m_selected; }
    const std::string& hoveredId() const { return m_hovered; }

private:
    PreviewPanes& m_panes;
    uint64_t m_pane;
    std::vector<PreviewPhoto> m_rows;
    std::vector<std::pair<std::string, QPointer<zq::ui::Element>>> m_views;
    QPointer<zq::ui::RowsRepeater> m_repeater;
    std::string m_selected, m_hovered;
};

} // namespace quorin
