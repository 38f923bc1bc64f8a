// The main window's core.
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "api/request_builders.h"
#include "base/platform.h"
#include "shell/command_line.h"
#include "shell/shell_paths.h"
#include "ui/theme.h"

namespace quorin {
namespace {

const char* const MODE_NAMES[6] = {"Live", "Photos", "Transfers", "Camera", "Import", "Account"};
constexpr auto CLOCK_INTERVAL = std::chrono::milliseconds(1000);
constexpr int ACCOUNT_REFRESH_TICKS = 15;
constexpr auto IMPORT_TIMER_SLACK = std::chrono::milliseconds(20);

std::chrono::steady_clock::time_point now()
{
    return zq::ui::clock().steadyNow();
}

} // namespace

KeyFocus keyFocusOf(const QWidget* focus)
{
    if (focus == nullptr)
        return KeyFocus::Other;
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
    buildFrame();
    resize(1280, 820);
    setWindowTitle("Quorin");

    // The dispatcher exists before the core starts: the sink reads it from the event thread.
    m_dispatcher = new zq::ui::Dispatcher(this);
    m_change = std::make_unique<ChangeSignal>(m_dispatcher, [this] { OnLibraryChanged(); });

    const bool virtualCamera = wantsVirtualCamera(start.arguments);
    ChangeSignal* change = m_change.get();
    Core.start([change] { change->notify(); }, virtualCamera);
    ComputerName = Core.nodeName();

    // Beside the executable as /proc/self/exe names it: never the current folder or argv[0].
    QueriesPath = executableFolder() / "queries.sql";
    Queries.open(zq::pathToUtf8(Core.databasePath()), QueriesPath);

    Theme = Values.theme();
    ApplyTheme(Theme);
    PhotosView = Values.photosGrid();
    LiveCapturesKept = Values.liveCapturesKept();
    LiveReachHours = Values.liveReachHours();
    FullSizePatience = Values.fullSizePatience();
    PreviewHistogram = Values.previewHistogram();
    const quorin::StartMode begin = startMode(Values.mode(), Core.signedIn());
    StartMode = begin.mode;
    AccountStartForced = begin.accountForced;
    ImportView = Values.importGrid();

    ShowMode(MODE_LIVE);
    PhotoAlwaysDisplay = Values.photoAlwaysDisplay();

    m_clockTimer = new zq::ui::Timer(this);
    m_clockTimer->setInterval(CLOCK_INTERVAL);
    m_clockTimer->setRepeating(true);
    m_clockTimer->onTick([this] { onClockTick(); });
    m_clockTimer->start();

    PendingInjects = photoArguments(start.arguments);
}

MainWindow::~MainWindow()
{
    // The core's event thread reaches the host and the change signal: stop it before either goes.
    Core.stop();
    m_change->close();
    m_dispatcher->shutdown();
    if (m_clockTimer)
        m_clockTimer->stop();
    if (m_changeTimer)
        m_changeTimer->stop();
    if (m_refreshTimer)
        m_refreshTimer->stop();
    Queries.close();
}

void MainWindow::buildFrame()
{
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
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

    auto* body = new QHBoxLayout();
    auto* page = new QVBoxLayout();
    m_pageGlyph = new QLabel(this);
    m_pageHeading = new QLabel(this);
    m_pageText = new QLabel(this);
    // Text from anywhere is shown as plain text, never as markup.
    for (QLabel* label : {m_pageGlyph, m_pageHeading, m_pageText})
        label->setTextFormat(Qt::PlainText);
    m_pageText->setWordWrap(true);
    page->addStretch(1);
    page->addWidget(m_pageGlyph, 0, Qt::AlignHCenter);
    page->addWidget(m_pageHeading, 0, Qt::AlignHCenter);
    page->addWidget(m_pageText, 0, Qt::AlignHCenter);
    page->addStretch(1);
    body->addLayout(page, 1);
    m_pane = new QWidget(this);
    m_pane->setFixedWidth(264);
    body->addWidget(m_pane);
    root->addLayout(body, 1);
    setFocusPolicy(Qt::StrongFocus);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    OnRootLoaded(StartMode);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window stops the core; the destructor releases the rest.
    Core.stop();
    QWidget::closeEvent(event);
}

void MainWindow::OnRootLoaded(int startMode)
{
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
    if (RootLoaded) {
        // Account after a forced start is the window's choice, not the user's: it is not stored.
        if (!(AccountStartForced && mode == MODE_ACCOUNT))
            Values.writeNumber(setting::MODE, static_cast<uint32_t>(mode));
        AccountStartForced = false;
    }
    OpenPhotoId.clear();
    OpenPhotoList.clear();
    PhotoHeaderKey.clear();
    PhotoPaneKey.clear();
    Mode = mode;
    ShowMode(mode);
}

void MainWindow::HighlightMode(int slot)
{
    ShownSlot = slot;
    for (int i = 0; i < 6; ++i)
        m_modeButtons[i]->setChecked(i == slot);
}

void MainWindow::ShowMode(int mode)
{
    Mode = mode;
    HighlightMode(mode);
    TogglePane();
    ++ModePaints;
    const auto started = now();
    if (!Queries.isOpen()) {
        const std::string& why = Queries.error().empty() ? Core.lastError() : Queries.error();
        SetPage(QString(QChar(0x231B)), "Starting up", QString::fromStdString(why));
        return;
    }
    // Each mode's page comes with its own work; until then its entry shows a plain page.
    showNotBuilt(MODE_NAMES[mode]);
    if (mode == MODE_IMPORT) {
        LastImportPaintAt = now();
        LastImportPaintCost = LastImportPaintAt - started;
        RefreshArmed = false;
    }
}

void MainWindow::showNotBuilt(const QString& heading)
{
    SetPage(QString(QChar(0x2692)), heading, "This page is not built yet.");
}

void MainWindow::SetPage(const QString& glyph, const QString& heading, const QString& text)
{
    PageHeading = heading;
    m_pageGlyph->setText(glyph);
    m_pageHeading->setText(heading);
    m_pageText->setText(text);
}

void MainWindow::TogglePane()
{
    m_paneButton->setVisible(true);
    m_pane->setVisible(PaneOpen);
    m_pane->setFixedWidth(PaneOpen ? 264 : 0);
}

void MainWindow::ApplyTheme(int theme)
{
    Theme = std::clamp(theme, 0, 2);
    zq::ui::setThemeChoice(Theme);
    // Built elements carry the old brushes: the next paint builds them again.
    LivePaneBuilt = PhotosPageBuilt = TransferPageBuilt = AccountPageBuilt = CameraPageBuilt = false;
    PhotoHeaderKey.clear();
    PhotoPaneKey.clear();
}

void MainWindow::Refresh()
{
    if (SettingsShown)
        return;
    if (Mode == MODE_IMPORT && OpenPhotoId.empty()) {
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
        if (std::optional<TetheredCamera> camera = Core.currentCamera()) {
            for (const std::string& path : PendingInjects)
                zq::sendInjectPhoto(camera->device, QString::fromStdString(path).toStdU16String());
            PendingInjects.clear();
        }
    }
    Refresh();
    LastChangeCost = now() - LastChangeAt;
}

void MainWindow::onClockTick()
{
    if (Mode == MODE_ACCOUNT && ++AccountTicks % ACCOUNT_REFRESH_TICKS == 0)
        Refresh();
    ++ClockTicks;
    if (Mode == MODE_CAMERA && CameraCommandPending)
        Refresh();
}

void MainWindow::OpenPhoto(const std::string& id, std::vector<std::string> list)
{
    if (id.empty())
        return;
    OpenPhotoId = id;
    OpenPhotoList = std::move(list);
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
}

void MainWindow::StepPhoto(int step)
{
    auto it = std::find(OpenPhotoList.begin(), OpenPhotoList.end(), OpenPhotoId);
    if (it == OpenPhotoList.end())
        return;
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
    for (size_t i = 0; i < PhotosRows.size() && i < static_cast<size_t>(std::numeric_limits<int>::max()); ++i) {
        if (!PhotosRows[i].empty() && PhotosRows[i][0] == PhotosSelectedId)
            c.selectedIndex = static_cast<int>(i);
    }
    return c;
}

bool MainWindow::KeyDown(int key, Qt::KeyboardModifiers modifiers, KeyFocus focus)
{
    const KeyDecision decision = decideKey(keyContext(), key, modifiers, focus);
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
        std::vector<std::string> ids;
        for (const zq::QueryRow& row : PhotosRows)
            ids.push_back(row.empty() ? std::string() : row[0]);
        OpenPhoto(PhotosSelectedId, std::move(ids));
        return true;
    }
    case KeyCommand::SelectRow:
        if (decision.value >= 0 && static_cast<size_t>(decision.value) < PhotosRows.size() &&
            !PhotosRows[static_cast<size_t>(decision.value)].empty())
            PhotosSelectedId = PhotosRows[static_cast<size_t>(decision.value)][0];
        return true;
    case KeyCommand::StepLiveFrame:
        // The Live page's filmstrip steps once it is built.
        return true;
    }
    return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (KeyDown(event->key(), event->modifiers(), keyFocusOf(QApplication::focusWidget())))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

} // namespace quorin
