// The main window's key decisions, as a table: with a photo open, in the Photos table and on the
// Live stage; keys typed into text boxes and keys with Ctrl or Alt are left alone, but for Ctrl+Q and Ctrl+W.
#include <gtest/gtest.h>

#include <limits>

#include "shell/window_keys.h"

namespace {

using quorin::KeyCommand;
using quorin::KeyContext;
using quorin::KeyDecision;
using quorin::KeyFocus;

// Mode 1 with a photo open; rows expect digits, X, Escape and all four arrows to act here.
KeyContext photoOpen()
{
    KeyContext c;
    c.mode = 1;
    c.photoOpen = true;
    return c;
}

// Mode 0 with the stage visible; liveHidden below clears stageVisible to show that no key acts
// without the stage.
KeyContext liveStage()
{
    KeyContext c;
    c.mode = 0;
    c.stageVisible = true;
    return c;
}

// hasSelection follows selected >= 0, so -1 means no selection; for example photosList(5, -1) with
// Up selects row 0.
KeyContext photosList(int count, int selected)
{
    KeyContext c;
    c.mode = 1;
    c.photosTable = true;
    c.photosCount = count;
    c.selectedIndex = selected;
    c.hasSelection = selected >= 0;
    return c;
}

// The same table fields as photosList under mode 2; rows expect the same list moves and Enter
// there.
KeyContext transfersList(int count, int selected)
{
    KeyContext c = photosList(count, selected);
    c.mode = 2;
    return c;
}

// Adds the grid flag and width; Down then moves by photosGridStep(width), for example 1000 gives 4
// so Down from row 1 selects row 5.
KeyContext photosGrid(int count, int selected, double width)
{
    KeyContext c = photosList(count, selected);
    c.photosGrid = true;
    c.photosGridWidth = width;
    return c;
}

// Each row passes a context, key, modifiers and focus to decideKey and compares the whole
// decision.
TEST(WindowKeys, Decisions)
{
    // expected is a command plus a number; an empty {} is a default KeyDecision, which rows use
    // for keys the window leaves alone.
    struct Row {
        const char* name;
        KeyContext context;
        int key;
        Qt::KeyboardModifiers modifiers;
        KeyFocus focus;
        KeyDecision expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Settings shown over an open photo: digits do nothing, yet Ctrl+W still closes the window.
    KeyContext settings = photoOpen();
    settings.settingsShown = true;
    KeyContext liveHidden = liveStage();
    liveHidden.stageVisible = false;
    // Only mode 2 is set, with no table, so arrows are not taken in this mode and only Ctrl+Q and
    // Ctrl+W do anything.
    KeyContext transfers;
    transfers.mode = 2;
    // The number means a rating, a step of -1 or 1, or a target row; for example list Down from
    // row 2 of 5 gives SelectRow 3, while Down from row 4 would reach 5, past the end, so the key
    // is Handled without moving.
    const Row rows[] = {
        {"photo: 0 clears the rating", photoOpen(), Qt::Key_0, none, KeyFocus::Other, {KeyCommand::Rate, 0}},
        {"photo: 5 rates five", photoOpen(), Qt::Key_5, none, KeyFocus::Other, {KeyCommand::Rate, 5}},
        {"photo: keypad 3 rates three",
         photoOpen(),
         Qt::Key_3,
         Qt::KeypadModifier,
         KeyFocus::Other,
         {KeyCommand::Rate, 3}},
        {"photo: 6 is no rating", photoOpen(), Qt::Key_6, none, KeyFocus::Other, {}},
        {"photo: X toggles the mark", photoOpen(), Qt::Key_X, none, KeyFocus::Other, {KeyCommand::ToggleCull, 0}},
        {"photo: shifted X still marks",
         photoOpen(),
         Qt::Key_X,
         Qt::ShiftModifier,
         KeyFocus::Other,
         {KeyCommand::ToggleCull, 0}},
        {"photo: Escape closes", photoOpen(), Qt::Key_Escape, none, KeyFocus::Other, {KeyCommand::ClosePhoto, 0}},
        {"photo: Up steps back", photoOpen(), Qt::Key_Up, none, KeyFocus::Other, {KeyCommand::StepPhoto, -1}},
        {"photo: Left steps back", photoOpen(), Qt::Key_Left, none, KeyFocus::Other, {KeyCommand::StepPhoto, -1}},
        {"photo: Down steps on", photoOpen(), Qt::Key_Down, none, KeyFocus::Other, {KeyCommand::StepPhoto, 1}},
        {"photo: Right steps on", photoOpen(), Qt::Key_Right, none, KeyFocus::Other, {KeyCommand::StepPhoto, 1}},
        {"photo: 3 typed in a text box rates nothing", photoOpen(), Qt::Key_3, none, KeyFocus::TextInput, {}},
        {"photo: Escape in a text box is the box's", photoOpen(), Qt::Key_Escape, none, KeyFocus::TextInput, {}},
        {"photo: Ctrl+3 passes through", photoOpen(), Qt::Key_3, Qt::ControlModifier, KeyFocus::Other, {}},
        {"photo: Alt+X passes through", photoOpen(), Qt::Key_X, Qt::AltModifier, KeyFocus::Other, {}},
        {"photo: a button's focus still rates", photoOpen(), Qt::Key_2, none, KeyFocus::Button, {KeyCommand::Rate, 2}},
        {"settings page covers everything", settings, Qt::Key_3, none, KeyFocus::Other, {}},
        {"a mode without keys", transfers, Qt::Key_3, none, KeyFocus::Other, {}},
        {"live: 4 rates the selected frame", liveStage(), Qt::Key_4, none, KeyFocus::Other, {KeyCommand::Rate, 4}},
        {"live: X marks the selected frame",
         liveStage(),
         Qt::Key_X,
         none,
         KeyFocus::Other,
         {KeyCommand::ToggleCull, 0}},
        {"live: Left steps the filmstrip",
         liveStage(),
         Qt::Key_Left,
         none,
         KeyFocus::Other,
         {KeyCommand::StepLiveFrame, -1}},
        {"live: Right steps the filmstrip",
         liveStage(),
         Qt::Key_Right,
         none,
         KeyFocus::Other,
         {KeyCommand::StepLiveFrame, 1}},
        {"live: Up is not handled", liveStage(), Qt::Key_Up, none, KeyFocus::Other, {}},
        {"live: Escape is not handled", liveStage(), Qt::Key_Escape, none, KeyFocus::Other, {}},
        {"live: no stage, no keys", liveHidden, Qt::Key_3, none, KeyFocus::Other, {}},
        {"live: Ctrl+Right passes through", liveStage(), Qt::Key_Right, Qt::ControlModifier, KeyFocus::Other, {}},
        {"photos: Enter opens the selection",
         photosList(5, 2),
         Qt::Key_Return,
         none,
         KeyFocus::Other,
         {KeyCommand::OpenSelected, 0}},
        {"photos: Enter on a button is the button's", photosList(5, 2), Qt::Key_Return, none, KeyFocus::Button, {}},
        {"photos: Enter with nothing selected", photosList(5, -1), Qt::Key_Enter, none, KeyFocus::Other, {}},
        {"photos: 3 does not rate in the table", photosList(5, 2), Qt::Key_3, none, KeyFocus::Other, {}},
        {"photos: list Down moves one",
         photosList(5, 2),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 3}},
        {"photos: list Up moves one", photosList(5, 2), Qt::Key_Up, none, KeyFocus::Other, {KeyCommand::SelectRow, 1}},
        {"photos: list Left does nothing", photosList(5, 2), Qt::Key_Left, none, KeyFocus::Other, {}},
        {"photos: no selection starts at row 0",
         photosList(5, -1),
         Qt::Key_Up,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 0}},
        {"photos: past the end is taken, not moved",
         photosList(5, 4),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::Handled, 0}},
        {"photos: before the start is taken, not moved",
         photosList(5, 0),
         Qt::Key_Up,
         none,
         KeyFocus::Other,
         {KeyCommand::Handled, 0}},
        {"photos: an empty table takes the arrow",
         photosList(0, -1),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::Handled, 0}},
        {"grid 1000 wide: Down moves a line of 4",
         photosGrid(20, 1, 1000),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 5}},
        {"grid 200 wide: Down moves 1",
         photosGrid(20, 1, 200),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 2}},
        {"grid: Left moves 1",
         photosGrid(20, 1, 1000),
         Qt::Key_Left,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 0}},
        {"grid: Up past the start is taken",
         photosGrid(20, 1, 1000),
         Qt::Key_Up,
         none,
         KeyFocus::Other,
         {KeyCommand::Handled, 0}},
        {"photos: arrows in the filter box are the box's",
         photosGrid(20, 1, 1000),
         Qt::Key_Down,
         none,
         KeyFocus::TextInput,
         {}},
        {"transfers: Down moves one in the list",
         transfersList(3, 0),
         Qt::Key_Down,
         none,
         KeyFocus::Other,
         {KeyCommand::SelectRow, 1}},
        {"transfers: Enter opens the selection",
         transfersList(3, 1),
         Qt::Key_Return,
         none,
         KeyFocus::Other,
         {KeyCommand::OpenSelected, 0}},
        {"transfers: Left does nothing in the list", transfersList(3, 1), Qt::Key_Left, none, KeyFocus::Other, {}},
        {"transfers: without its list the arrows are not taken", transfers, Qt::Key_Down, none, KeyFocus::Other, {}},
        {"Ctrl+Q closes from a mode without keys",
         transfers,
         Qt::Key_Q,
         Qt::ControlModifier,
         KeyFocus::Other,
         {KeyCommand::CloseWindow, 0}},
        {"Ctrl+W closes from the settings page",
         settings,
         Qt::Key_W,
         Qt::ControlModifier,
         KeyFocus::Other,
         {KeyCommand::CloseWindow, 0}},
        {"Ctrl+Q closes while a text box has the focus",
         photosList(5, 2),
         Qt::Key_Q,
         Qt::ControlModifier,
         KeyFocus::TextInput,
         {KeyCommand::CloseWindow, 0}},
        {"plain Q closes nothing", transfers, Qt::Key_Q, none, KeyFocus::Other, {}},
        {"Ctrl+Shift+W closes nothing",
         transfers,
         Qt::Key_W,
         Qt::ControlModifier | Qt::ShiftModifier,
         KeyFocus::Other,
         {}},
    };
    // The row name is streamed so a mismatch shows which case failed.
    for (const Row& row : rows)
        EXPECT_EQ(quorin::decideKey(row.context, row.key, row.modifiers, row.focus), row.expected) << row.name;
}

// Widths of 228, 424 and 1000 give 1, 2 and 4 per line.
TEST(WindowKeys, GridStep)
{
    EXPECT_EQ(quorin::photosGridStep(1000), 4);
    EXPECT_EQ(quorin::photosGridStep(228), 1);
    EXPECT_EQ(quorin::photosGridStep(424), 2);
    // Zero, negative and NaN widths all fall back to a step of 1.
    EXPECT_EQ(quorin::photosGridStep(0), 1);
    EXPECT_EQ(quorin::photosGridStep(-5), 1);
    EXPECT_EQ(quorin::photosGridStep(std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(quorin::photosGridStep(1e300), std::numeric_limits<int>::max()) << "a huge width must not overflow";
}

} // namespace
