// The frame every listed photo sits in, the hooks a page hands the kit for pointing, keeping and
// opening photos, and the photo row and tile of the Photos page. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rows/query_rows.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace zq::ui {
class AgeTexts;
}

namespace zq::kit {

// What a page does with a photo's gestures; every hook gets the photo's UUID text (UTF-8).
// hover, keep and isKept must be set whenever a frame is built; open, filterBy, rate and
// toggleCull may be empty. The verdict hooks get what the row painted: the page's verdict rule
// decides what to send.
struct PhotoHooks {
    std::function<void(const std::string& value)> filterBy;
    std::function<void(const std::string& photo, bool entered)> hover;
    std::function<void(const std::string& photo)> keep;
    std::function<bool(const std::string& photo)> isKept;
    std::function<void(const std::string& photo)> open;
    std::function<void(const std::string& photo, int paintedRating, int chosen)> rate;
    std::function<void(const std::string& photo, bool paintedMark)> toggleCull;
};

// A photo frame's Qt property: whether the photo is marked for culling.
inline constexpr const char* kMarkedProperty = "photoMarked";
// Paints a photo frame as selected (the selection fill and an accent outline) or not.
void paintPhotoSelected(ui::Border* frame, bool selected);

// The frame; the caller sets its Child to `panel` afterwards.
ui::Border* photoOutline(const std::string& photo, bool marked, ui::Panel* panel, const PhotoHooks& hooks);
// Makes the text a link that opens the photo; nothing when hooks.open is empty.
void leadsToPhoto(ui::TextBlock* text, const std::string& photo, const PhotoHooks& hooks);

// A photo of the library list as a table row and as a tile. The row's ages are kept in `ages`,
// when given, to follow the clock.
ui::Border* photoRow(const quorin::LibraryPageRow& row, const std::vector<std::string>& filterValues,
                     const PhotoHooks& hooks, ui::AgeTexts* ages = nullptr);
ui::Border* photoCard(const quorin::LibraryPageRow& row, const PhotoHooks& hooks);

} // namespace zq::kit
