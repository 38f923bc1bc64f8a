// Fact rows (a label and a value) and the preview pane's content: thumbnail, histogram section
// and six facts of the shown photo. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit/histogram_data.h"
#include "ui/panels.h"

namespace zq::kit {

// What a preview pane shows of a photo.
struct PreviewPhoto {
    std::string thumbnailPath;
    QString fileName;
    QString cameraLabel;
    QString cameraText; // the second camera text
    QString originalName;
    int64_t capturedAt = 0; // microseconds since 1970; <= 0 none
    int64_t width = 0, height = 0;
    int64_t sessionNumber = 0; // < 1 none
    QString sessionName;
};

// The state of a pane's histogram section, kept by the pane's owner.
struct HistogramPane {
    bool open = false;
    std::optional<PhotoHistogram> histogram;
    std::function<void()> onToggle;
};

// A camera's model and its second text (the serial) as one line. A serial of zeros is what a body
// reports when it keeps its own to itself: it is left out rather than shown as " · 0".
QString cameraLine(const QString& model, const QString& serial);

// One fact row; an empty value shows "—".
ui::Grid* metadataBlock(const QString& label, const QString& value, bool mono);
// Replaces the pane's children; the thumbnail is decoded `thumbnailWidth` pixels wide (0: the
// file's own size).
void previewDetails(ui::Panel* pane, const std::optional<PreviewPhoto>& photo, bool showThumbnail,
                    const HistogramPane& histogram, int thumbnailWidth = 0);

} // namespace zq::kit
