// The photo page (UI thread).
#include "pages/photo_page.h"

#include <algorithm>

#include <QPointer>
#include <QWidget>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/shell_open.h"
#include "pages/display_asks.h"
#include "pages/page_frame.h"
#include "pages/photo_pane.h"
#include "pages/stage.h"
#include "pages/verdicts.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"

namespace quorin {
namespace {

// The armed ask waits this long on a single-shot timer. Re-arming restarts the countdown, so
// stepping quickly through photos asks only for the photo still open when the timer fires.
constexpr auto AUTO_ASK_DELAY = std::chrono::milliseconds(500);

} // namespace

// Every condition must hold. An empty armedFor always fails, so a timer that fires after the armed
// id was consumed or cleared asks for nothing.
bool autoAskWanted(const AutoAsk& ask)
{
    return !ask.armedFor.empty() && ask.armedFor == ask.openPhoto && !ask.settingsShown && !ask.showsDisplay &&
           ask.always && !ask.alreadyAsked;
}

// The timer parent doubles as the dialogs' window through qobject_cast; if it is not a QWidget,
// the dialogs get a null window. The flag starts from the stored setting.
PhotoPage::PhotoPage(PageContext& context, QObject* timerParent)
    : m_context(context),
      m_dialogs(context, qobject_cast<QWidget*>(timerParent)),
      m_alwaysDisplay(context.values.photoAlwaysDisplay())
{
    m_autoAskTimer = new zq::ui::Timer(timerParent);
    m_autoAskTimer->setInterval(AUTO_ASK_DELAY);
    m_autoAskTimer->setRepeating(false);
    m_autoAskTimer->onTick([this] { autoAskDisplay(); });
    m_strip = std::make_unique<DisplayStripView>(context.frame.stagePanel(), context.stage.filmstrip());
    // Ignored while no photo is open. The strip is repainted at once so it shows the ask in
    // progress.
    m_strip->onAsk([this] {
        if (m_id.empty())
            return;
        m_context.asks.askDisplay(m_id);
        paintDisplayStrip();
    });
    // Stores the choice both in the page and in the settings. While a photo is open, the current
    // mode is shown again.
    m_strip->onAlways([this](bool on) {
        m_alwaysDisplay = on;
        m_context.values.writeFlag(setting::PHOTO_ALWAYS_DISPLAY, on);
        if (isOpen())
            m_context.showMode(m_context.mode());
    });
}

PhotoPage::~PhotoPage() = default;

// A failed read counts as existing, so stepping does not skip photos because of a read error.
bool PhotoPage::exists(const std::string& id) const
{
    // A read that failed says nothing of the photo: only a read without its row means it left.
    const zq::QueryResult read = m_context.queries.tryRun(PhotoDetailRow::QUERY, {id});
    return !read.ok() || !read.rows.empty();
}

void PhotoPage::show()
{
    m_context.uiThread.check("photo page");
    using namespace zq::ui;
    PageFrame& frame = m_context.frame;
    // tryRun reports failure separately from an empty result, which lets the two cases below
    // differ.
    const zq::QueryResult read = m_context.queries.tryRun(PhotoDetailRow::QUERY, {m_id});
    if (!read.ok()) {
        // The page stays as it was: a failed read is not a photo that left the library.
        frame.statusText()->setText("Could not read the library: " + utf8ToHstring(read.error));
        return;
    }
    if (read.rows.empty()) {
        // The photo left the library: the page closes and shows the mode it was opened over.
        closePhoto();
        m_context.showMode(m_context.mode());
        return;
    }
    const PhotoDetailRow detail = PhotoDetailRow::from(read.rows.front());
    frame.showPanel(PageFrame::PanelKind::Stage);
    frame.statusDot()->setCollapsed(true);
    // The stage is Live's too: its filmstrip and its own viewing-copy line are not this page's.
    m_context.stage.filmstrip()->setVisible(false);
    m_context.stage.displayLine()->setCollapsed(true);

    const auto at = std::find(m_list.begin(), m_list.end(), m_id);
    // The index is -1 when the open photo is not in the list, which disables both Previous and
    // Next. For example, id "abc" at position 2 of 10 in mode 1 gives the key "abc|2|10|1".
    const long index = at == m_list.end() ? -1 : static_cast<long>(at - m_list.begin());
    const std::string headerKey = m_id + "|" + std::to_string(index) + "|" + std::to_string(m_list.size()) + "|" +
                                  std::to_string(m_context.mode());
    // The header buttons are rebuilt only when the key changes or when the header was emptied
    // elsewhere (count 0).
    if (headerKey != m_headerKey || frame.headerActions()->count() == 0) {
        m_headerKey = headerKey;
        frame.headerActions()->clear();
        Button* back = Button::withText(backButtonText(m_context.mode()));
        back->setToolTip("Close the photo (Escape)");
        back->onClick([this] {
            if (m_context.closePhoto)
                m_context.closePhoto();
        });
        frame.headerActions()->add(back);
        Button* previous = Button::withText(QString::fromUtf8("‹  Previous"));
        previous->setToolTip("The photo before this one in the list (Left arrow)");
        // Previous is enabled whenever an earlier entry exists, even if that photo has left the
        // library; stepPhoto then finds no target and shows the edge notice.
        previous->setEnabled(index > 0);
        previous->onClick([this] { stepPhoto(-1); });
        Button* next = Button::withText(QString::fromUtf8("Next  ›"));
        next->setToolTip("The photo after this one in the list (Right arrow)");
        next->setEnabled(index >= 0 && index + 1 < static_cast<long>(m_list.size()));
        next->onClick([this] { stepPhoto(+1); });
        frame.headerActions()->add(previous);
        frame.headerActions()->add(next);
    }
    // The status text is set on every show, unlike the header.
    frame.statusText()->setText(photoStatusText(detail, m_list));

    // Copies the detail into the row shape the shared stage painter takes; width and height become
    // strings.
    LiveFrameRow stage;
    stage.id = detail.id;
    stage.cameraFilename = detail.cameraFilename;
    stage.capturedAt = detail.capturedAt;
    stage.width = std::to_string(detail.width);
    stage.height = std::to_string(detail.height);
    stage.displayPath = detail.displayPath;
    stage.thumbnailPath = detail.thumbnailPath;
    stage.rating = detail.rating;
    stage.originalPath = detail.originalPath;
    stage.culled = detail.marked;
    stage.camera = detail.camera;
    stage.damaged = detail.damaged;
    // The rating and mark being shown are recorded with the verdicts before the badges are drawn
    // from them.
    m_context.verdicts.painted(detail.id, static_cast<int>(detail.rating), detail.marked);
    m_context.stage.paintStage(stage, Stage::verdictBadges(m_context.verdicts));
    paintDisplayStrip();

    const bool paired = m_context.core.account().signedIn();
    // The extra check m_autoAskId != m_id stops repeated shows of the same photo from restarting
    // the 500 ms delay.
    if (!m_context.stage.showsDisplay() && m_alwaysDisplay && paired && !m_context.asks.asked(m_id) &&
        m_autoAskId != m_id)
        armAutoAsk();

    const std::vector<PhotoFileRow> files = rowsOf<PhotoFileRow>(m_context.queries.run(PhotoFileRow::QUERY, {m_id}));
    const zq::QueryRows histogramRows = m_context.queries.run(PhotoHistogramRow::QUERY, {m_id});
    std::optional<PhotoHistogramRow> histogram;
    if (!histogramRows.empty())
        histogram = PhotoHistogramRow::from(histogramRows.front());
    const zq::QueryRows addable = m_context.queries.run(PhotoTagAddableRow::QUERY, {m_id});
    // If the detail, files, addable tags, histogram presence and pairing are all unchanged, the
    // existing pane is kept and the show ends here.
    const std::string paneKey =
        photoPaneKey(detail, files, rowsOf<PhotoTagAddableRow>(addable), histogram.has_value(), paired);
    if (paneKey == m_paneKey)
        return;
    m_paneKey = paneKey;
    ++m_panesBuilt;
    StackPanel* pane = frame.pane(SLOT_PHOTO);
    pane->clear();
    // The id is copied so the pane's actions stay bound to this photo even after m_id moves on.
    const std::string id = m_id;
    PhotoPaneActions actions;
    actions.addTag = [this, id](const std::string& tag) {
        // Marks the next pane build, which the added tag causes, to focus the tag editor; the flag
        // is consumed once at the build.
        m_focusTag = true;
        zq::sendAddPhotoTag(id, tag);
    };
    actions.removeTag = [id](const std::string& tag) { zq::sendRemovePhotoTag(id, tag); };
    actions.showFile = [this](const std::string& path) {
        // Runs only when no file manager could be asked. The QPointer skips the notice if the
        // frame is gone by then.
        zq::kit::showInFileManager(path, [frame = QPointer<PageFrame>(&m_context.frame), path] {
            if (frame)
                frame->setNotice(SLOT_PHOTO,
                                 QStringLiteral("No file manager could be asked to show it. The file is at ") +
                                     zq::ui::utf8ToHstring(path));
        });
    };
    actions.transferHere = [id] { zq::sendWantDownload(id); };
    actions.freeSpace = [this, id] { m_dialogs.confirmFreeSpace(id); };
    actions.remove = [this, id] { m_dialogs.confirmRemove(id); };
    actions.deleteAll = [this, id] { m_dialogs.confirmDelete({id}); };
    const bool focus = m_focusTag;
    m_focusTag = false;
    buildPhotoPane(pane, detail, files, histogram, addable, paired, focus, actions);
}

void PhotoPage::themeChanged()
{
    m_context.uiThread.check("photo page");
    // A photo stays open under Settings: shown again, its pane and header are built anew.
    m_headerKey.clear();
    m_paneKey.clear();
}

void PhotoPage::tick()
{
    m_context.stage.paintTimeLine(zq::ui::clock().systemMicros());
}

// Only records the photo and its list: nothing is painted until show is called.
void PhotoPage::openPhoto(const std::string& id, std::vector<std::string> list)
{
    m_context.uiThread.check("photo page");
    m_id = id;
    m_list = std::move(list);
}

// The armed auto-ask timer is left running, but once m_id is cleared the armed id no longer
// matches the open photo, so autoAskWanted refuses.
void PhotoPage::closePhoto()
{
    m_context.uiThread.check("photo page");
    m_strip->collapse();
    // What it said was about this photo or its list.
    m_context.frame.setNotice(SLOT_PHOTO, QString());
    m_id.clear();
    m_list.clear();
    m_headerKey.clear();
    m_paneKey.clear();
}

// Example: with list [a,b,c], b open, step +1 and c gone, there is no target and the "last photo"
// notice appears. If the open photo is not in the list, no notice is shown.
void PhotoPage::stepPhoto(int step)
{
    m_context.uiThread.check("photo page");
    const std::optional<size_t> target =
        stepTarget(m_list, m_id, step, [this](const std::string& id) { return exists(id); });
    // At either end the key would otherwise do nothing visible; the cue goes with the next step.
    const QString edge = step > 0 ? QStringLiteral("This is the last photo in the list.")
                                  : QStringLiteral("This is the first photo in the list.");
    if (!target) {
        if (std::find(m_list.begin(), m_list.end(), m_id) != m_list.end())
            m_context.frame.setNotice(SLOT_PHOTO, edge);
        return;
    }
    // Only the two edge cues are cleared; any other notice in the slot is kept.
    const QString said = m_context.frame.notice(SLOT_PHOTO);
    if (said == QStringLiteral("This is the last photo in the list.") ||
        said == QStringLiteral("This is the first photo in the list."))
        m_context.frame.setNotice(SLOT_PHOTO, QString());
    m_id = m_list[*target];
    show();
}

bool PhotoPage::keyDown(const KeyDecision& decision)
{
    m_context.uiThread.check("photo page");
    // For StepPhoto, decision.value is the signed step; commands not handled here return false so
    // others may take them.
    switch (decision.command) {
    case KeyCommand::Rate:
        m_context.verdicts.rate(m_id, 0, decision.value, Verdicts::Gesture::Key);
        return true;
    case KeyCommand::ToggleCull:
        m_context.verdicts.toggleCull(m_id, m_context.stage.culled());
        return true;
    case KeyCommand::StepPhoto:
        stepPhoto(decision.value);
        return true;
    default:
        return false;
    }
}

void PhotoPage::armAutoAsk()
{
    m_context.uiThread.check("photo page");
    // Stopping before starting restarts the single-shot countdown from the full delay.
    m_autoAskId = m_id;
    m_autoAskTimer->stop();
    m_autoAskTimer->start();
}

void PhotoPage::autoAskDisplay()
{
    m_context.uiThread.check("photo page");
    AutoAsk ask;
    // The armed id is moved out and cleared, so one timer fire sends at most one ask.
    ask.armedFor = std::move(m_autoAskId);
    m_autoAskId.clear();
    ask.openPhoto = m_id;
    ask.settingsShown = m_context.settingsShown();
    ask.showsDisplay = m_context.stage.showsDisplay();
    ask.always = m_alwaysDisplay;
    // Whether it was already asked is checked for the armed id, not for the open one.
    ask.alreadyAsked = m_context.asks.asked(ask.armedFor);
    if (!autoAskWanted(ask))
        return;
    m_context.asks.askDisplay(ask.armedFor);
    paintDisplayStrip();
}

void PhotoPage::paintDisplayStrip()
{
    m_context.uiThread.check("photo page");
    if (m_id.empty() || m_context.stage.showsDisplay()) {
        m_strip->collapse();
        return;
    }
    const bool paired = m_context.core.account().signedIn();
    // Patience is given in seconds and compared with the ask's age, which is absent when nothing
    // has been asked.
    m_strip->paint(displayStrip(paired, m_context.asks.age(m_id), std::chrono::seconds(m_context.asks.patience())),
                   paired, m_alwaysDisplay);
}

void PhotoPage::stop()
{
    // Halts any pending auto ask.
    m_autoAskTimer->stop();
}

} // namespace quorin
