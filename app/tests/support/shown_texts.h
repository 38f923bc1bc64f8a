// The texts a widget tree shows, each with the colour it is drawn in, and the ones a reader cannot
// make out against what is painted under them: for the contrast tests of the dialogs and the
// pages. Test (UI) thread only.
#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QRect>
#include <QString>

class QWidget;

namespace guitest {

struct ShownText {
    QWidget* widget;
    QString text;
    // As the widget paints it, perhaps translucent; invalid where a style sheet decides it, and
    // only the picture tells.
    QColor colour;
    QRect at; // the part of the widget on screen, in the root's coordinates
};

// Every enabled text on screen under `root`: text blocks, the labels of check boxes, radio buttons
// and push buttons, labels, text boxes (their hint, and what would be typed) and combo boxes.
std::vector<ShownText> shownTexts(QWidget* root);

// A line for each of those texts that reads below 4.5:1 (the WCAG contrast ratio) against the
// colour most painted under it, as `root` paints now; a sign without letters or digits (a star, a
// chevron, a cross) is a graphic and needs 3:1.
std::vector<std::string> unreadableTexts(QWidget* root);

} // namespace guitest
