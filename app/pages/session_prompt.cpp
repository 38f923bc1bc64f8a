// The new-session prompt and the camera watch with its warnings (UI thread).
#include "pages/session_prompt.h"

#include <memory>

#include <QLineEdit>

#include "api/request_builders.h"
#include "db/library_queries.h"
#include "pages/session_rules.h"
#include "rows/query_rows.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

using zq::ui::relativeTime;
using zq::ui::utf8ToHstring;
using zq::ui::withThousands;

// Caps the typed session name at 80 characters through the line edit's maximum length; the answer
// handler sends whatever the box holds, so this is the only bound on the name's length here.
constexpr int NAME_LIMIT = 80;

// Every answer button shares the accent style and a 124-pixel minimum width. The click captures
// the holder by value and passes its fixed answer code to answerAndHide, so one answer handler
// tells the buttons apart only by that code.
zq::ui::Button* choiceButton(const QString& text, const AnswerHolder& holder, int answer)
{
    using namespace zq::ui;
    Button* button = Button::withText(text);
    button->setStyle(themeStyle("AccentButtonStyle"));
    button->setMinWidth(124);
    button->onClick([holder, answer] { answerAndHide(holder, answer); });
    return button;
}

} // namespace

// A zero count gives an empty string, and the recount collapses the note on an empty string. For
// example, count 1, session 12 named "Studio" gives "1 photo taken since this question opened went
// into #12 Studio and stays there. Your answer applies to the photos taken after it."
QString promptArrivalsText(uint64_t count, int64_t sessionNumber, const std::string& sessionName)
{
    if (count == 0)
        return QString();
    // A session number above zero names that session, with "(unnamed)" standing in for an empty
    // name; zero or a negative number reads as "no session".
    const QString where = sessionNumber > 0
                              ? QStringLiteral("#") + QString::number(sessionNumber) + QStringLiteral(" ") +
                                    (sessionName.empty() ? QStringLiteral("(unnamed)") : utf8ToHstring(sessionName))
                              : QStringLiteral("no session");
    // The same count picks the grammatical number twice, "photo"/"photos" and "stays"/"stay", so
    // both agree.
    return withThousands(count) + (count == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos")) +
           QStringLiteral(" taken since this question opened went into ") + where +
           (count == 1 ? QStringLiteral(" and stays there.") : QStringLiteral(" and stay there.")) +
           QStringLiteral(" Your answer applies to the photos taken after it.");
}

// The current session and the session list are read once, when the prompt opens. The answer
// handler reaches the name box and the combo through shared QPointer holders, which turn null once
// those elements are destroyed. In that case it falls back to an empty name and to index -1.
Dialog* showSessionPrompt(QWidget* window, const zq::LibraryQueries& queries, const std::string& cameraName,
                          std::function<void(bool)> closed, const PromptArrivals& arrivals,
                          std::function<void()>* recount)
{
    using namespace zq::ui;
    const zq::QueryRows current = queries.run(SessionRow::CURRENT_QUERY, {});
    const std::vector<SessionRow> sessions = rowsOf<SessionRow>(queries.run(SessionRow::QUERY, {}));
    // Without a current session the id stays empty, and the loop below leaves the first entry
    // preselected.
    const std::string currentId = current.empty() ? std::string() : SessionRow::from(current.front()).uuid;
    // Stays 0 when the current session is not in the list.
    int preselected = 0;
    for (size_t i = 0; i < sessions.size(); ++i)
        if (!currentId.empty() && sessions[i].uuid == currentId)
            preselected = static_cast<int>(i);

    // The elements the answer reads; they live as long as the dialog.
    auto name = std::make_shared<QPointer<TextBox>>();
    // Stays null when the library has no sessions, because the combo is built only then; the
    // handler then reads index -1.
    auto choice = std::make_shared<QPointer<ComboBox>>();
    // Filled with the arrivals note so that the recount can reach it after the dialog is built.
    auto arrived = std::make_shared<QPointer<TextBlock>>();
    const QString title = cameraName.empty() ? QStringLiteral("Camera connected")
                                             : utf8ToHstring(cameraName) + QStringLiteral(" connected");
    // Lays out, in order: the question, the hidden arrivals note, the new-session row, the
    // earlier-session row when sessions exist, the no-session button and the cancel button.
    const auto build = [&](const AnswerHolder& holder) -> Element* {
        auto* content = new StackPanel;
        content->setSpacing(10);
        content->setWidth(440);
        auto* question = new TextBlock(QStringLiteral("Which session should its photos go into?"));
        question->setWrapping(TextWrapping::Wrap);
        question->setMargin(Thickness(0, 0, 0, 4));
        content->add(question);
        auto* note = new TextBlock;
        note->setWrapping(TextWrapping::Wrap);
        note->setStyle(themeStyle("BodyStrongTextBlockStyle"));
        // Starts collapsed; only the recount fills the note and shows it.
        note->setCollapsed(true);
        *arrived = note;
        content->add(note);
        content->add(
            dialogHeading(QStringLiteral("A new session"), QStringLiteral("Groups the photos of one piece of work.")));
        auto* newRow = new Grid;
        newRow->setColumnSpacing(8);
        newRow->setColumns({GridLength::star(), GridLength::automatic()});
        auto* box = new TextBox;
        box->setPlaceholderText(QStringLiteral("Name (optional)"));
        box->lineEdit()->setMaxLength(NAME_LIMIT);
        // Enter in the box answers Start. Returning true consumes the key; returning false passes
        // every other key on.
        box->onKey([holder](int key) {
            if (key != Qt::Key_Return && key != Qt::Key_Enter)
                return false;
            answerAndHide(holder, PROMPT_START);
            return true;
        });
        *name = box;
        newRow->add(box);
        Button* start = choiceButton(QStringLiteral("Start session"), holder, PROMPT_START);
        start->setGridPosition(0, 1);
        newRow->add(start);
        content->add(newRow);
        // When no session exists the whole earlier-session section is left out, and `choice` stays
        // null.
        if (!sessions.empty()) {
            content->add(dialogDivider());
            content->add(
                dialogHeading(QStringLiteral("An earlier session"), QStringLiteral("Its photos are added to it.")));
            auto* earlierRow = new Grid;
            earlierRow->setColumnSpacing(8);
            earlierRow->setColumns({GridLength::star(), GridLength::automatic()});
            QStringList items;
            for (const SessionRow& row : sessions)
                items << sessionLabel(row) + QStringLiteral(" · ") + relativeTime(row.startedAt);
            auto* combo = new ComboBox(items);
            combo->setHorizontalAlignment(HAlign::Stretch);
            combo->setSelectedIndex(preselected);
            *choice = combo;
            earlierRow->add(combo);
            Button* keep = choiceButton(QStringLiteral("Continue"), holder, PROMPT_CONTINUE);
            keep->setGridPosition(0, 1);
            earlierRow->add(keep);
            content->add(earlierRow);
        }
        content->add(dialogDivider());
        content->add(
            dialogHeading(QStringLiteral("No session"),
                          QStringLiteral("Its photos are not grouped. You can start one later in Camera mode.")));
        Button* none = choiceButton(QStringLiteral("No session"), holder, PROMPT_NO_SESSION);
        none->setHorizontalAlignment(HAlign::Right);
        content->add(none);
        content->add(dialogDivider());
        content->add(choiceCancelButton(holder));
        return content;
    };
    // Captured so that "No session" sends a clear only when a session was actually current.
    const bool hadCurrent = !current.empty();
    // The handler captures this copy of the ids by value rather than depending on `sessions`.
    std::vector<std::string> ids;
    for (const SessionRow& row : sessions)
        ids.push_back(row.uuid);
    // The callback is shared so that the answer handler and the no-dialog path below can both
    // reach the one `closed`.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(closed));
    // Enter in the name box starts the session; the dialog takes the key before the box does.
    const auto onKey = [name](int key, const AnswerHolder& holder) {
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !*name || !(*name)->hasKeyboardFocus())
            return false;
        answerAndHide(holder, PROMPT_START);
        return true;
    };
    // Acts on the answer and then reports `chosen`. Only Start and Continue report true.
    Dialog* dialog = showChoice(window, title, build, onKey, [name, choice, hadCurrent, ids, done](int answer) {
        // The flag goes first, then the answer is acted on.
        const std::string typed = *name ? (*name)->text().toStdString() : std::string();
        const int index = *choice ? (*choice)->selectedIndex() : -1;
        bool chosen = false;
        // Cancel, and any other code, falls through to default: nothing is sent and `chosen` stays
        // false.
        switch (answer) {
        case PROMPT_NO_SESSION:
            if (hadCurrent)
                zq::sendSetCurrentSession("");
            break;
        case PROMPT_START:
            zq::sendStartCaptureSession(typed, {});
            chosen = true;
            break;
        case PROMPT_CONTINUE:
            // If the index is out of range nothing is sent, but the answer still counts as chosen.
            if (index >= 0 && static_cast<size_t>(index) < ids.size())
                zq::sendSetCurrentSession(ids[static_cast<size_t>(index)]);
            chosen = true;
            break;
        default:
            break;
        }
        if (*done)
            (*done)(chosen);
    });
    // When no dialog could be shown, `closed` is called at once with false, so callers waiting on
    // it (such as SessionRules clearing its open flag) are released.
    if (!dialog && *done)
        (*done)(false);
    // The recount is installed only for a shown dialog, a caller that asked for it and a known
    // camera. It holds `queries` by reference, so the queries must outlive the recount.
    if (dialog && recount && !arrivals.cameraId.empty()) {
        *recount = [&queries, arrivals, arrived] {
            // Once the note has been destroyed with the dialog, the recount does nothing.
            if (!*arrived)
                return;
            const std::vector<CameraStageRow> rows = rowsOf<CameraStageRow>(
                queries.run(CameraStageRow::QUERY, {arrivals.cameraId, "", std::to_string(arrivals.openedAt)}));
            // With no row the text is empty and the note collapses.
            const QString text = rows.empty()
                                     ? QString()
                                     : promptArrivalsText(rows.front().counted, rows.front().frame.sessionNumber,
                                                          rows.front().frame.sessionName);
            // The text is reset only when it changed, since the recount runs after every library
            // change.
            if ((*arrived)->text() != text)
                (*arrived)->setText(text);
            (*arrived)->setCollapsed(text.isEmpty());
        };
    }
    return dialog;
}

