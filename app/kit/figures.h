// Figures, the Photos table grid and its cells, thumbnails from rendition files, and the
// existence tests of a photo's file rows. Built on the UI thread; the file tests run there too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rows/query_rows.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

ui::StackPanel* figure(const QString& caption, const QString& value);
ui::Grid* twoColumnGrid();
ui::Border* figureChoice(const QString& caption, const QString& value, bool empty, bool chosen,
                         std::function<void()> onChoose);

// The gap between the Photos table's columns.
inline constexpr double PHOTO_TABLE_SPACING = 8;
// The nine columns of the Photos table. The thumbnail, size and rating are as wide as their
// content; the texts share the rest, each keeping room for its title and usual texts, so that
// every column stays on screen in a narrow window and a long text is cut with its whole text on
// hover. The UUID tail gives way first.
ui::Grid* photoTableGrid();
// The UUID column's text: the end of the id, where time-ordered ids differ (they share their
// first digits).
QString photoIdTail(const std::string& id);
// A one-line table cell in the given column.
ui::TextBlock* monoText(const QString& text, int column, bool mono, const QString& brushKey);
// The width a one-line text needs in a table cell: `mono` as monoText makes it, `title` semibold.
double oneLineWidth(const QString& text, const char* style, bool mono, bool title);

// width <= 0 leaves the width to the parent and decodes `decodeWidth` pixels wide (0: the file's
// own size). A file that is missing or does not decode shows the placeholder.
ui::Border* photoThumb(const std::string& path, double width, double height, ui::Stretch stretch,
                       const QString& placeholder, int decodeWidth = 0);
ui::Border* liveThumb(const std::string& path);

// Whether a path names something on disk; any file-system error reads as "not on disk".
bool pathExists(const std::string& path);
// A recorded file's local path exists. Held here: an original or a camera's preview on disk; a
// viewing copy or a thumbnail made from it never is.
bool fileOnDisk(const quorin::PhotoFileRow& row);
bool fileHeldHere(const quorin::PhotoFileRow& row);

} // namespace zq::kit
