// The main window: the frame and its pages, the paint of the mode shown, core changes and their
// throttles, the clock, the theme and the keys. UI thread only.
#include "window/main_window.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "api/request_builders.h"
#include "base/platform.h"
#include "pages/account_page.h"
#include "pages/camera_page.h"
#include "pages/import_page.h"
#include "pages/live_page.h"
#include "pages/page_frame.h"
#include "pages/photo_page.h"
#include "pages/photos_page.h"
#include "pages/settings_page.h"
#include "pages/stage.h"
#include "pages/transfers_page.h"
#include "rows/query_rows.h"
#include "shell/command_line.h"
#include "shell/install_record.h"
#include "shell/shell_paths.h"
#include "shell/version.h"
#include "ui/control_style.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

// The clock timer ticks at this interval; each tick goes to the shown page's tick(), except while
// the settings page is shown.
constexpr auto CLOCK_INTERVAL = std::chrono::milliseconds(1000);
// Added to the import throttle's wait when the delayed paint is armed, so a wait of 180 ms arms
// the timer for 200 ms and the paint comes no earlier than the throttle asked.
constexpr auto IMPORT_TIMER_SLACK = std::chrono::milliseconds(20);
// The notice keeps the newest few refusals.
constexpr size_t REFUSALS_SHOWN = 3;

// Only the last path component is quoted; a path whose filename is empty, such as one ending in a
// slash, is quoted whole. For example "/tmp/x.jpg" gives “x.jpg”.
QString quotedName(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string name = p.filename().empty() ? path : p.filename().string();
    return QStringLiteral("“") + QString::fromStdString(name) + QStringLiteral("”");
}

// Every throttle time in this file comes from this steady clock, so the times it compares all have
// one source.
std::chrono::steady_clock::time_point now()
{
    return zq::ui::clock().steadyNow();
}

} // namespace

// Sorts the focus widget for decideKey. Text boxes, combo boxes and spin boxes count as text input
// and are tested before buttons. Any button is Button, and null or any other widget is Other.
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

