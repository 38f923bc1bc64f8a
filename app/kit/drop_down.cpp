// The drop-down button and its menu (UI thread).
#include "kit/drop_down.h"

#include <QMenu>

#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace zq::kit {

DropDownButton::DropDownButton(ui::Element* content, std::vector<MenuEntry> entries)
    : ui::Button(nullptr), m_entries(std::move(entries))
{
    using namespace ui;
    // The content and a chevron; the chevron takes the accent's text colour like the content.
    auto* row = new Grid;
    row->setColumns({GridLength::star(), GridLength::automatic()});
    row->setColumnSpacing(8);
    if (content) {
        content->setGridPosition(0, 0);
        content->setVerticalAlignment(VAlign::Center);
        row->add(content);
    }
    auto* chevron = new TextBlock(QStringLiteral("▾"));
    chevron->setGridPosition(0, 1);
    chevron->setVerticalAlignment(VAlign::Center);
    row->add(chevron);
    setContent(row);
    setStyle(themeStyle("AccentButtonStyle"));
    for (TextBlock* text : row->findChildren<TextBlock*>())
        text->setForeground(themeBrush("TextOnAccentFillColorPrimaryBrush"));
    onClick([this] { openMenu(); });
}

void DropDownButton::choose(size_t index)
{
    if (index >= m_entries.size() || m_entries[index].kind == MenuEntry::Kind::Separator)
        return;
    // The handler may rebuild the page and delete this button: run a copy.
    const std::function<void()> handler = m_entries[index].onClick;
    if (handler)
        handler();
}

void DropDownButton::openMenu()
{
    if (!m_menu)
        m_menu = new QMenu(this);
    m_menu->clear();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const MenuEntry& entry = m_entries[i];
        if (entry.kind == MenuEntry::Kind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        // Outside text stays literal: "&" is no mnemonic here.
        QAction* action = m_menu->addAction(ui::literalButtonText(entry.text));
        action->setCheckable(entry.kind == MenuEntry::Kind::Toggle);
        action->setChecked(entry.checked);
        QObject::connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

} // namespace zq::kit
