// What the window does when a camera arrives, goes away or falls silent: the new-session prompt
// (a choice dialog), and the watch run after every batch of core events, which remembers the
// tethered camera, reads a newly tethered camera's card, and warns that a camera was unplugged or
// stopped answering. UI thread only; the dialogs are children of the window.
#pragma once

#include <functional>
#include <set>
#include <string>

#include <QPointer>

#include "pages/camera_rules.h"
#include "pages/dialogs.h"

class QWidget;

namespace zq {
class LibraryQueries;
}

namespace quorin {

class CoreHost;
class WindowSettings;

// The prompt's answers.
inline constexpr int PROMPT_CANCEL = 0;
inline constexpr int PROMPT_NO_SESSION = 1;
inline constexpr int PROMPT_START = 2;
inline constexpr int PROMPT_CONTINUE = 3;

// The camera the prompt asks about, and when it opened (microseconds since 1970): photos it takes
// before the answer go into the session current then, and the prompt says which.
struct PromptArrivals {
    std::string cameraId;
    int64_t openedAt = 0;
};
// What the prompt says of the photos taken while it is open; empty when there are none.
QString promptArrivalsText(uint64_t count, int64_t sessionNumber, const std::string& sessionName);

// Shows the new-session prompt for the camera over `window`, acts on the answer, and calls
// `closed` (with true when the photographer chose a session) once it is hidden. Null, with
// `closed` called at once with false, when no dialog can be shown. `recount` is set to what
// brings the prompt's word on new arrivals up to date; the caller runs it after library changes.
Dialog* showSessionPrompt(QWidget* window, const zq::LibraryQueries& queries, const std::string& cameraName,
                          std::function<void(bool sessionChosen)> closed, const PromptArrivals& arrivals = {},
                          std::function<void()>* recount = nullptr);

// The warning's title.
QString unplugWarningTitle(const std::string& cameraName, bool stoppedAnswering);

class CameraWatch {
public:
    CameraWatch(CoreHost& core, const zq::LibraryQueries& queries, WindowSettings& values, CameraRun& run,
                std::set<std::string>& importSourcesRead);

    // The window the warnings open over, once it is shown.
    void setWindow(QWidget* window) { m_window = window; }
    void checkTetheredCamera();
    void warnCameraUnplugged(const std::string& cameraName, bool stoppedAnswering);

    const std::string& tetheredId() const { return m_tetheredId; }
    Dialog* warning() const { return m_warning; }
    // Warnings shown since the watch was made.
    int warningsShown() const { return m_warningsShown; }

private:
    CoreHost& m_core;
    const zq::LibraryQueries& m_queries;
    WindowSettings& m_values;
    CameraRun& m_run;
    std::set<std::string>& m_importSourcesRead;
    QWidget* m_window = nullptr;
    std::string m_tetheredId, m_tetheredName;
    QPointer<Dialog> m_warning;
    int m_warningsShown = 0;
};

} // namespace quorin