// The order of the steps matters: the updater, style and frame come first, then the core starts
// and the queries open on its database, then the pages, the theme, the first mode, the clock and
// the photo arguments. The event filter and the updater come last, once every page they reach
// exists.
MainWindow::MainWindow(WindowStart start)
    : m_values(*start.settings),
      m_core(*start.settings, *start.credentials, std::move(start.places), std::move(start.seams)),
      // The dispatcher exists before the core starts: the sink reads it from the event thread.
      m_dispatcher(new zq::ui::Dispatcher(this)),
      m_asks(this, [this] { refresh(); }),
      m_previews(m_queries, m_values, [this] { refresh(); }),
      m_sessions(m_values, m_core, m_queries, *m_dispatcher),
      m_cameraWatch(m_core, m_queries, m_values, m_cameraRun, m_importSourcesRead)
{
    m_owner.check("main window");
    m_updateActions = std::move(start.updateActions);
    m_updateFacts.productVersion = productVersion();
    m_updateFacts.installKind = installKind();
    m_updateFacts.elevated = isElevated();
    // An uninstalled program gets no updater. Actions handed in through start also leave the
    // updater unmade, and updateAction then forwards to them.
    if (m_updateFacts.installKind == InstallKind::NotInstalled)
        m_update.state = UpdateState::NotInstalled;
    else if (!m_updateActions) {
        // Seams given in start win; otherwise they come from the system places for the install
        // kind. A missing quit seam closes this window.
        UpdaterSeams seams = start.updaterSeams ? std::move(*start.updaterSeams)
                                                : updaterSeams(systemUpdatePlaces(m_updateFacts.installKind));
        if (!seams.quit)
            seams.quit = [this] { close(); };
        m_updater = std::make_unique<Updater>(
            m_update, *m_dispatcher, std::move(seams),
            UpdaterHooks{[this] { paintUpdate(); },
                         [this](uint64_t received, uint64_t total) { paintDownloadProgress(received, total); },
                         [this] { paintVerifying(); }});
    }
    zq::ui::installControlStyle();
    auto* layout = new QVBoxLayout(this);
    m_frame = new PageFrame(this);
    layout->addWidget(m_frame);
    m_frame->onModeChosen([this](int mode) { onModeSelected(mode); });
    m_frame->onSettingsChosen([this] { showSettings(); });
    // Closed, the refusals are read: the next one is said alone.
    m_frame->onNoticeClosed([this] { m_refusals.clear(); });
    // The state is flipped first because togglePane reads it to open or close the pane.
    m_frame->onPaneButton([this] {
        m_state.paneOpen = !m_state.paneOpen;
        togglePane();
    });
    auto* stage = new Stage(m_frame->stagePanel());
    setFocusPolicy(Qt::StrongFocus);
    resize(1280, 820);
    setWindowTitle("Quorin");
    // Beside the executable, like queries.sql; a missing file leaves the platform's default icon.
    const QIcon icon(QString::fromStdString((executableFolder() / "quorin.png").string()));
    if (!icon.isNull())
        setWindowIcon(icon);

    // The change signal must exist before m_core.start: the core's event callback only holds this
    // raw pointer and reports whether each event is an arrival. The notification reaches
    // onLibraryChanged through the dispatcher.
    m_change = std::make_unique<ChangeSignal>(m_dispatcher, [this] { onLibraryChanged(); });
    const bool virtualCamera = wantsVirtualCamera(start.arguments);
    ChangeSignal* change = m_change.get();
    m_core.start([change](zq::EventKind kind) { change->notify(isArrival(kind)); }, virtualCamera);

    // Beside the executable as /proc/self/exe names it: never the current folder or argv[0].
    m_queriesPath = executableFolder() / "queries.sql";
    // Opened after the core starts, on the database path the core reports.
    m_queries.open(zq::pathToUtf8(m_core.databasePath()), m_queriesPath);

    m_asks.setPatience(m_values.fullSizePatience());
    // Every page gets the same shared services and the window's callbacks for mode, settings,
    // refresh and the photo view, so pages act on the window only through these.
    m_context.reset(new PageContext{
        m_owner, *m_frame, m_queries, m_core, m_values, *m_dispatcher, *stage, m_asks, m_previews, m_verdicts,
        [this] { return m_state.mode; }, [this] { return m_state.settingsShown; }, [this](int mode) { showMode(mode); },
        [this] { refresh(); },
        [this](const std::string& id, std::vector<std::string> list) { openPhoto(id, std::move(list)); },
        [this] { closePhoto(); }});
    PageContext& context = *m_context;
    // Pages are indexed by slot. Live and Photo are never replaced (setPage refuses them), so
    // live() and photo() may static_cast them.
    m_pages[MODE_LIVE] = std::make_unique<LivePage>(context);
    m_pages[MODE_PHOTOS] = std::make_unique<PhotosPage>(context, this);
    m_pages[MODE_TRANSFERS] = std::make_unique<TransfersPage>(context, this);
    CameraPageHooks cameraHooks;
    cameraHooks.sessionCard = &m_sessionCard;
    cameraHooks.run = &m_cameraRun;
    cameraHooks.displayOnStage = [this](const LiveFrameRow& row) { live().liveDisplayStatus(row); };
    // The Import page opens on the camera's card.
    cameraHooks.seeInImport = [this](const std::string& source) {
        if (auto* import = dynamic_cast<ImportPage*>(&page(MODE_IMPORT)))
            import->selectSource(source);
        onModeSelected(MODE_IMPORT);
    };
    cameraHooks.window = this;
    cameraHooks.startedAt = zq::ui::clock().systemMicros();
    m_pages[MODE_CAMERA] = std::make_unique<CameraPage>(context, std::move(cameraHooks));
    m_sessions.attachWindow(this);
    m_cameraWatch.setWindow(this);
    m_pages[MODE_IMPORT] = std::make_unique<ImportPage>(context, this, &m_sessionCard);
    AccountHooks accountHooks;
    accountHooks.window = this;
    // The read connection is reopened whether or not pairing succeeds, on whatever path the core
    // then reports.
    accountHooks.completePairing = [this](const std::string& letter, const PairingResult& result) {
        // The library may move: the window's connection lets go of it first, and opens whatever
        // library the host ends on.
        m_queries.close();
        const bool paired = m_core.account().completePairing(letter, result);
        m_queries.open(zq::pathToUtf8(m_core.databasePath()), m_queriesPath);
        // themeChanged makes each page rebuild, which here reloads it from the new library.
        if (paired) {
            // Every page shows the account's library from scratch; Import lists sources, not the library.
            for (int slot = 0; slot < PAGE_SLOTS; ++slot)
                if (slot != MODE_IMPORT)
                    page(slot).themeChanged();
        }
        return paired;
    };
    m_pages[MODE_ACCOUNT] = std::make_unique<AccountPage>(context, std::move(accountHooks));
    m_pages[SLOT_SETTINGS] = std::make_unique<SettingsPage>(
        context, SettingsHooks{this, [this] { return m_state.theme; }, [this](int theme) { applyTheme(theme); },
                               [this] { showSettings(); }, [this] { closeSettings(); },
                               [this](const char* name, int value) {
                                   // The changed setting is picked by comparing its name. A name
                                   // not listed here has no live effect beyond its stored value.
                                   const std::string_view changed = name;
                                   if (changed == setting::LIVE_CAPTURES_KEPT)
                                       live().setCapturesKept(value);
                                   else if (changed == setting::LIVE_REACH_HOURS)
                                       live().setReachHours(value);
                                   else if (changed == setting::FULL_SIZE_PATIENCE)
                                       m_asks.setPatience(value);
                               },
                               [this](bool on) { photo().setAlwaysDisplay(on); }, [this] { return updateCardNow(); },
                               [this](UpdateAction action) { updateAction(action); }});
    m_pages[SLOT_PHOTO] = std::make_unique<PhotoPage>(context, this);
    // A double click on the Live stage opens its frame, oldest first in the list.
    stage->onOpen([this] {
        // In Camera mode with no photo open, a double click opens only the camera's selected
        // frame, even when nothing is selected, and the Live branch below never runs.
        if (CameraPage* camera = this->camera(); camera && m_state.mode == MODE_CAMERA && !photo().isOpen()) {
            if (!camera->selectedId().empty())
                openPhoto(camera->selectedId(), {camera->selectedId()});
            return;
        }
        const std::string& selected = live().selectedId();
        if (photo().isOpen() || m_state.mode != MODE_LIVE || selected.empty())
            return;
        std::vector<std::string> list;
        // Rows are walked from the back, so the list comes out in the reverse of the page's order.
        for (auto row = live().rows().rbegin(); row != live().rows().rend(); ++row)
            list.push_back(row->id);
        openPhoto(selected, std::move(list));
    });

    // The theme is applied before the first paint, so the pages are built with the chosen theme.
    applyTheme(m_values.theme());
    // Started with a virtual camera, the photographer came to shoot: Live, paired or not.
    const quorin::StartMode begin =
        virtualCamera ? quorin::StartMode{MODE_LIVE, false} : startMode(m_values.mode(), m_core.account().signedIn());
    m_state.startMode = begin.mode;
    m_state.accountStartForced = begin.accountForced;
    showMode(MODE_LIVE);

    // The clock timer is parented to the window and is also stopped in the destructor.
    m_clockTimer = new zq::ui::Timer(this);
    m_clockTimer->setInterval(CLOCK_INTERVAL);
    m_clockTimer->setRepeating(true);
    m_clockTimer->onTick([this] { onClockTick(); });
    m_clockTimer->start();

    // A path that is missing or a folder is said at once; the rest waits for a camera.
    for (const std::string& path : photoArguments(start.arguments)) {
        std::error_code error;
        // With an error_code, status never throws; a failed read gives a status that exists()
        // rejects, so any unreadable path is reported as not found.
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (!std::filesystem::exists(status))
            refuse(quotedName(path) + " was not found, so it was not added.");
        else if (std::filesystem::is_directory(status))
            refuse(quotedName(path) + " is a folder, not a photo, so it was not added.");
        else
            m_pendingInjects.push_back(path);
    }
    // Application-wide, so keys are seen before the focused widget handles them; eventFilter
    // ignores other windows.
    QApplication::instance()->installEventFilter(this);
    // Started last, because its hooks paint the frame and the settings page.
    if (m_updater)
        m_updater->start();
}

