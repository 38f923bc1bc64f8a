// The keys of a filter box that keeps typed terms as chips, the same on every page that has one:
// Enter keeps the typed text as a chip and empties the box, Escape empties the box, Backspace in
// an empty box drops the newest chip. UI thread only.
#pragma once

#include <functional>
#include <string>

namespace zq::ui {
class TextBox;
}

namespace zq::kit {

// What the page does for each key; the box itself is emptied here.
struct FilterBoxKeys {
    // Enter with text in the box: the text as typed (the box is empty by now).
    std::function<void(const std::string& typed)> keep;
    // Escape: the box was emptied. Setting a text is no edit, so the box's own change handler
    // does not hear of it.
    std::function<void()> emptied;
    // Backspace in an empty box: drops the newest chip; false when there is none.
    std::function<bool()> dropNewest;
};

// Carries out `key` for the filter box `box` (or, without a box, for the text `typed`); true when
// the key is taken. Enter and Escape are always taken; Backspace only when it dropped a chip.
bool filterBoxKey(ui::TextBox* box, const std::string& typed, int key, const FilterBoxKeys& keys);

} // namespace zq::kit
