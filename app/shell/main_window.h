// The one window: the state every page shares, the start of the core and the library queries,
// the repaint on core changes (collapsed and throttled by its own cost), the clock timer,
// navigation between modes, the side pane, the theme and the keys. Pages whose own work comes
// later are reached through their entry functions and show a plain "not built yet" page.
// Everything here runs on the UI thread, except the core's sink, which only notifies m_change.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "db/library_queries.h"
#include "shell/change_signal.h"
#include "shell/core_host.h"
#include "shell/window_keys.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

class QLabel;
class QPushButton;

namespace zq::ui {
class Element;
class RowsRepeater;
class StackPanel;
} // namespace zq::ui

namespace quorin {

struct PreviewPhoto;

inline constexpr int MODE_LIVE = 0;
inline constexpr int MODE_PHOTOS = 1;
inline constexpr int MODE_TRANSFERS = 2;
inline constexpr int MODE_CAMERA = 3;
inline constexpr int MODE_IMPORT = 4;
inline constexpr int MODE_ACCOUNT = 5;
inline constexpr int SLOT_SETTINGS = 6;
inline constexpr int SLOT_PHOTO = 7;

// What the window is made with: the command line and where its settings, credential and
// library live.
struct WindowStart {
    std::vector<std::string> arguments;
    SettingsStore* settings = nullptr;
    CredentialStore* credentials = nullptr;
    CoreHostPlaces places = CoreHostPlaces::system();
    CoreHostSeams seams = CoreHostSeams::system();
};

class MainWindow : public QWidget {
public:
    explicit MainWindow(WindowStart start);
    ~MainWindow() override;

    void Refresh();
    void OnLibraryChanged();
    void OnRootLoaded(int startMode);
    void OnModeSelected(int mode);
    void HighlightMode(int slot);
    void ShowMode(int mode);
    void SetPage(const QString& glyph, const QString& heading, const QString& text);
    void TogglePane();
    void ApplyTheme(int theme);
    void OpenPhoto(const std::string& id, std::vector<std::string> list);
    void ClosePhoto();
    void StepPhoto(int step);
    void ShowSettings();
    void CloseSettings();
    // Carries out a key; true when the window took it.
    bool KeyDown(int key, Qt::KeyboardModifiers modifiers, KeyFocus focus);

    // Navigation and page slots.
    int Mode = MODE_LIVE;
    bool SettingsShown = false;
    bool PaneOpen = true;
    bool RootLoaded = false;
    bool AccountStartForced = false;
    int StartMode = MODE_LIVE;
    std::array<double, 6> ScrollOffsets{};
    int ShownSlot = -1;
    QString PageHeading;

    // Open photo and stage.
    std::string OpenPhotoId;
    std::vector<std::string> OpenPhotoList;
    std::string PhotoHeaderKey, PhotoPaneKey;
    bool PhotoAlwaysDisplay = false;
    std::string LiveSelectedId;
    bool StageVisible = false;
    bool StageCulled = false;
    int LiveCapturesKept = LIVE_CAPTURES_KEPT_BOUNDS.defaultValue;
    int LiveReachHours = LIVE_REACH_HOURS_BOUNDS.defaultValue;
    int FullSizePatience = FULL_SIZE_PATIENCE_BOUNDS.defaultValue;

    // Per-page view state and keep flags.
    bool PhotosView = false;
    zq::QueryRows PhotosRows;
    bool PhotosTable = false;
    std::string PhotosSelectedId;
    double PhotosGridWidth = 0;
    bool PreviewHistogram = true;
    bool ImportView = true;
    bool CameraCommandPending = false;
    bool LivePaneBuilt = false, PhotosPageBuilt = false, TransferPageBuilt = false, CameraPageBuilt = false,
         ImportPageBuilt = false, AccountPageBuilt = false;
    int Theme = 0;

    // Timers and clocks.
    int ClockTicks = 0;
    int AccountTicks = 0;
    std::chrono::steady_clock::time_point LastChangeAt{};
    std::chrono::steady_clock::duration LastChangeCost{};
    std::chrono::steady_clock::time_point LastImportPaintAt{};
    std::chrono::steady_clock::duration LastImportPaintCost{};
    bool RefreshArmed = false;
    int UpdateState = 1; // not installed by an installer: no update checks
    // Paints of the current mode and runs of OnLibraryChanged, for what watches the window.
    int ModePaints = 0;
    int ChangeRuns = 0;

    // Core, library and start-up data.
    SettingsStore& Settings;
    WindowSettings Values;
    CoreHost Core;
    zq::LibraryQueries Queries;
    std::filesystem::path QueriesPath;
    std::string ComputerName;
    std::vector<std::string> PendingInjects;

    // Preview pane
    // Pane 0 Live, 1 Photos, 2 Transfers; any other number is taken as 2. Null shows no photo.
    void FillPreview(uint64_t pane, const PreviewPhoto* photo);
    void SelectPhotoRow(const std::string& id, bool bringIntoView);
    void PreviewPhotos();
    void SelectTransferRow(const std::string& id);
    void PreviewTransfers();
    // The "Histogram" row's click on any pane: flips, stores and repaints.
    void TogglePreviewHistogram();
    // The paint's refill test for pane 1 or 2: the switch moved since the pane was filled, or its
    // awaited histogram now exists.
    bool PreviewNeedsRefill(uint64_t pane) const;
    std::array<bool, 3> PreviewHistogramShown{};
    std::array<std::string, 3> PreviewHistogramAwaited;
    QPointer<zq::ui::StackPanel> LivePreviewPanel, PhotosPreviewPanel, TransferPreviewPanel;
    // Built row elements by photo id; entries go when the repeater lets an element go.
    std::vector<std::pair<std::string, QPointer<zq::ui::Element>>> PhotosRowViews, TransferRowViews;
    QPointer<zq::ui::RowsRepeater> PhotosRepeater;
    std::string PhotosHoveredId;
    zq::QueryRows TransferRows;
    std::string TransferSelectedId, TransferHoveredId;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildFrame();
    void onClockTick();
    void showNotBuilt(const QString& heading);
    KeyContext keyContext() const;

    zq::ui::Dispatcher* m_dispatcher = nullptr;
    std::unique_ptr<ChangeSignal> m_change;
    zq::ui::Timer* m_clockTimer = nullptr;
    zq::ui::Timer* m_changeTimer = nullptr;
    zq::ui::Timer* m_refreshTimer = nullptr;
    std::array<QPushButton*, 6> m_modeButtons{};
    QPushButton* m_settingsButton = nullptr;
    QPushButton* m_paneButton = nullptr;
    QLabel* m_pageGlyph = nullptr;
    QLabel* m_pageHeading = nullptr;
    QLabel* m_pageText = nullptr;
    QWidget* m_pane = nullptr;
};

// The keyboard focus as the key handling sees it.
KeyFocus keyFocusOf(const QWidget* focus);

} // namespace quorin
