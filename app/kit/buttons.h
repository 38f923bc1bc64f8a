// Row buttons (a disclosure row, a titled action) and the flat button that adds no chrome of its
// own. Built and used on the UI thread only.
#pragma once

#include <functional>

#include "ui/controls.h"

namespace zq::kit {

// The chevron points down when open; the caller keeps the state and rebuilds the row.
ui::Button* disclosureRow(const QString& title, bool open, const QString& detail, std::function<void()> onClick);
ui::Button* manageAction(const QString& title, const QString& detail, bool destructive, std::function<void()> onClick);
ui::Button* flatButton(ui::Element* content);

// The chevron texts: the desktop's fonts have no Segoe symbols, so plain triangles stand in.
inline const QString kChevronOpen = QStringLiteral("▾");
inline const QString kChevronClosed = QStringLiteral("▸");

} // namespace zq::kit
