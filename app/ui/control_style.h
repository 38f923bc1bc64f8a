// The colours the Qt controls are drawn with, and the parts of them the palette does not reach:
// check box and radio button indicators and text box frames, drawn with the theme's outline and
// accent so that they read in both themes, and the windows of their own (tooltips, menus), which
// the main window's palette does not reach. UI thread only.
#pragma once

#include <QColor>
#include <QPalette>

#include "ui/brush.h"

namespace zq::ui {

// Under the current theme, each opaque as shown over the window's background.
struct ControlColors {
    QColor background;  // the window and text boxes
    QColor text;        // the controls' own text
    QColor placeholder; // a text box's hint
    QColor outline;     // unchecked indicators and text box frames
    QColor accent;      // checked indicators, a focused frame
    QColor onAccent;    // the tick and dot on the accent
};
ControlColors controlColors();

// A selected row or tile: the accent tint as it shows on the window, opaque, so that every text
// colour still reads on it; an accent outline marks the selection.
Brush selectionFill();

// The window's palette for the current theme, from the application's.
QPalette themePalette(QPalette from);

// Puts the control style on the application, and has every window of its own take the theme's
// palette each time it is shown; later calls do nothing.
void installControlStyle();

} // namespace zq::ui
