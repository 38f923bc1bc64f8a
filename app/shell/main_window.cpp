// The main window's core.
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "api/request_builders.h"
#include "base/platform.h"
#include "shell/command_line.h"
#include "shell/shell_paths.h"
#include "ui/controls.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace quorin {
namespace {

// The mode button at index i selects mode i, so this order is the mode numbering that
// OnModeSelected accepts, 0 to 5.
const char* const MODE_NAMES[6] = {"Live", "Photos", "Transfers", "Camera", "Import", "Account"};
constexpr auto CLOCK_INTERVAL = std::chrono::milliseconds(1000);
// With the clock ticking once a second, the Account page refreshes every 15 ticks, that is, every
// 15 seconds while it is shown.
constexpr int ACCOUNT_REFRESH_TICKS = 15;
// Added to the import throttle's wait so the timer fires after the wait has passed, not just
// before it.
constexpr auto IMPORT_TIMER_SLACK = std::chrono::milliseconds(20);
constexpr auto AUTO_ASK_DELAY = std::chrono::milliseconds(500);
// Each slot has one body panel, one band panel and one pane panel, built together in buildFrame.
constexpr int PAGE_SLOTS = 8;

std::chrono::steady_clock::time_point now()
{
    return zq::ui::clock().steadyNow();
}

} // namespace

KeyFocus keyFocusOf(const QWidget* focus)
{
    if (focus == nullptr)
        return KeyFocus::Other;
    // Widgets that take typed text count as TextInput, so decideKey can leave typing keys to them;
    // a null focus counts as Other.
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QComboBox*>(focus) ||
        qobject_cast<const QAbstractSpinBox*>(focus))
        return KeyFocus::TextInput;
    if (qobject_cast<const QAbstractButton*>(focus))
        return KeyFocus::Button;
    return KeyFocus::Other;
}

MainWindow::MainWindow(WindowStart start)
    : Settings(*start.settings), Values(*start.settings),
      Core(*start.settings, *start.credentials, std::move(start.places), std::move(start.seams))
{
    StartedAt = now();
    buildFrame();
    resize(1280, 820);
    setWindowTitle("Quorin");
    // Beside the executable, like queries.sql; a missing file leaves the platform's default icon.
    const QIcon icon(QString::fromStdString((executableFolder() / "quorin.png").string()));
    if (!icon.isNull())
        setWindowIcon(icon);

    // The dispatcher exists before the core starts: the sink reads it from the event thread.
    m_dispatcher = new zq::ui::Dispatcher(this);
    m_change = std::make_unique<ChangeSignal>(m_dispatcher, [this] { OnLibraryChanged(); });

    // A virtual camera asked for on the command line decides both the core's start and the start
    // page below.
    const bool virtualCamera = wantsVirtualCamera(start.arguments);
    ChangeSignal* change = m_change.get();
    // The sink captures the ChangeSignal pointer rather than the window and runs on the event
    // thread; the library page is then updated through the dispatcher, by OnLibraryChanged.
    Core.start([change] { change->notify(); }, virtualCamera);
    ComputerName = Core.nodeName();

    // Beside the executable as /proc/self/exe names it: never the current folder or argv[0].
    QueriesPath = executableFolder() / "queries.sql";
    // The window's queries open only after the core has started, on the database path that start
    // chose.
    Queries.open(zq::pathToUtf8(Core.databasePath()), QueriesPath);

    Theme = Values.theme();
    ApplyTheme(Theme);
    PhotosView = Values.photosGrid();
    LiveCapturesKept = Values.liveCapturesKept();
    LiveReachHours = Values.liveReachHours();
    FullSizePatience = Values.fullSizePatience();
    PreviewHistogram = Values.previewHistogram();
    // Started with a virtual camera, the photographer came to shoot: Live, paired or not.
    const quorin::StartMode begin =
        virtualCamera ? quorin::StartMode{MODE_LIVE, false} : startMode(Values.mode(), Core.signedIn());
    StartMode = begin.mode;
    AccountStartForced = begin.accountForced;
    ImportView = Values.importGrid();

    // The window always shows Live first; a stored start mode other than Live is applied by
    // OnRootLoaded once the window is shown.
    ShowMode(MODE_LIVE);
    PhotoAlwaysDisplay = Values.photoAlwaysDisplay();

    AutoAskTimer = new zq::ui::Timer(this);
    AutoAskTimer->setInterval(AUTO_ASK_DELAY);
    AutoAskTimer->setRepeating(false);
    AutoAskTimer->onTick([this] { AutoAskDisplay(); });

    m_clockTimer = new zq::ui::Timer(this);
    m_clockTimer->setInterval(CLOCK_INTERVAL);
    m_clockTimer->setRepeating(true);
    m_clockTimer->onTick([this] { onClockTick(); });
    m_clockTimer->start();

    // Photos named on the command line wait here until OnLibraryChanged finds a tethered camera to
    // send them to.
    PendingInjects = photoArguments(start.arguments);
}

