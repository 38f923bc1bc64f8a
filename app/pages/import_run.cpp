// The Import page's run (UI thread).
#include "pages/import_run.h"

#include <memory>

#include <QWidget>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "pages/dialogs.h"
#include "pages/import_dialog.h"
#include "pages/import_list.h"
#include "pages/page.h"
#include "pages/page_frame.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

namespace quorin {
namespace {

// Runs a session query with no parameters and turns its rows into SessionRow values; it is used
// here for both the current-session query and the list of all sessions.
std::vector<SessionRow> sessionRows(const zq::LibraryQueries& queries, std::string_view query)
{
    return rowsOf<SessionRow>(queries.run(query, {}));
}

// The one current session is also the tethered camera's: the photographer hears that it moved.
QString currentSessionNote(const SessionRow& row)
{
    return sessionLabel(row) + QStringLiteral(" is now the current session: photos you take next go into it too.");
}

} // namespace

// Reads the UI clock's steady time in nanoseconds. The run's start and end are both stamped with
// it, so only their difference means anything, never the absolute value.
int64_t importNowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(zq::ui::clock().steadyNow().time_since_epoch()).count();
}

ImportRunner::ImportRunner(PageContext& context, QWidget* window, Hooks hooks)
    : m_context(context), m_window(window), m_hooks(std::move(hooks))
{
}

Dialog* ImportRunner::dialog() const
{
    return m_dialog;
}

void ImportRunner::sourceChanged()
{
    // A running import keeps its figures shown when another source is picked; a finished one gives
    // way to the new source's.
    if (!m_run.running)
        m_run.shown = false;
}

bool ImportRunner::ask(const std::string& source, bool folder, std::vector<std::string> keys,
                       const std::vector<ImportObjectRow>& objects)
{
    // Refuses while a run is in progress, when no source is given, or while an earlier dialog is
    // still open. A missing plan below means there is nothing to import.
    m_context.uiThread.check("Import page");
    if (m_run.running || source.empty() || (m_dialog && !m_dialog->isFinished()))
        return false;
    const std::optional<ImportDialogPlan> plan = importDialogPlan(folder, keys, objects);
    if (!plan)
        return false;
    const std::vector<SessionRow> current = sessionRows(m_context.queries, SessionRow::CURRENT_QUERY);
    // With no current session the id stays empty, so no session in the list matches it.
    const std::string currentId = current.empty() ? std::string() : current.front().uuid;
    const std::vector<SessionRow> sessions = sessionRows(m_context.queries, SessionRow::QUERY);
    auto choices = std::make_shared<ImportChoices>();
    choices->restore = m_context.values.importRestoreDeleted();
    choices->session = 0;
    // The "earlier session" choice starts on the current session's position, else on the first.
    // Example: sessions [A, B, C] with B current gives session = 1.
    for (size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].uuid == currentId)
            choices->session = static_cast<int>(i);
    const int64_t now = zq::ui::clock().systemMicros();
    m_dialog = showChoice(
        m_window, plan->title,
        [&](const AnswerHolder& holder) { return buildImportDialog(holder, *plan, sessions, currentId, now, choices); },
        [choices](int key, const AnswerHolder& holder) {
            // Return or Enter counts only while the name field has focus. nameHasFocus is tested
            // for being set before it is called, because the dialog builder may leave it empty.
            if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !choices->nameHasFocus || !choices->nameHasFocus())
                return false;
            answerAndHide(holder, IMPORT_NEW_SESSION);
            return true;
        },
        [this, alive = QPointer<QWidget>(m_window), choices, plan = *plan, keys, source, sessions, currentId,
         objects](int answer) {
            // A window that has gone, a cancel, or a run started meanwhile all leave things
            // untouched.
            if (!alive || answer == IMPORT_CANCELLED || m_run.running)
                return;
            bool restore = plan.anyDeleted;
            if (plan.offerRestore) {
                restore = choices->restore;
                m_context.values.writeFlag(setting::IMPORT_RESTORE_DELETED, restore);
            }
            // The run is reset whole so no figure from the previous run leaks into this one.
            m_run = ImportRun{};
            m_run.running = m_run.shown = true;
            m_run.source = source;
            m_run.restoreDeleted = restore;
            m_run.leaveInPlace = plan.askOriginals && choices->leaveInPlace;
            m_run.batch = importRunBatch(keys, restore, objects);
            // The keys are always sent, so the core takes exactly what the dialog counted.
            for (const auto& [key, bytes] : m_run.batch) {
                m_run.keys.push_back(key);
                m_run.bytes += bytes;
            }
            m_run.photos = m_run.batch.size();
            m_run.start = importNowNanos();
            m_context.frame.setNotice(MODE_IMPORT, QString());
            // A new session must exist before the import can name it. The import is therefore not
            // sent here; track() sends it once the session request settles. A zero id means the
            // request was not sent at all.
            if (answer == IMPORT_NEW_SESSION) {
                m_run.sessionRequest = zq::sendStartCaptureSession(choices->name, {});
                if (m_run.sessionRequest == 0)
                    end("The new session could not be started, so nothing was imported.");
                else
                    m_context.core.devices().trackRequest(m_run.sessionRequest);
            } else {
                std::string session;
                // Only an earlier-session answer with an index inside the list picks a session.
                // Any other answer leaves session empty, and that empty session is what start()
                // sends.
                if (answer == IMPORT_EARLIER_SESSION && choices->session >= 0 &&
                    choices->session < static_cast<int>(sessions.size()))
                    session = sessions[static_cast<size_t>(choices->session)].uuid;
                // Choosing the session that is already current sends nothing and shows no note.
                if (!session.empty() && session != currentId) {
                    zq::sendSetCurrentSession(session);
                    m_run.sessionNote = currentSessionNote(sessions[static_cast<size_t>(choices->session)]);
                    m_context.frame.setNotice(MODE_IMPORT, m_run.sessionNote);
                }
                start(session);
            }
            m_hooks.repaint();
        });
    return m_dialog != nullptr;
}