// A known name gives "<name> has stopped answering" or "<name> disconnected". Without a name the
// title is "A camera has stopped answering" or "Camera disconnected".
QString unplugWarningTitle(const std::string& cameraName, bool stoppedAnswering)
{
    const QString name = !cameraName.empty() ? utf8ToHstring(cameraName)
                         : stoppedAnswering  ? QStringLiteral("A camera")
                                             : QStringLiteral("Camera");
    return name + (stoppedAnswering ? QStringLiteral(" has stopped answering") : QStringLiteral(" disconnected"));
}

// All five objects are held by reference and must outlive the watch.
CameraWatch::CameraWatch(CoreHost& core, const zq::LibraryQueries& queries, WindowSettings& values, CameraRun& run,
                         std::set<std::string>& importSourcesRead)
    : m_core(core), m_queries(queries), m_values(values), m_run(run), m_importSourcesRead(importSourcesRead)
{
}

// Returns early when the tethered id is unchanged and no stop in answering was reported. The
// devices' stopped flag is read on every call, before that comparison is made.
void CameraWatch::checkTetheredCamera()
{
    const std::optional<CameraRow> row = tetheredCameraRow(m_core, m_queries);
    const std::string id = row ? row->id : std::string();
    const bool stopped = m_core.devices().takeStoppedAnswering();
    if (id == m_tetheredId && !stopped)
        return;
    // The camera that stopped answering is the one tethered until now, never one chosen later.
    const std::string oldName = m_tetheredName;
    // Captured before the fields are overwritten, so the warning below knows whether a camera was
    // tethered until now.
    const bool hadCamera = !m_tetheredId.empty();
    m_tetheredId = id;
    m_tetheredName = row ? row->model : std::string();
    if (!id.empty())
        m_run.seenIds.insert(id);
    // Every "camera:" key is dropped on any change, so a camera that comes back is read again.
    // Only the new camera's key is added back, and only when its card is actually read.
    std::erase_if(m_importSourcesRead, [](const std::string& key) { return key.rfind("camera:", 0) == 0; });
    if (!id.empty()) {
        if (const std::optional<TetheredCamera> device = m_core.devices().currentCamera();
            device && m_values.importScanOnAttach()) {
            m_importSourcesRead.insert("camera:" + id);
            zq::sendReadCard(device->device);
        }
        // A newly tethered camera closes an open warning, as the warning's text says it will.
        if (m_warning && !m_warning->isFinished())
            m_warning->hideDialog();
    }
    // With no stop: a tethered camera clears the silent notice and returns; losing nothing, or the
    // warning setting being off, also returns. With a stop, the silent notice is set with the old
    // name and the warning is considered whatever the setting says.
    if (!stopped) {
        if (!id.empty())
            m_run.silentNotice = false;
        if (!id.empty() || !hadCamera)
            return;
        if (!m_values.warnCameraUnplugged())
            return;
    } else {
        m_run.silentNotice = true;
        m_run.silentName = oldName;
    }
    // Shown only when no camera is tethered now and the window is visible. A stop reported while a
    // camera id is still present therefore sets the silent notice but opens no dialog.
    if (id.empty() && m_window != nullptr && m_window->isVisible())
        warnCameraUnplugged(oldName, stopped);
}