MainWindow::~MainWindow()
{
    // The window's read connection goes first: the core, closing last, then folds its write-ahead
    // log back into the library (a read-only connection closing last cannot).
    Queries.close();
    // The core's event thread reaches the host and the change signal: stop it before either goes.
    Core.stop();
    // The change signal and the dispatcher go only after the core has stopped, so the event thread
    // can no longer notify through them.
    m_change->close();
    m_dispatcher->shutdown();
    if (m_clockTimer)
        m_clockTimer->stop();
    if (m_changeTimer)
        m_changeTimer->stop();
    if (m_refreshTimer)
        m_refreshTimer->stop();
    if (AutoAskTimer)
        AutoAskTimer->stop();
    if (DisplayTimer)
        DisplayTimer->stop();
    Queries.close();
}

void MainWindow::buildFrame()
{
    using namespace zq::ui;
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    // The pane toggle; its state lives in PaneOpen, and TogglePane applies it.
    m_paneButton = new QPushButton("☰", this);
    m_paneButton->setFocusPolicy(Qt::NoFocus);
    connect(m_paneButton, &QPushButton::clicked, this, [this] {
        PaneOpen = !PaneOpen;
        TogglePane();
    });
    bar->addWidget(m_paneButton);
    for (int i = 0; i < 6; ++i) {
        m_modeButtons[i] = new QPushButton(MODE_NAMES[i], this);
        m_modeButtons[i]->setCheckable(true);
        // Buttons take no focus, so clicking them leaves the keyboard with the window and keys
        // keep reaching keyPressEvent.
        m_modeButtons[i]->setFocusPolicy(Qt::NoFocus);
        connect(m_modeButtons[i], &QPushButton::clicked, this, [this, i] { OnModeSelected(i); });
        bar->addWidget(m_modeButtons[i]);
    }
    bar->addStretch(1);
    m_settingsButton = new QPushButton("Settings", this);
    m_settingsButton->setFocusPolicy(Qt::NoFocus);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] { ShowSettings(); });
    bar->addWidget(m_settingsButton);
    root->addLayout(bar);

    // The header: the page's title, the status dot and text, and the page's own controls.
    auto* header = new QHBoxLayout();
    m_headerTitle = new QLabel(this);
    m_headerTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_headerTitle->font();
    // The page title is 1.4 times the default size, in demi-bold.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_headerTitle->setFont(titleFont);
    header->addWidget(m_headerTitle);
    StatusDot = new Border(this);
    StatusDot->setWidth(10);
    StatusDot->setHeight(10);
    // A 10 by 10 square with a corner radius of 5 is a round dot; it stays collapsed until a
    // status shows it.
    StatusDot->setCornerRadius(CornerRadius(5));
    StatusDot->setCollapsed(true);
    header->addWidget(StatusDot, 0, Qt::AlignVCenter);
    StatusText = new TextBlock(QString(), this);
    StatusText->setTrimming(TextTrimming::CharacterEllipsis);
    header->addWidget(StatusText, 1, Qt::AlignVCenter);
    HeaderActions = new StackPanel(Orientation::Horizontal, this);
    HeaderActions->setSpacing(8);
    header->addWidget(HeaderActions, 0, Qt::AlignVCenter);
    root->addLayout(header);

    auto* body = new QHBoxLayout();
    auto* centre = new QVBoxLayout();
    BandHost = new StackPanel(Orientation::Vertical, this);
    BandHost->setCollapsed(true);
    centre->addWidget(BandHost);
    PageScroller = new ScrollViewer(this);
    auto* bodyHost = new StackPanel(Orientation::Vertical);
    PageScroller->setContent(bodyHost);
    centre->addWidget(PageScroller, 1);

    StagePanel = new QWidget(this);
    // The stage, the message panel and the page scroller share the centre column; ShowPanel
    // decides which one shows.
    buildStage(StagePanel);
    centre->addWidget(StagePanel, 1);

    MessagePanel = new QWidget(this);
    auto* page = new QVBoxLayout(MessagePanel);
    m_pageGlyph = new QLabel(MessagePanel);
    m_pageHeading = new QLabel(MessagePanel);
    m_pageText = new QLabel(MessagePanel);
    // Text from anywhere is shown as plain text, never as markup.
    for (QLabel* label : {m_pageGlyph, m_pageHeading, m_pageText})
        label->setTextFormat(Qt::PlainText);
    m_pageText->setWordWrap(true);
    m_pageText->setAlignment(Qt::AlignHCenter);
    // The message text wraps and stays within 560 px, so long texts read as a centred column.
    m_pageText->setMaximumWidth(560);
    page->addStretch(1);
    page->addWidget(m_pageGlyph, 0, Qt::AlignHCenter);
    page->addWidget(m_pageHeading, 0, Qt::AlignHCenter);
    page->addWidget(m_pageText, 0, Qt::AlignHCenter);
    page->addStretch(1);
    centre->addWidget(MessagePanel, 1);

    ActionBar = new StackPanel(Orientation::Horizontal, this);
    ActionBar->setSpacing(8);
    centre->addWidget(ActionBar);
    body->addLayout(centre, 1);

    m_pane = new QWidget(this);
    // The pane's fixed width is the same 264 that TogglePane gives back when the pane opens.
    m_pane->setFixedWidth(264);
    auto* paneLayout = new QVBoxLayout(m_pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* paneScroller = new ScrollViewer(m_pane);
    auto* paneHost = new StackPanel(Orientation::Vertical);
    paneHost->setSpacing(12);
    paneScroller->setContent(paneHost);
    paneLayout->addWidget(paneScroller);
    body->addWidget(m_pane);
    root->addLayout(body, 1);

    for (int slot = 0; slot < PAGE_SLOTS; ++slot) {
        auto* bodyPanel = new StackPanel(Orientation::Vertical);
        bodyPanel->setSpacing(12);
        bodyHost->add(bodyPanel);
        BodyPanels.push_back(bodyPanel);
        auto* bandPanel = new StackPanel(Orientation::Vertical);
        bandPanel->setSpacing(8);
        BandHost->add(bandPanel);
        BandPanels.push_back(bandPanel);
        auto* panePanel = new StackPanel(Orientation::Vertical);
        panePanel->setSpacing(12);
        paneHost->add(panePanel);
        PanePanels.push_back(panePanel);
    }
    // Until a page is shown, the message panel is the one that shows.
    ShowPanel(PanelKind::Message);
    setFocusPolicy(Qt::StrongFocus);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every show calls OnRootLoaded, but only the first call does anything.
    OnRootLoaded(StartMode);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window stops the core; the destructor releases the rest.
    Queries.close();
    // The window's read connection closes before the core, in the same order as in the destructor.
    Core.stop();
    QWidget::closeEvent(event);
}

