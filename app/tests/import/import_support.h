// Shared pieces of the Import page tests: the buttons under a widget by their text, and a mount
// table with no card in it. Test (UI) thread only.
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "kit/card_volumes_data.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace importtest {

// The text of a button: its text blocks joined.
inline QString buttonText(zq::ui::Button* button)
{
    QString text;
    for (auto* block : guitest::descendants<zq::ui::TextBlock>(button))
        text += block->text();
    return text;
}

inline std::vector<QString> buttonTexts(QWidget* root)
{
    std::vector<QString> texts;
    for (auto* button : guitest::descendants<zq::ui::Button>(root))
        texts.push_back(buttonText(button));
    return texts;
}

// The button with this text, after `skip` others with it; null when there is none.
inline zq::ui::Button* buttonWithText(QWidget* root, const QString& wanted, int skip = 0)
{
    for (auto* button : guitest::descendants<zq::ui::Button>(root))
        if (buttonText(button) == wanted && skip-- == 0)
            return button;
    return nullptr;
}

inline zq::kit::CardSystem noCards()
{
    zq::kit::CardSystem system;
    system.mountInfo = [] { return std::string(); };
    system.removable = [](uint32_t, uint32_t) { return false; };
    system.hasDcim = [](const std::string&) { return false; };
    system.label = [](const zq::kit::Mount&) { return std::string(); };
    return system;
}

} // namespace importtest
