// A drop-down button in the accent colours whose menu holds toggle items, plain items and
// separators (the session picker). The entries are kept as data so that a test can read and
// choose them as the menu would. UI thread only.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "ui/controls.h"

class QMenu;

namespace zq::kit {

struct MenuEntry {
    enum class Kind { Toggle, Item, Separator };
    Kind kind = Kind::Item;
    QString text;
    bool checked = false;
    std::function<void()> onClick;
};

class DropDownButton : public ui::Button {
public:
    DropDownButton(ui::Element* content, std::vector<MenuEntry> entries);
    const std::vector<MenuEntry>& entries() const { return m_entries; }
    // Runs the entry's Click as choosing it in the open menu does; separators do nothing.
    void choose(size_t index);
    // The menu as the last click opened it; null before.
    QMenu* menu() const { return m_menu; }

private:
    void openMenu();

    std::vector<MenuEntry> m_entries;
    QMenu* m_menu = nullptr;
};

} // namespace zq::kit