void MainWindow::OnRootLoaded(int startMode)
{
    // RootLoaded is set only after the start mode is selected, so that selection is not written
    // back as the stored mode. The first Refresh is posted to the dispatcher rather than run
    // inside the show event.
    if (RootLoaded)
        return;
    if (startMode != MODE_LIVE)
        OnModeSelected(startMode);
    RootLoaded = true;
    m_dispatcher->post([this] { Refresh(); });
}

void MainWindow::OnModeSelected(int mode)
{
    if (mode < 0 || mode > 5)
        return;
    if (mode == MODE_LIVE) {
        // Entering Live drops the full-size requests asked for longer ago than FullSizePatience
        // seconds. Example: with a patience of 30, a photo asked for 40 s ago may be asked for
        // again.
        const auto patience = std::chrono::seconds(FullSizePatience);
        const auto cutoff = now();
        std::erase_if(DisplayAsked, [&](const auto& entry) { return cutoff - entry.second >= patience; });
    }
    if (RootLoaded) {
        // Account after a forced start is the window's choice, not the user's: it is not stored.
        if (!(AccountStartForced && mode == MODE_ACCOUNT))
            Values.writeNumber(setting::MODE, static_cast<uint32_t>(mode));
        AccountStartForced = false;
    }
    // The page being left keeps its scroll offset only when no photo is open, because an open
    // photo's scroll is not the page's. The target page's offset is restored after its layout is
    // updated.
    if (OpenPhotoId.empty() && Mode >= 0 && Mode < 6)
        ScrollOffsets[static_cast<size_t>(Mode)] = PageScroller->verticalOffset();
    OpenPhotoId.clear();
    OpenPhotoList.clear();
    PhotoHeaderKey.clear();
    PhotoPaneKey.clear();
    ShowMode(mode);
    PageScroller->updateLayout();
    PageScroller->scrollToVerticalOffset(ScrollOffsets[static_cast<size_t>(mode)]);
}

void MainWindow::TogglePane()
{
    m_paneButton->setVisible(true);
    m_pane->setVisible(PaneOpen);
    // A closed pane gets width 0 as well as being hidden.
    m_pane->setFixedWidth(PaneOpen ? 264 : 0);
}

