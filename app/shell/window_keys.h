// What a key press does in the main window: ratings, culling, closing and stepping with a photo
// open; selection in the Photos table and the Transfers list; frames and verdicts on the Live stage. A pure decision over
// the window's state, so that the window only carries it out. UI thread.
#pragma once

#include <QtCore/qnamespace.h>

#include "shell/window_modes.h"

namespace quorin {

// What holds the keyboard focus when the key arrives.
enum class KeyFocus {
    Other,
    Button,
    TextInput, // text boxes, combo boxes, spin boxes, the tag editor: their keys are their own
};

struct KeyContext {
    bool settingsShown = false;
    int mode = MODE_LIVE;
    bool photoOpen = false;
    bool stageVisible = false; // the Live stage is the page shown
    bool photosTable = false;  // the Photos page, or the Transfers list, shows its rows
    bool photosGrid = false;
    double photosGridWidth = 0;
    int photosCount = 0;
    int selectedIndex = -1;    // the last Photos row whose id is the selected one; -1 for none
    bool hasSelection = false; // a Photos row is selected (Enter opens it)
};

enum class KeyCommand {
    NotHandled,
    Handled, // taken, nothing to do (an arrow past the ends)
    Rate,    // value: the rating 0-5
    ToggleCull,
    ClosePhoto,
    StepPhoto, // value: -1 or +1
    OpenSelected,
    SelectRow,     // value: the row index
    StepLiveFrame, // value: -1 or +1
    CloseWindow,   // Ctrl+Q and Ctrl+W, on every page
};

struct KeyDecision {
    KeyCommand command = KeyCommand::NotHandled;
    int value = 0;

    bool operator==(const KeyDecision&) const = default;
};

// Tiles of the Photos grid are this wide; the grid keeps this much for its margins.
inline constexpr double PHOTO_TILE_WIDTH = 196;
inline constexpr double PHOTO_GRID_MARGIN = 32;

int photosGridStep(double gridWidth);

KeyDecision decideKey(const KeyContext& context, int key, Qt::KeyboardModifiers modifiers, KeyFocus focus);

} // namespace quorin