// Keeps at most REFUSALS_SHOWN lines, oldest dropped first: a fourth refusal removes the first and
// the notice shows refusals two to four, joined by newlines. Closing the notice empties the list.
void MainWindow::refuse(const QString& text)
{
    m_refusals.push_back(text);
    if (m_refusals.size() > REFUSALS_SHOWN)
        m_refusals.erase(m_refusals.begin());
    QStringList lines;
    for (const QString& line : m_refusals)
        lines << line;
    m_frame->setNotice(PageFrame::NOTICE_WINDOW, lines.join('\n'));
}

// Paths wait here until a camera is present. Each path is then sent once: a zero request id is
// refused at once, and any other id is tracked together with the core generation. The list is
// cleared either way.
void MainWindow::sendPendingInjects()
{
    if (m_pendingInjects.empty())
        return;
    std::optional<TetheredCamera> camera = m_core.devices().currentCamera();
    if (!camera)
        return;
    for (const std::string& path : m_pendingInjects) {
        const uint64_t id = zq::sendInjectPhoto(camera->device, QString::fromStdString(path).toStdU16String());
        if (id == 0) {
            refuse(quotedName(path) + " could not be handed to the camera.");
            continue;
        }
        m_core.devices().trackRequest(id);
        m_injectsSent.push_back({id, path, m_core.generation()});
    }
    m_pendingInjects.clear();
}

