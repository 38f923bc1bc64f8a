// The preview pane of Live, Photos and Transfers: the shown photo's record, how the two list pages
// make it from their query rows, and the histogram lookup that tells "none yet" from "could not
// read". UI thread only; the panes' state lives in MainWindow's "Preview pane" members.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "db/library_queries.h"
#include "rows/query_rows.h"
#include "kit/details.h"
#include "kit/histogram_data.h"

namespace quorin {

inline constexpr uint64_t PANE_LIVE = 0;
inline constexpr uint64_t PANE_PHOTOS = 1;
inline constexpr uint64_t PANE_TRANSFERS = 2;

// What a pane shows: the kit's facts plus the photo's id (its histogram is looked up by it).
struct PreviewPhoto : zq::kit::PreviewPhoto {
    std::string id;
};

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

} // namespace quorin