void MainWindow::ApplyTheme(int theme)
{
    // Themes outside 0 to 2 are clamped; for example, a stored 5 gives theme 2.
    Theme = std::clamp(theme, 0, 2);
    zq::ui::setThemeChoice(Theme);
    // The frame's own Qt widgets follow the theme through the window's palette.
    QPalette palette = QApplication::palette();
    const QColor base = zq::ui::themeBrush("SolidBackgroundFillColorBaseBrush")->effectiveColor();
    const QColor text = zq::ui::themeBrush("TextFillColorPrimaryBrush")->effectiveColor();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, base);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    setPalette(palette);
    setAutoFillBackground(true);
    // Built elements carry the old brushes: the next paint builds them again.
    LivePaneBuilt = PhotosPageBuilt = TransferPageBuilt = AccountPageBuilt = CameraPageBuilt = false;
    LiveRows.clear();
    LiveFrameElements.clear();
    StageBadgeKey.clear();
    PhotoHeaderKey.clear();
    PhotoPaneKey.clear();
}

void MainWindow::Refresh()
{
    if (SettingsShown)
        return;
    if (Mode == MODE_IMPORT && OpenPhotoId.empty()) {
        // On the Import grid, repaints are throttled by the cost of the last paint. While a wait
        // is due, one single-shot timer is armed and later calls return at once. When it fires, it
        // repaints Import only if the window is still on Import with no photo or settings open.
        const auto wait = throttleWait(now(), LastImportPaintAt, LastImportPaintCost, IMPORT_THROTTLE_FLOOR);
        if (wait) {
            if (RefreshArmed)
                return;
            RefreshArmed = true;
            if (!m_refreshTimer) {
                m_refreshTimer = new zq::ui::Timer(this);
                m_refreshTimer->setRepeating(false);
                m_refreshTimer->onTick([this] {
                    if (RefreshArmed && Mode == MODE_IMPORT && !SettingsShown && OpenPhotoId.empty())
                        ShowMode(MODE_IMPORT);
                    RefreshArmed = false;
                });
            }
            m_refreshTimer->setInterval(*wait + IMPORT_TIMER_SLACK);
            m_refreshTimer->start();
            return;
        }
    }
    ShowMode(Mode);
}

void MainWindow::OnLibraryChanged()
{
    const auto started = now();
    // A change that comes too soon restarts the one change timer with the new wait, so pending
    // changes fold into one later run; the tick calls back here, and the throttle is checked
    // again.
    if (auto wait = throttleWait(started, LastChangeAt, LastChangeCost, CHANGE_THROTTLE_FLOOR)) {
        if (!m_changeTimer) {
            m_changeTimer = new zq::ui::Timer(this);
            m_changeTimer->setRepeating(false);
            m_changeTimer->onTick([this] { OnLibraryChanged(); });
        }
        m_changeTimer->stop();
        m_changeTimer->setInterval(*wait);
        m_changeTimer->start();
        return;
    }
    LastChangeAt = started;
    m_change->clearPending();
    ++ChangeRuns;
    if (!PendingInjects.empty()) {
        // The queued photos are sent only once a camera is tethered, all to that camera's device;
        // without one they stay for the next change.
        if (std::optional<TetheredCamera> camera = Core.currentCamera()) {
            for (const std::string& path : PendingInjects)
                zq::sendInjectPhoto(camera->device, QString::fromStdString(path).toStdU16String());
            PendingInjects.clear();
        }
    }
    Refresh();
    // How long this run took, including the refresh; the next throttleWait uses it.
    LastChangeCost = now() - LastChangeAt;
}

void MainWindow::onClockTick()
{
    // The live status is repainted every second unless settings cover the page.
    if (!SettingsShown)
        PaintLiveStatus();
    // AccountTicks counts only while Account is shown, so the first refresh comes 15 ticks after
    // entering it.
    if (Mode == MODE_ACCOUNT && ++AccountTicks % ACCOUNT_REFRESH_TICKS == 0)
        Refresh();
    ++ClockTicks;
    // While a camera command is pending, the Camera page refreshes every second so its state
    // updates without a new event.
    if (Mode == MODE_CAMERA && CameraCommandPending)
        Refresh();
}

void MainWindow::OpenPhoto(const std::string& id, std::vector<std::string> list)
{
    if (id.empty())
        return;
    OpenPhotoId = id;
    OpenPhotoList = std::move(list);
    // The clamp keeps the index within the six saved offsets for any Mode.
    ScrollOffsets[static_cast<size_t>(std::clamp(Mode, 0, 5))] = PageScroller->verticalOffset();
    HighlightMode(SLOT_PHOTO);
    showNotBuilt("Photo");
}