// Pending requests are kept. Failed ones become a refusal and are dropped; finished ones are
// dropped silently.
void MainWindow::noteInjectOutcomes()
{
    std::erase_if(m_injectsSent, [this](const SentInject& sent) {
        // The core that would have answered is gone: a new request of the same id is not this one.
        if (sent.generation != m_core.generation())
            return true;
        if (m_core.devices().requestPending(sent.id))
            return false;
        if (m_core.devices().requestFailed(sent.id))
            refuse(quotedName(sent.path) + " is not a photo the camera can take, so it was not added.");
        return true;
    });
}

// The order is read connection, core, change signal, dispatcher, timers, asks, photo page, so
// nothing the core's thread reaches goes before the core stops.
MainWindow::~MainWindow()
{
    m_owner.check("main window");
    // The window's read connection goes first: the core, closing last, then folds its write-ahead
    // log back into the library (a read-only connection closing last cannot).
    m_queries.close();
    // The core's event thread reaches the host and the change signal: stop it before either goes.
    m_core.stop();
    m_change->close();
    m_dispatcher->shutdown();
    for (zq::ui::Timer* timer : {m_clockTimer, m_changeTimer, m_refreshTimer})
        if (timer)
            timer->stop();
    m_asks.stop();
    photo().stop();
}

LivePage& MainWindow::live() const
{
    return static_cast<LivePage&>(page(MODE_LIVE));
}

// Unlike live() and photo(), the camera slot can be replaced through setPage, so this cast may
// give null.
CameraPage* MainWindow::camera() const
{
    return dynamic_cast<CameraPage*>(&page(MODE_CAMERA));
}

PhotoPage& MainWindow::photo() const
{
    return static_cast<PhotoPage&>(page(SLOT_PHOTO));
}

// Out-of-range slots, a null page, and the Live and Photo slots are ignored, which keeps the
// static casts in live() and photo() valid.
void MainWindow::setPage(int slot, std::unique_ptr<Page> page)
{
    m_owner.check("main window");
    if (slot == MODE_LIVE || slot == SLOT_PHOTO || slot < 0 || slot >= PAGE_SLOTS || !page)
        return;
    m_pages[static_cast<size_t>(slot)] = std::move(page);
}

