// The one window: the state every page shares, the start of the core and the library queries,
// the repaint on core changes (collapsed and throttled by its own cost), the clock timer,
// navigation between modes, the side pane, the theme and the keys. Pages whose own work comes
// later are reached through their entry functions and show a plain "not built yet" page.
// Everything here runs on the UI thread, except the core's sink, which only notifies m_change.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "db/library_queries.h"
#include "rows/query_rows.h"
#include "shell/change_signal.h"
#include "shell/core_host.h"
#include "shell/window_keys.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace zq::ui {
class Border;
class Button;
class Image;
class ScrollViewer;
class StackPanel;
class TextBlock;
class Timer;
} // namespace zq::ui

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
    // Which of the three page areas shows: the page scroller, the stage or the message panel.
    enum class PanelKind { Page, Stage, Message };
    void ShowPanel(PanelKind panel);
    void SetPage(const QString& glyph, const QString& heading, const QString& text);
    void PaintLiveStatus();
    // The tethered camera's row; none without one.
    std::optional<CameraRow> CurrentCameraRow();
    void AskNewSession(const std::string& cameraName);
    void AutoAskDisplay();
    void AskDisplay(const std::string& id);
    // True when the stage shows the viewing copy.
    bool PaintStage(const LiveFrameRow& row);
    void LiveDisplayStatus(const LiveFrameRow& row);
    void BuildLiveStrip(const std::vector<LiveFrameRow>& rows);
    void PickLiveFrame(const std::string& id);
    void StepLiveFrame(int step);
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
    QString PageHeading;    // the header's title
    QString MessageHeading; // the message panel's heading
    // Per page slot (0-5 the modes, 6 settings, 7 the photo page): the body inside the page
    // scroller, the band above it, and the side pane's content.
    std::vector<zq::ui::StackPanel*> BodyPanels, BandPanels, PanePanels;
    zq::ui::ScrollViewer* PageScroller = nullptr;
    QWidget* StagePanel = nullptr;
    QWidget* MessagePanel = nullptr;
    PanelKind ShownPanel = PanelKind::Message;
    zq::ui::StackPanel* BandHost = nullptr;
    zq::ui::Border* StatusDot = nullptr;
    zq::ui::TextBlock* StatusText = nullptr;
    zq::ui::StackPanel* HeaderActions = nullptr;
    zq::ui::StackPanel* ActionBar = nullptr;

    // Open photo and stage.
    std::string OpenPhotoId;
    std::vector<std::string> OpenPhotoList;
    std::string PhotoHeaderKey, PhotoPaneKey;
    bool PhotoAlwaysDisplay = false;
    std::string AutoAskPhotoId;
    std::map<std::string, std::chrono::steady_clock::time_point> DisplayAsked;
    std::string LiveSelectedId;
    bool StageVisible = false;
    bool StageCulled = false;

    // The Live page and the stage.
    std::vector<LiveFrameRow> LiveRows;
    std::vector<std::pair<std::string, QPointer<zq::ui::Border>>> LiveFrameElements;
    bool LiveFollowsNewest = true;
    int NewCaptures = 0;
    std::string LiveNewestId;
    int64_t LastCaptureAt = 0;
    QPointer<zq::ui::StackPanel> LivePreviewPanel;
    QPointer<zq::ui::TextBlock> LiveStatusText;
    QPointer<zq::ui::Button> LiveShowLatest;
    std::string LiveAskedId;
    // Why the last Live paint could not read the library; empty when it could.
    std::string LiveQueryError;
    // Frames built by BuildLiveStrip since the window was made (a repaint that builds none is cheap).
    int LiveFramesBuilt = 0;
    std::string StageImagePath, StageBadgeKey;
    bool StageShowsDisplay = true;
    std::string StageCaption;
    int64_t StageTakenAt = 0;
    zq::ui::Image* StageImage = nullptr;
    zq::ui::TextBlock* StageCaptionText = nullptr;
    zq::ui::TextBlock* StageTimeLine = nullptr;
    zq::ui::StackPanel* StageBadgePanel = nullptr;
    zq::ui::Border* LiveDisplayLine = nullptr;
    zq::ui::TextBlock* LiveDisplayText = nullptr;
    QWidget* Filmstrip = nullptr;
    QScrollArea* FilmstripScroller = nullptr;
    zq::ui::StackPanel* FilmstripPanel = nullptr;

    // Capture sessions: the start choice applied once per run, cameras already considered.
    bool SessionAtStartApplied = false;
    std::set<std::string> SessionAskedIds;
    bool SessionPromptOpen = false;
    int LiveCapturesKept = LIVE_CAPTURES_KEPT_BOUNDS.defaultValue;
    int LiveReachHours = LIVE_REACH_HOURS_BOUNDS.defaultValue;
    int FullSizePatience = FULL_SIZE_PATIENCE_BOUNDS.defaultValue;

    // Per-page view state and keep flags.
    bool PhotosView = false;
    std::vector<LibraryPageRow> PhotosRows;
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
    std::chrono::steady_clock::time_point StartedAt{};
    zq::ui::Timer* AutoAskTimer = nullptr;
    zq::ui::Timer* DisplayTimer = nullptr;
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
    QPointer<zq::ui::StackPanel> PhotosPreviewPanel, TransferPreviewPanel;
    // Built row elements by photo id; entries go when the repeater lets an element go.
    std::vector<std::pair<std::string, QPointer<zq::ui::Element>>> PhotosRowViews, TransferRowViews;
    QPointer<zq::ui::RowsRepeater> PhotosRepeater;
    std::string PhotosHoveredId;
    std::vector<TransferPageRow> TransferRows;
    std::string TransferSelectedId, TransferHoveredId;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    void buildStage(QWidget* host);
    void onClockTick();
    void showNotBuilt(const QString& heading);
    void setTitle(const QString& title);
    void applyPanel();
    int stageDecodeWidth() const;
    void applySessionRules();
    void showLive();
    void paintLiveHeader();
    zq::ui::Border* buildLiveFrame(const LiveFrameRow& row);
    void scrollStripToNewest();
    void fitFilmstrip();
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
    QLabel* m_headerTitle = nullptr;
    QWidget* m_pane = nullptr;
    bool m_painting = false;
};

// The keyboard focus as the key handling sees it.
KeyFocus keyFocusOf(const QWidget* focus);

} // namespace quorin
