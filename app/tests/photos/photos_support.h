// Pieces the Photos tests share: the button under a widget whose texts begin with a label.
// Test (UI) thread only.
#pragma once

#include <QString>

#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace photostest {

// The last button under `root` whose texts, joined, begin with `label`; nullptr without one.
inline zq::ui::Button* buttonStartingWith(QWidget* root, const QString& label)
{
    zq::ui::Button* found = nullptr;
    for (zq::ui::Button* button : guitest::descendants<zq::ui::Button>(root)) {
        QString text;
        for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(button))
            text += t->text();
        if (text.startsWith(label))
            found = button;
    }
    return found;
}

} // namespace photostest