// Settings hides everything, then an open photo hides its mode, then the mode's own page is shown.
Page& MainWindow::shownPage() const
{
    if (m_state.settingsShown)
        return page(SLOT_SETTINGS);
    if (photo().isOpen())
        return page(SLOT_PHOTO);
    return page(m_state.mode);
}

// Runs on every show; onRootLoaded acts only the first time.
void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    onRootLoaded(m_state.startMode);
}

// The read connection closes before the core stops, the same order the destructor keeps, and the
// destructor runs both calls again.
void MainWindow::closeEvent(QCloseEvent* event)
{
    m_owner.check("main window");
    // Closing the window stops the core; the destructor releases the rest.
    m_queries.close();
    m_core.stop();
    QWidget::closeEvent(event);
}

// rootLoaded is set only after the start mode is selected, so onModeSelected does not write that
// start mode back to the MODE setting. The first refresh is posted rather than run, so it comes
// after this call returns.
void MainWindow::onRootLoaded(int startMode)
{
    m_owner.check("main window");
    if (m_state.rootLoaded)
        return;
    if (startMode != MODE_LIVE)
        onModeSelected(startMode);
    m_state.rootLoaded = true;
    m_dispatcher->post([this] { refresh(); });
}

// The old mode's scroll offset is saved only when no photo is open, since the scroller then showed
// the photo. The new mode's offset is restored after the layout update so the page height is
// known.
void MainWindow::onModeSelected(int mode)
{
    m_owner.check("main window");
    if (!isMode(mode))
        return;
    // The mode bar stays on screen over the settings page: choosing a mode leaves the page.
    closeSettings();
    if (m_state.rootLoaded) {
        // Account after a forced start is the window's choice, not the user's: it is not stored.
        if (!(m_state.accountStartForced && mode == MODE_ACCOUNT))
            m_values.writeNumber(setting::MODE, static_cast<uint32_t>(mode));
        m_state.accountStartForced = false;
    }
    zq::ui::ScrollViewer* scroller = m_frame->pageScroller();
    if (!photo().isOpen())
        m_state.scrollOffsets[static_cast<size_t>(m_state.mode)] = scroller->verticalOffset();
    shownPage().leave();
    photo().closePhoto();
    page(mode).enter();
    showMode(mode);
    scroller->updateLayout();
    scroller->scrollToVerticalOffset(m_state.scrollOffsets[static_cast<size_t>(mode)]);
}

void MainWindow::togglePane()
{
    m_frame->togglePane(m_state.paneOpen);
}

// The choice is clamped, so 5 becomes 2 and -1 becomes 0. The frame and every page then repaint
// for it.
void MainWindow::applyTheme(int theme)
{
    m_owner.check("main window");
    m_state.theme = std::clamp(theme, 0, 2);
    zq::ui::setThemeChoice(m_state.theme);
    // The frame's own Qt widgets follow the theme through the window's palette.
    setPalette(zq::ui::themePalette(QApplication::palette()));
    setAutoFillBackground(true);
    m_frame->themeChanged();
    for (const std::unique_ptr<Page>& page : m_pages)
        if (page)
            page->themeChanged();
}

// Does nothing while settings are shown. Import without a photo open is throttled: the wait is
// derived from the last Import paint and its cost. While one delayed paint is armed, further
// refreshes are dropped; the timer's tick re-checks mode, settings and photo before painting.
void MainWindow::refresh()
{
    m_owner.check("main window");
    if (m_state.settingsShown)
        return;
    if (m_state.mode == MODE_IMPORT && !photo().isOpen()) {
        const auto wait = throttleWait(now(), m_importThrottle.at, m_importThrottle.cost, IMPORT_THROTTLE_FLOOR);
        if (wait) {
            if (m_refreshArmed)
                return;
            m_refreshArmed = true;
            if (!m_refreshTimer) {
                m_refreshTimer = new zq::ui::Timer(this);
                m_refreshTimer->setRepeating(false);
                m_refreshTimer->onTick([this] {
                    if (m_refreshArmed && m_state.mode == MODE_IMPORT && !m_state.settingsShown && !photo().isOpen())
                        paint(MODE_IMPORT, true);
                    m_refreshArmed = false;
                });
            }
            m_refreshTimer->setInterval(*wait + IMPORT_TIMER_SLACK);
            m_refreshTimer->start();
            return;
        }
    }
    paint(m_state.mode, true);
}

