// The frame every listed photo sits in, the hooks a page hands the kit for pointing, keeping and
// opening photos, and the photo row and tile of the Photos page. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

// What a page does with a photo's gestures; every hook gets the photo's UUID text (UTF-8).
// hover, keep and isKept must be set whenever a frame is built; open and filterBy may be empty.
struct PhotoHooks {
    std::function<void(const std::string& value)> filterBy;
    std::function<void(const std::string& photo, bool entered)> hover;
    std::function<void(const std::string& photo)> keep;
    std::function<bool(const std::string& photo)> isKept;
    std::function<void(const std::string& photo)> open;
};

// The frame; the caller sets its Child to `panel` afterwards.
ui::Border* photoOutline(const std::string& photo, bool marked, ui::Panel* panel, const PhotoHooks& hooks);
// Makes the text a link that opens the photo; nothing when hooks.open is empty.
void leadsToPhoto(ui::TextBlock* text, const std::string& photo, const PhotoHooks& hooks);

// Library rows (column texts): 0 UUID, 1 original name, 2 captured at, 3 width, 4 height,
// 8 camera, 9 thumbnail path, 10 rating, 13 mark, 14 stored original, 15 tags, 19 imported at.
// A short row reads its missing columns as empty.
ui::Border* photoRow(const std::vector<std::string>& row, const std::vector<std::string>& filterValues,
                     const PhotoHooks& hooks);
ui::Border* photoCard(const std::vector<std::string>& row, const PhotoHooks& hooks);

} // namespace zq::kit
