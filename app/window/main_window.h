// The one window: the frame, the mode and the page shown, the core host and the library
// connection, the repaint on core changes (collapsed and throttled by its own cost), the clock,
// the theme and the keys, routed to the page shown. Everything here runs on the UI thread,
// except the core's sink, which only notifies m_change.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "pages/camera_rules.h"
#include "pages/display_asks.h"
#include "pages/page.h"
#include "pages/preview_pane.h"
#include "pages/session_card.h"
#include "pages/session_prompt.h"
#include "pages/session_rules.h"
#include "pages/verdicts.h"
#include "shell/change_signal.h"
#include "shell/core_host.h"
#include "shell/update_model.h"
#include "shell/updater.h"
#include "shell/window_keys.h"
#include "shell/window_settings.h"

namespace zq::ui {
class Dispatcher;
class Timer;
} // namespace zq::ui

namespace quorin {

class CameraPage;
class LivePage;
class PageFrame;
class PhotoPage;

// What the window is made with: the command line and where its settings, credential and
// library live.
struct WindowStart {
    std::vector<std::string> arguments;
    SettingsStore* settings = nullptr;
    CredentialStore* credentials = nullptr;
    CoreHostPlaces places = CoreHostPlaces::system();
    CoreHostSeams seams = CoreHostSeams::system();
    // Where the Updates card's Check, Download and Restart go instead of the window's updater;
    // Cancel the window does itself.
    std::function<void(UpdateAction)> updateActions;
    // What an installed copy's updater does; none: the program's own (quit closes the window).
    std::optional<UpdaterSeams> updaterSeams;
};

// Where the window stands, for what watches it.
struct WindowState {
    // Always one of the modes; the settings and photo pages are shown over it.
    int mode = MODE_LIVE;
    bool settingsShown = false;
    bool paneOpen = true;
    bool rootLoaded = false;
    // The start chose Account because the computer is not paired; the mode setting keeps the
    // photographer's own choice.
    bool accountStartForced = false;
    int startMode = MODE_LIVE;
    int theme = 0;
    std::array<double, MODE_COUNT> scrollOffsets{};
    // Paints of the current mode and runs of onLibraryChanged.
    int modePaints = 0;
    int changeRuns = 0;
};

class MainWindow : public QWidget {
public:
    explicit MainWindow(WindowStart start);
    ~MainWindow() override;

    void refresh();
    void onLibraryChanged();
    void onRootLoaded(int startMode);
    void onModeSelected(int mode);
    void showMode(int mode);
    void togglePane();
    void applyTheme(int theme);
    void openPhoto(const std::string& id, std::vector<std::string> list);
    void closePhoto();
    void showSettings();
    void closeSettings();
    // Carries out a key; true when the window took it.
    bool keyDown(int key, Qt::KeyboardModifiers modifiers, KeyFocus focus);

    const WindowState& state() const { return m_state; }
    // The page of a mode or slot (MODE_LIVE .. SLOT_PHOTO); a page handed in takes the slot's
    // place (Live and the photo page stay the window's own).
    Page& page(int slot) const { return *m_pages.at(static_cast<size_t>(slot)); }
    void setPage(int slot, std::unique_ptr<Page> page);
    LivePage& live() const;
    // The Camera page while it is the window's own; null when a test handed in another.
    CameraPage* camera() const;
    CameraWatch& cameraWatch() { return m_cameraWatch; }
    SessionCardState& sessionCard() { return m_sessionCard; }
    PhotoPage& photo() const;
    PageFrame& frame() const { return *m_frame; }
    PageContext& context() const { return *m_context; }
    CoreHost& core() { return m_core; }
    zq::LibraryQueries& queries() { return m_queries; }
    const std::filesystem::path& queriesPath() const { return m_queriesPath; }
    SessionRules& sessions() { return m_sessions; }
    // Photos named on the command line, waiting for a tethered camera.
    const std::vector<std::string>& pendingInjects() const { return m_pendingInjects; }
    // What the window refused or the camera would not take, newest last, as the notice shows it.
    const std::vector<QString>& refusals() const { return m_refusals; }
    // The updater's state as the Updates card shows it; a change is followed by showing the
    // settings page again when it is open.
    UpdateModel& update() { return m_update; }
    UpdateCard updateCardNow();
    // Paints the Settings button's badge, and the settings page when it is open, after the
    // updater's state changed.
    void paintUpdate();
    void updateAction(UpdateAction action);
    // The running download's progress and its checks, painted in place on the Updates card.
    void paintDownloadProgress(uint64_t received, uint64_t total);
    void paintVerifying();
    // Null unless this copy was installed and no test took the card's actions.
    Updater* updater() const { return m_updater.get(); }

protected:
    // The window's keys reach keyDown whatever element holds the focus, except a text input.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Paints the mode into a reset frame; `changed` when the library changed under it.
    void paint(int mode, bool changed);
    void onClockTick();
    // Sends the command-line photos to the tethered camera, and says which it refused.
    void sendPendingInjects();
    void noteInjectOutcomes();
    void refuse(const QString& text);
    Page& shownPage() const;
    KeyContext keyContext() const;

    // A throttle's last run: when it started and what it cost.
    struct Throttle {
        std::chrono::steady_clock::time_point at{};
        std::chrono::steady_clock::duration cost{};
    };

    zq::ThreadOwner m_owner;
    WindowState m_state;
    WindowSettings m_values;
    UpdateModel m_update;
    UpdateCardFacts m_updateFacts;
    std::function<void(UpdateAction)> m_updateActions;
    CoreHost m_core;
    zq::LibraryQueries m_queries;
    std::filesystem::path m_queriesPath;
    std::vector<std::string> m_pendingInjects;
    // Sent injections whose answer has not been read: request id, path, and the core's start that
    // gave the id (a restarted core numbers its requests afresh).
    struct SentInject {
        uint64_t id = 0;
        std::string path;
        uint64_t generation = 0;
    };
    std::vector<SentInject> m_injectsSent;
    std::vector<QString> m_refusals;
    zq::ui::Dispatcher* m_dispatcher = nullptr;
    std::unique_ptr<ChangeSignal> m_change;
    zq::ui::Timer* m_clockTimer = nullptr;
    zq::ui::Timer* m_changeTimer = nullptr;
    zq::ui::Timer* m_refreshTimer = nullptr;
    Throttle m_changeThrottle, m_importThrottle;
    bool m_refreshArmed = false;
    PageFrame* m_frame = nullptr;
    DisplayAsks m_asks;
    PreviewPanes m_previews;
    SessionRules m_sessions;
    // Camera state of the run, shared by the Camera page and the camera watch; the import sources
    // read in this run; the session card's own state.
    CameraRun m_cameraRun;
    std::set<std::string> m_importSourcesRead;
    SessionCardState m_sessionCard;
    CameraWatch m_cameraWatch;
    Verdicts m_verdicts;
    std::unique_ptr<PageContext> m_context;
    std::array<std::unique_ptr<Page>, PAGE_SLOTS> m_pages;
    // Last: its threads end before the rest goes.
    std::unique_ptr<Updater> m_updater;
};

// The keyboard focus as the key handling sees it.
KeyFocus keyFocusOf(const QWidget* focus);

} // namespace quorin