// Builds the notice text for either case. Only the unplug case adds the checkbox, and a click on
// it writes the setting at once.
void CameraWatch::warnCameraUnplugged(const std::string& cameraName, bool stoppedAnswering)
{
    using namespace zq::ui;
    auto* text = new TextBlock(
        stoppedAnswering
            ? QStringLiteral("It is still plugged in, but it no longer answers this computer. Unplug its cable and "
                             "plug it back in. If that does not bring it back, switch the camera off and on.\n\n"
                             "Photos taken until then will not reach this computer. This message closes when a "
                             "camera is connected again.")
            : QStringLiteral("If this was unexpected, check the cable and that the camera is switched on.\n\n"
                             "Photos taken while it is disconnected will not reach this computer. This message "
                             "closes when a camera is connected again."));
    text->setWrapping(TextWrapping::Wrap);
    auto* content = new StackPanel;
    content->setSpacing(12);
    content->add(text);
    if (!stoppedAnswering) {
        auto* box = new CheckBox(QStringLiteral("Warn when a camera is disconnected"));
        box->setChecked(true);
        box->setMinWidth(0);
        // Captures the settings object rather than the watch.
        WindowSettings* values = &m_values;
        box->onClick([values](bool checked) { values->writeFlag(setting::WARN_CAMERA_UNPLUGGED, checked); });
        content->add(box);
    }
    // One dialog at a time: a warning that finds another dialog open replaces an older warning,
    // and otherwise waits for no one (the camera's state shows on the Camera page).
    if (m_warning && !m_warning->isFinished())
        m_warning->hideDialog();
    Dialog* dialog = showNotice(m_window, unplugWarningTitle(cameraName, stoppedAnswering), content, {});
    // When no dialog opens, neither the counter nor `m_warning` changes.
    if (!dialog)
        return;
    ++m_warningsShown;
    // Held as a QPointer, so it turns null once the dialog is deleted; isFinished covers a dialog
    // that is closed but not yet deleted.
    m_warning = dialog;
}

} // namespace quorin