// When changeWait asks for a wait, the one-shot timer is re-armed for the new wait, replacing any
// earlier one, and calls back here. Otherwise the work runs and its duration becomes the cost for
// the next decision.
void MainWindow::onLibraryChanged()
{
    m_owner.check("main window");
    const auto started = now();
    const bool arrivalsShown =
        !m_state.settingsShown && !photo().isOpen() && (m_state.mode == MODE_LIVE || m_state.mode == MODE_CAMERA);
    if (auto wait = changeWait(started, m_changeThrottle.at, m_changeThrottle.cost, m_change->arrivalPending(),
                               arrivalsShown)) {
        if (!m_changeTimer) {
            m_changeTimer = new zq::ui::Timer(this);
            m_changeTimer->setRepeating(false);
            m_changeTimer->onTick([this] { onLibraryChanged(); });
        }
        m_changeTimer->stop();
        m_changeTimer->setInterval(*wait);
        m_changeTimer->start();
        return;
    }
    m_changeThrottle.at = started;
    if (m_changeTimer)
        m_changeTimer->stop(); // armed for a longer wait before an arrival came
    m_change->clearPending();
    ++m_state.changeRuns;
    sendPendingInjects();
    noteInjectOutcomes();
    m_cameraWatch.checkTetheredCamera();
    refresh();
    // A photo that finished downloading may let "Restart to update" go.
    if (m_state.settingsShown && m_update.state == UpdateState::Ready)
        paintUpdate();
    // The cost covers injects, the camera check, the refresh and the update paint, measured from
    // the same start as m_changeThrottle.at.
    m_changeThrottle.cost = now() - m_changeThrottle.at;
}

void MainWindow::showMode(int mode)
{
    if (isMode(mode))
        paint(mode, false);
}

// EndPaint closes the frame's paint on every return, including the early photo and starting-up
// returns; only the outermost paint applies the panel.
void MainWindow::paint(int mode, bool changed)
{
    m_owner.check("main window");
    // A page may start a paint during one (a click): the outermost applies the panel at its end.
    struct EndPaint {
        PageFrame& frame;
        bool outermost;
        ~EndPaint() { frame.endPaint(outermost); }
    } endPaint{*m_frame, m_frame->beginPaint()};
    m_state.mode = mode;
    ++m_state.modePaints;
    // With a photo open, the frame shows the photo page labelled with the mode under it, and the
    // mode's page is not refreshed.
    if (photo().isOpen()) {
        m_frame->highlightMode(SLOT_PHOTO);
        togglePane();
        m_frame->reset(SLOT_PHOTO, photo().keeps(), MODE_NAMES[static_cast<size_t>(mode)]);
        photo().show();
        return;
    }
    m_frame->highlightMode(mode);
    togglePane();

    Page& shown = page(mode);
    m_frame->reset(mode, shown.keeps(), MODE_NAMES[static_cast<size_t>(mode)]);

    const auto started = now();
    // Until the read connection opens, the page explains why, with the queries' error first and
    // else the core's last error.
    if (!m_queries.isOpen()) {
        const std::string& why = m_queries.error().empty() ? m_core.lastError() : m_queries.error();
        m_frame->setTitle("Starting up");
        m_frame->statusText()->setText("Starting up");
        m_frame->setPage(QString(QChar(0x231B)), "Starting up", QString::fromStdString(why));
        return;
    }
    m_sessions.apply(m_state.rootLoaded);

    // changed asks the page to reload its data; otherwise it only shows again what it has.
    if (changed)
        shown.refresh();
    else
        shown.show();
    // Time and cost of this Import paint feed refresh()'s throttle, and any armed delayed paint is
    // no longer needed.
    if (mode == MODE_IMPORT) {
        m_importThrottle.at = now();
        m_importThrottle.cost = m_importThrottle.at - started;
        m_refreshArmed = false;
    }
}

