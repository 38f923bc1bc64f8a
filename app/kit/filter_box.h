// A filter box that keeps typed terms as chips, the same on every page that has one: the box, the
// text typed so far and its keys. Enter keeps the typed text as a chip and empties the box, Escape
// empties the box, Backspace in an empty box drops the newest chip. UI thread only.
#pragma once

#include <functional>
#include <string>

#include <QPointer>

namespace zq::ui {
class Dispatcher;
class TextBox;
} // namespace zq::ui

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

// The page's filter box: it outlives the boxes it makes (a page makes a new one each time it
// builds its pane) and keeps what was typed, which the page filters by at once.
class FilterBox {
public:
    struct Hooks {
        // Enter with text: the page keeps it as a chip and repaints (typed() is empty by now).
        std::function<void(const std::string& typed)> keep;
        // Backspace in an empty box: false when there is no chip to drop.
        std::function<bool()> dropNewest;
        // Paints the page again after edits.
        std::function<void()> repaint;
    };

    FilterBox(ui::Dispatcher& dispatcher, Hooks hooks);
    FilterBox(const FilterBox&) = delete;
    FilterBox& operator=(const FilterBox&) = delete;

    // A new box showing the text typed so far; the caller places it.
    ui::TextBox* makeBox();
    ui::TextBox* box() const { return m_box; }
    const std::string& typed() const { return m_typed; }

    // An edit: typed() follows at once, the repaint runs after the edits pending, so many
    // keystrokes in a row cost one.
    void edited(const std::string& text);
    // The box's keys; true when the key is taken.
    bool key(int key);

private:
    ui::Dispatcher& m_dispatcher;
    Hooks m_hooks;
    QPointer<ui::TextBox> m_box;
    std::string m_typed;
    bool m_repaintPosted = false;
};

} // namespace zq::kit
