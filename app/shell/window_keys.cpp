// The main window's key decisions.
#include "shell/window_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorin {
namespace {

// 0-5 on the main keys or the keypad (Qt reports both as the digit keys); -1 otherwise.
int ratingOf(int key)
{
    return key >= Qt::Key_0 && key <= Qt::Key_5 ? key - Qt::Key_0 : -1;
}

} // namespace

int photosGridStep(double gridWidth)
{
    // The negated test also sends NaN widths to a step of 1.
    if (!(gridWidth > PHOTO_GRID_MARGIN))
        return 1;
    // A width of 1000 gives floor(968 / 196) = 4 tiles. A width of 200 gives 0, which max raises
    // to 1.
    const double tiles = std::floor((gridWidth - PHOTO_GRID_MARGIN) / PHOTO_TILE_WIDTH);
    // Huge or infinite widths are clamped here, because casting them to int would be undefined.
    if (tiles >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return std::max(1, static_cast<int>(tiles));
}

KeyDecision decideKey(const KeyContext& c, int key, Qt::KeyboardModifiers modifiers, KeyFocus focus)
{
    // The keys a Linux desktop closes a window with, whatever the page or the focus.
    const Qt::KeyboardModifiers chord = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // This is tested before any page or focus check, so Ctrl+Q closes even from a text box.
    // Ctrl+Shift+Q is a different chord and falls through.
    if (chord == Qt::ControlModifier && (key == Qt::Key_Q || key == Qt::Key_W))
        return {KeyCommand::CloseWindow, 0};

    const bool live = c.mode == MODE_LIVE && !c.photoOpen && c.stageVisible;
    // The Transfers list steps and opens as the Photos table does.
    const bool photos = (c.mode == MODE_PHOTOS || c.mode == MODE_TRANSFERS) && !c.photoOpen && c.photosTable;
    // With Settings shown, or with nothing active to act on, the key is NotHandled.
    if (c.settingsShown || !(c.photoOpen || live || photos))
        return {};
    if (focus == KeyFocus::TextInput)
        return {};
    // Ctrl or Alt combinations go unhandled; Shift alone passes through.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
        return {};

    const int rating = ratingOf(key);
    // An open photo takes precedence over the Photos and Live handling below.
    if (c.photoOpen) {
        if (rating >= 0)
            return {KeyCommand::Rate, rating};
        switch (key) {
        case Qt::Key_X:
            return {KeyCommand::ToggleCull, 0};
        case Qt::Key_Escape:
            return {KeyCommand::ClosePhoto, 0};
        case Qt::Key_Left:
        case Qt::Key_Up:
            return {KeyCommand::StepPhoto, -1};
        case Qt::Key_Right:
        case Qt::Key_Down:
            return {KeyCommand::StepPhoto, +1};
        default:
            return {};
        }
    }

    if (photos) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter on a focused button is left to the button.
            if (c.hasSelection && focus != KeyFocus::Button)
                return {KeyCommand::OpenSelected, 0};
            return {};
        }
        int step = 0;
        // The table moves one row for Up and Down. The grid moves a whole row of tiles and uses
        // Left and Right for single steps.
        const int gridStep = c.photosGrid ? photosGridStep(c.photosGridWidth) : 1;
        switch (key) {
        case Qt::Key_Up:
            step = -gridStep;
            break;
        case Qt::Key_Down:
            step = gridStep;
            break;
        case Qt::Key_Left:
            if (!c.photosGrid)
                return {};
            step = -1;
            break;
        case Qt::Key_Right:
            if (!c.photosGrid)
                return {};
            step = 1;
            break;
        default:
            return {};
        }
        // With no selection, any arrow selects row 0. With a step of 4 and row 2 selected, Up
        // gives -2, so the key is only Handled. long keeps index plus step from overflowing.
        const long target = c.selectedIndex < 0 ? 0 : static_cast<long>(c.selectedIndex) + step;
        if (target >= 0 && target < c.photosCount)
            return {KeyCommand::SelectRow, static_cast<int>(target)};
        return {KeyCommand::Handled, 0};
    }

    // Live stage.
    if (key == Qt::Key_Left)
        return {KeyCommand::StepLiveFrame, -1};
    if (key == Qt::Key_Right)
        return {KeyCommand::StepLiveFrame, +1};
    // On the Live stage, Left and Right step frames, digits rate the frame and X toggles its cull.
    if (rating >= 0)
        return {KeyCommand::Rate, rating};
    if (key == Qt::Key_X)
        return {KeyCommand::ToggleCull, 0};
    return {};
}

} // namespace quorin