void MainWindow::onClockTick()
{
    m_owner.check("main window");
    if (m_state.settingsShown)
        return;
    shownPage().tick();
}

// An empty id does nothing. The mode's scroll offset is saved before leaving, and the reset and
// the photo's paint share one begin/end paint pair.
void MainWindow::openPhoto(const std::string& id, std::vector<std::string> list)
{
    m_owner.check("main window");
    if (id.empty())
        return;
    m_state.scrollOffsets[static_cast<size_t>(m_state.mode)] = m_frame->pageScroller()->verticalOffset();
    shownPage().leave();
    photo().openPhoto(id, std::move(list));
    photo().enter();
    // One panel change for the reset and the page's paint, as in a paint of a mode.
    const bool outermost = m_frame->beginPaint();
    m_frame->highlightMode(SLOT_PHOTO);
    m_frame->reset(SLOT_PHOTO, photo().keeps(), MODE_NAMES[static_cast<size_t>(m_state.mode)]);
    photo().show();
    m_frame->endPaint(outermost);
}

// The opener hears photoClosing with the closed id before it is painted again, and photoClosed
// only after its scroll offset is restored.
void MainWindow::closePhoto()
{
    m_owner.check("main window");
    if (!photo().isOpen())
        return;
    const std::string closed = photo().openId();
    photo().leave();
    photo().closePhoto();
    // The mode the photo was opened over gets it back.
    Page& opener = page(m_state.mode);
    opener.photoClosing(closed);
    showMode(m_state.mode);
    zq::ui::ScrollViewer* scroller = m_frame->pageScroller();
    scroller->updateLayout();
    scroller->scrollToVerticalOffset(m_state.scrollOffsets[static_cast<size_t>(m_state.mode)]);
    opener.photoClosed();
}

// Only the first call saves the offset, scrolls to the top and switches pages; later calls while
// shown only rebuild the page in place.
void MainWindow::showSettings()
{
    m_owner.check("main window");
    // Shown again (theme, photo folder), the page is rebuilt in place and keeps its filter.
    if (!m_state.settingsShown) {
        if (!photo().isOpen())
            m_state.scrollOffsets[static_cast<size_t>(m_state.mode)] = m_frame->pageScroller()->verticalOffset();
        m_frame->pageScroller()->scrollToVerticalOffset(0);
        shownPage().leave();
        m_state.settingsShown = true;
        page(SLOT_SETTINGS).enter();
    }
    m_frame->highlightMode(SLOT_SETTINGS);
    page(SLOT_SETTINGS).show();
}

// The mode's page is painted again before its offset is restored, so the layout is up to date for
// the scroll.
void MainWindow::closeSettings()
{
    m_owner.check("main window");
    if (!m_state.settingsShown)
        return;
    page(SLOT_SETTINGS).leave();
    m_state.settingsShown = false;
    showMode(m_state.mode);
    zq::ui::ScrollViewer* scroller = m_frame->pageScroller();
    scroller->updateLayout();
    scroller->scrollToVerticalOffset(m_state.scrollOffsets[static_cast<size_t>(m_state.mode)]);
}

// The window fills in the general state; the shown page then adds what its own keys need.
KeyContext MainWindow::keyContext() const
{
    KeyContext c;
    c.settingsShown = m_state.settingsShown;
    c.mode = m_state.mode;
    c.photoOpen = photo().isOpen();
    c.stageVisible = m_frame->stageVisible();
    shownPage().describeKeys(c);
    return c;
}

