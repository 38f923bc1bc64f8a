// The one interface every page of the window implements, and what the window hands its pages:
// the frame, the library connection, the core host, the settings and the pieces several pages
// share. Pages are made, shown and driven on the UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/window_keys.h"
#include "shell/window_modes.h"

namespace zq {
class LibraryQueries;
class ThreadOwner;
} // namespace zq
namespace zq::ui {
class Dispatcher;
}

namespace quorin {

class CoreHost;
class DisplayAsks;
class PageFrame;
class PreviewPanes;
class Stage;
class Verdicts;
class WindowSettings;

// A page's slot: each mode's (MODE_LIVE .. MODE_ACCOUNT), then the two pages shown over a mode.
inline constexpr int SLOT_SETTINGS = MODE_COUNT;
inline constexpr int SLOT_PHOTO = MODE_COUNT + 1;
inline constexpr int PAGE_SLOTS = MODE_COUNT + 2;

// What a page keeps of its last paint when it is painted again; the frame clears the rest.
struct FrameKeep {
    bool pane = false, body = false, band = false;
    bool headerActions = false, actionBar = false;
    bool operator==(const FrameKeep&) const = default;
};
// The rule for the six modes: a page keeps its side pane, body and band once built (Live and
// Camera rebuild their body each paint); Camera always keeps its band, and Camera and Import
// their header actions and action bar.
FrameKeep frameKeep(int mode, bool built);

// What the window gives its pages. The references outlive every page; the callbacks call back
// into the window on the UI thread.
struct PageContext {
    // The UI thread: pages check it at their entry points.
    zq::ThreadOwner& uiThread;
    PageFrame& frame;
    zq::LibraryQueries& queries;
    CoreHost& core;
    WindowSettings& values;
    zq::ui::Dispatcher& dispatcher;
    Stage& stage;
    DisplayAsks& asks;
    PreviewPanes& previews;
    Verdicts& verdicts;
    // The mode shown, and whether the settings page covers it.
    std::function<int()> mode;
    std::function<bool()> settingsShown;
    // Paints a mode again now; a library refresh (throttled as the window throttles it).
    std::function<void(int mode)> showMode;
    std::function<void()> refresh;
    std::function<void(const std::string& id, std::vector<std::string> list)> openPhoto;
    // Closes the photo page back to the mode it was opened over, as Escape does.
    std::function<void()> closePhoto;
};

class Page {
public:
    virtual ~Page() = default;

    // Paints the page into the frame the window has just reset.
    virtual void show() = 0;
    // The library changed while the page is shown; the frame is reset as for show.
    virtual void refresh() { show(); }
    // The photographer chose this page (before its paint), or another one (before that one's).
    virtual void enter() {}
    virtual void leave() {}
    // The page's part of what the keys decide on, and the page's own key commands; true when
    // the page took the command.
    virtual void describeKeys(KeyContext&) const {}
    virtual bool keyDown(const KeyDecision&) { return false; }
    // The clock's tick, once a second, while the page is shown.
    virtual void tick() {}
    // What the page keeps of its last paint.
    virtual FrameKeep keeps() const = 0;
    // The theme changed: built elements carry the old brushes and are built again.
    virtual void themeChanged() {}
    // The photo page opened over this page closes with photo `id` open: the page gets it back
    // before its paint (to select it, while it is still listed), and once its scroll offset is
    // back, to bring the selection into view.
    virtual void photoClosing(const std::string& /*id*/) {}
    virtual void photoClosed() {}
};

} // namespace quorin