void MainWindow::ClosePhoto()
{
    if (OpenPhotoId.empty())
        return;
    OpenPhotoId.clear();
    OpenPhotoList.clear();
    PhotoHeaderKey.clear();
    PhotoPaneKey.clear();
    ShowMode(Mode);
    PageScroller->updateLayout();
    PageScroller->scrollToVerticalOffset(ScrollOffsets[static_cast<size_t>(std::clamp(Mode, 0, 5))]);
}

void MainWindow::StepPhoto(int step)
{
    auto it = std::find(OpenPhotoList.begin(), OpenPhotoList.end(), OpenPhotoId);
    if (it == OpenPhotoList.end())
        return;
    // Stepping past either end leaves the photo unchanged. Example: in a list of three at index 2,
    // a step of +1 gives 3, which is out of range, so nothing changes. An open id that is not in
    // the list also does nothing.
    const auto index = (it - OpenPhotoList.begin()) + step;
    if (index >= 0 && index < static_cast<long>(OpenPhotoList.size()))
        OpenPhotoId = OpenPhotoList[static_cast<size_t>(index)];
}

void MainWindow::ShowSettings()
{
    SettingsShown = true;
    HighlightMode(SLOT_SETTINGS);
    showNotBuilt("Settings");
}

void MainWindow::CloseSettings()
{
    if (!SettingsShown)
        return;
    SettingsShown = false;
    ShowMode(Mode);
}

KeyContext MainWindow::keyContext() const
{
    KeyContext c;
    c.settingsShown = SettingsShown;
    c.mode = Mode;
    c.photoOpen = !OpenPhotoId.empty();
    c.stageVisible = StageVisible;
    c.photosTable = PhotosTable;
    c.photosGrid = PhotosView;
    c.photosGridWidth = PhotosGridWidth;
    c.photosCount = static_cast<int>(std::min<size_t>(PhotosRows.size(), std::numeric_limits<int>::max()));
    c.hasSelection = !PhotosSelectedId.empty();
    // The index is that of the last row matching the selection; rows with an empty id never match.
    // With no match, selectedIndex keeps its default.
    for (size_t i = 0; i < PhotosRows.size() && i < static_cast<size_t>(std::numeric_limits<int>::max()); ++i) {
        if (!PhotosRows[i].id.empty() && PhotosRows[i].id == PhotosSelectedId)
            c.selectedIndex = static_cast<int>(i);
    }
    return c;
}

bool MainWindow::KeyDown(int key, Qt::KeyboardModifiers modifiers, KeyFocus focus)
{
    const KeyDecision decision = decideKey(keyContext(), key, modifiers, focus);
    // Rating and culling act on the open photo when there is one, otherwise on the Live selection;
    // with neither, the key is still taken.
    const std::string& target = OpenPhotoId.empty() ? LiveSelectedId : OpenPhotoId;
    switch (decision.command) {
    case KeyCommand::NotHandled:
        return false;
    case KeyCommand::Handled:
        return true;
    case KeyCommand::Rate:
        if (!target.empty())
            zq::sendSetRating(target, static_cast<uint8_t>(decision.value));
        return true;
    case KeyCommand::ToggleCull:
        // Culling toggles against the stage's current cull state, StageCulled.
        if (!target.empty())
            zq::sendSetCull(target, !StageCulled);
        return true;
    case KeyCommand::ClosePhoto:
        ClosePhoto();
        return true;
    case KeyCommand::StepPhoto:
        StepPhoto(decision.value);
        return true;
    case KeyCommand::OpenSelected: {
        // The opened photo gets the page's ids in row order as its list for stepping; an empty
        // selection makes OpenPhoto do nothing.
        std::vector<std::string> ids;
        for (const LibraryPageRow& row : PhotosRows)
            ids.push_back(row.id);
        OpenPhoto(PhotosSelectedId, std::move(ids));
        return true;
    }
    case KeyCommand::SelectRow:
        // A row index outside the page's rows is taken as handled but changes nothing.
        if (decision.value >= 0 && static_cast<size_t>(decision.value) < PhotosRows.size())
            PhotosSelectedId = PhotosRows[static_cast<size_t>(decision.value)].id;
        return true;
    case KeyCommand::StepLiveFrame:
        StepLiveFrame(decision.value);
        return true;
    }
    return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Keys that KeyDown does not handle go on to QWidget's default handling.
    if (KeyDown(event->key(), event->modifiers(), keyFocusOf(QApplication::focusWidget())))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

} // namespace quorin