// decideKey settles the command from the context, key, modifiers and focus kind; any command
// besides the four here goes to the shown page and counts as handled.
bool MainWindow::keyDown(int key, Qt::KeyboardModifiers modifiers, KeyFocus focus)
{
    m_owner.check("main window");
    const KeyDecision decision = decideKey(keyContext(), key, modifiers, focus);
    switch (decision.command) {
    case KeyCommand::NotHandled:
        return false;
    case KeyCommand::Handled:
        return true;
    case KeyCommand::ClosePhoto:
        closePhoto();
        return true;
    case KeyCommand::CloseWindow:
        close();
        return true;
    default:
        // The page shown carries out its own commands; a command it has no use for is still
        // the window's key.
        shownPage().keyDown(decision);
        return true;
    }
}

// Only key presses delivered to the current focus widget of this window are taken; other windows
// and later deliveries to parents pass through untouched.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Seen before the focused element takes the key (a scroll area would scroll on an arrow).
    // Only the first delivery, to the focus widget, is looked at: a key a text box passes on to
    // its parents stays the text box's.
    if (event->type() == QEvent::KeyPress && watched != this && watched == QApplication::focusWidget()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (keyDown(key->key(), key->modifiers(), keyFocusOf(widget))) {
                key->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Keys that reach the window itself go through the same decision, with the focus kind read from
// the application's focus widget.
void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (keyDown(event->key(), event->modifiers(), keyFocusOf(QApplication::focusWidget())))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// checkedAt, in seconds since the epoch, is shown as local HH:mm. The download count is read only
// in the Ready state, and a failed query leaves it at its default.
UpdateCard MainWindow::updateCardNow()
{
    m_owner.check("update card");
    UpdateCardFacts facts = m_updateFacts;
    if (m_update.checkedAt > 0)
        facts.checkedAtText =
            QDateTime::fromSecsSinceEpoch(m_update.checkedAt).toString(QStringLiteral("HH:mm")).toStdString();
    if (m_update.release)
        facts.sizeText = zq::ui::byteSize(static_cast<int64_t>(m_update.release->size)).toStdString();
    // Only the ready state waits for downloads; a failed read waits for nothing.
    if (m_update.state == UpdateState::Ready) {
        zq::QueryResult counts = m_queries.tryRun(TransferStateRow::QUERY, {});
        if (counts.ok())
            facts.photosDownloading = static_cast<int>(photosStillDownloading(counts.rows));
    }
    return updateCard(m_update, facts);
}

// The badge follows whether an update is available; an open settings page is rebuilt to show the
// new state.
void MainWindow::paintUpdate()
{
    m_owner.check("update paint");
    m_frame->setUpdateBadge(m_update.updateAvailable());
    if (m_state.settingsShown)
        showSettings();
}

// Cancel only sets the shared cancel flag when one exists. None is never handed to external
// actions; when they are absent, the updater gets the action.
void MainWindow::updateAction(UpdateAction action)
{
    m_owner.check("update action");
    if (action == UpdateAction::Cancel) {
        if (m_update.cancel)
            m_update.cancel->exchange(true);
        return;
    }
    if (action != UpdateAction::None && m_updateActions)
        m_updateActions(action);
    else if (m_updater)
        m_updater->act(action);
}

// Progress is drawn only while the settings page is shown and is a SettingsPage; otherwise it is
// dropped.
void MainWindow::paintDownloadProgress(uint64_t received, uint64_t total)
{
    m_owner.check("update paint");
    if (auto* settings = dynamic_cast<SettingsPage*>(&page(SLOT_SETTINGS)); settings && m_state.settingsShown)
        settings->paintDownloadProgress(received, total);
}

// Same condition as the progress paint: no settings page on screen, nothing drawn.
void MainWindow::paintVerifying()
{
    m_owner.check("update paint");
    if (auto* settings = dynamic_cast<SettingsPage*>(&page(SLOT_SETTINGS)); settings && m_state.settingsShown)
        settings->paintVerifying();
}

} // namespace quorin
