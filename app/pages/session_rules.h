// The capture-session rules every paint runs: the start choice applied once per run, and each
// tethered camera considered once (the new-session prompt posted for it when chosen). UI thread
// only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "rows/query_rows.h"

class QWidget;

namespace zq {
class LibraryQueries;
}
namespace zq::ui {
class Dispatcher;
}

namespace quorin {

class CoreHost;
class WindowSettings;

// The tethered camera's "camera" row; none without a tethered camera or a row.
std::optional<CameraRow> tetheredCameraRow(const CoreHost& core, const zq::LibraryQueries& queries);

class SessionRules {
public:
    SessionRules(WindowSettings& values, CoreHost& core, const zq::LibraryQueries& queries,
                 zq::ui::Dispatcher& dispatcher);

    // The window the prompt opens over; the page shown stays whatever the answer.
    void attachWindow(QWidget* window);
    // Runs on each paint of a page; cameras are considered only once the window has shown.
    void apply(bool rootLoaded);
    // The tethered camera's row; none without one.
    std::optional<CameraRow> currentCameraRow() const;
    // `cameraId` (the tethered camera's) lets the prompt say where photos taken meanwhile went.
    void askNewSession(const std::string& cameraName, const std::string& cameraId = {});

    // While the prompt is open, cameras wait for a later paint.
    bool promptOpen() const { return m_promptOpen; }
    void setPromptOpen(bool open) { m_promptOpen = open; }
    const std::set<std::string>& askedIds() const { return m_askedIds; }

private:
    WindowSettings& m_values;
    CoreHost& m_core;
    const zq::LibraryQueries& m_queries;
    zq::ui::Dispatcher& m_dispatcher;
    bool m_startApplied = false;
    bool m_promptOpen = false;
    std::set<std::string> m_askedIds;
    QWidget* m_window = nullptr;
    // While the prompt is open: brings its word on photos taken meanwhile up to date.
    std::function<void()> m_promptRecount;
};

} // namespace quorin