void ImportRunner::start(const std::string& session)
{
    // A source with the "camera:" prefix imports from the attached camera's card, and its keys are
    // parsed as decimal object handles. Any other source imports files by key.
    if (m_run.source.rfind("camera:", 0) != 0) {
        m_run.request =
            zq::sendImportFiles(m_run.source, m_run.keys, m_run.restoreDeleted, session, m_run.leaveInPlace);
    } else {
        const std::optional<TetheredCamera> camera = m_context.core.devices().currentCamera();
        if (!camera) {
            end("The camera is no longer attached, so nothing was imported.");
            return;
        }
        std::vector<uint32_t> handles;
        for (const std::string& key : m_run.keys)
            handles.push_back(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
        m_run.request = zq::sendImportCardObjects(camera->device, handles, m_run.restoreDeleted, session);
    }
    // A zero request id means the core refused, so the run ends at once with a message.
    if (m_run.request == 0)
        end("The import could not start: the core refused it.");
    else
        m_context.core.devices().trackRequest(m_run.request);
}

void ImportRunner::stop()
{
    m_context.uiThread.check("Import page");
    if (!m_run.running)
        return;
    // The stop goes to the kind of source being imported. A camera that has already gone gets no
    // stop.
    if (m_run.source.rfind("camera:", 0) == 0) {
        if (const std::optional<TetheredCamera> camera = m_context.core.devices().currentCamera())
            zq::sendStopCard(camera->device);
    } else {
        zq::sendStopFiles(m_run.source);
    }
    m_run.running = false;
    // Counting continues after a stop only if the import itself was sent. If the run was still
    // waiting on its new session, no import exists and there is nothing left to follow.
    m_run.stopping = m_run.request != 0 && m_run.sessionRequest == 0;
    m_run.end = importNowNanos();
    // Clearing the session request means a late answer to it is never acted on, since track() then
    // returns early.
    m_run.sessionRequest = 0;
    m_hooks.postRepaint();
}

void ImportRunner::end(const QString& message)
{
    // Both the hook and the notice run on every end. A session note set earlier is kept on a
    // second line, so the photographer still learns which session became current.
    m_run.running = false;
    m_run.sessionRequest = 0;
    m_run.end = importNowNanos();
    m_hooks.ended();
    if (!message.isEmpty())
        m_context.frame.setNotice(MODE_IMPORT,
                                  m_run.sessionNote.isEmpty() ? message : message + '\n' + m_run.sessionNote);
}

void ImportRunner::track(const std::string& shownSource, const ImportList& list)
{
    if (!m_run.running && !m_run.stopping)
        return;
    // First stage: while the new session's request is pending, nothing is counted. Once it
    // settles, the session that is now current is read back and the import starts into it.
    if (m_run.running && m_run.sessionRequest != 0) {
        if (m_context.core.devices().requestPending(m_run.sessionRequest))
            return;
        const bool failed = m_context.core.devices().requestFailed(m_run.sessionRequest);
        m_run.sessionRequest = 0;
        if (failed) {
            end("The new session could not be started, so nothing was imported.");
            return;
        }
        const std::vector<SessionRow> current = sessionRows(m_context.queries, SessionRow::CURRENT_QUERY);
        if (!current.empty()) {
            m_run.sessionNote = currentSessionNote(current.front());
            m_context.frame.setNotice(MODE_IMPORT, m_run.sessionNote);
        }
        start(current.empty() ? std::string() : current.front().uuid);
        return;
    }
    // The import request's pending and failed flags go to trackImportRun, which decides whether
    // the run is over and with what message.
    const ImportRequestState request{m_context.core.devices().requestPending(m_run.request),
                                     m_context.core.devices().requestFailed(m_run.request)};
    // When the page shows the run's own source, its already loaded objects and index are reused.
    // Otherwise the objects of the run's source are queried here.
    const ImportTrack track =
        m_run.source == shownSource
            ? trackImportRun(m_run, list.objects(), list.objectIndex(), request)
            : trackImportRun(m_run,
                             rowsOf<ImportObjectRow>(m_context.queries.run(ImportObjectRow::QUERY, {m_run.source})),
                             request);
    if (track.over)
        end(track.message);
}

} // namespace quorin
