// Capture-session rules (UI thread).
#include "pages/session_rules.h"

#include "api/request_builders.h"
#include "db/library_queries.h"
#include "pages/session_prompt.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

namespace quorin {

// All four objects are held by reference and must outlive the rules.
SessionRules::SessionRules(WindowSettings& values, CoreHost& core, const zq::LibraryQueries& queries,
                           zq::ui::Dispatcher& dispatcher)
    : m_values(values), m_core(core), m_queries(queries), m_dispatcher(dispatcher)
{
}

// The start choice is applied once: setting 1 clears the current session. While the prompt is
// open, each paint refreshes its arrivals count. Each camera id is asked about at most once per
// run, and it is recorded even when the setting is not 2, so choosing the prompt later does not
// ask about cameras already seen.
void SessionRules::apply(bool rootLoaded)
{
    if (!m_startApplied) {
        m_startApplied = true;
        if (m_values.sessionAtStart() == 1)
            zq::sendSetCurrentSession("");
    }
    if (m_promptOpen && m_promptRecount)
        m_promptRecount();
    if (m_promptOpen || !rootLoaded)
        return;
    const std::optional<CameraRow> camera = currentCameraRow();
    if (!camera || camera->id.empty() || m_askedIds.count(camera->id))
        return;
    m_askedIds.insert(camera->id);
    if (m_values.sessionAtStart() != 2)
        return;
    const std::string name = camera->model;
    const std::string id = camera->id;
    // Posted instead of shown inside the paint; the lambda captures `this`, so the rules must
    // outlive the dispatcher's queue.
    m_dispatcher.post([this, name, id] { askNewSession(name, id); });
}

void SessionRules::attachWindow(QWidget* window)
{
    m_window = window;
}

// The open flag is set before showing, because `closed` may run at once with false when no dialog
// can open; the recount is kept only if the prompt is still open afterwards.
void SessionRules::askNewSession(const std::string& cameraName, const std::string& cameraId)
{
    if (m_promptOpen)
        return;
    m_promptOpen = true;
    std::function<void()> recount;
    showSessionPrompt(
        m_window, m_queries, cameraName,
        [this](bool) {
            m_promptOpen = false;
            m_promptRecount = nullptr;
        },
        PromptArrivals{cameraId, zq::ui::clock().systemMicros()}, &recount);
    if (m_promptOpen)
        m_promptRecount = std::move(recount);
}

std::optional<CameraRow> tetheredCameraRow(const CoreHost& core, const zq::LibraryQueries& queries)
{
    const std::optional<TetheredCamera> camera = core.devices().currentCamera();
    if (!camera)
        return std::nullopt;
    const zq::QueryRows rows = queries.run(CameraRow::QUERY, {std::to_string(camera->cameraRowId)});
    if (rows.empty())
        return std::nullopt;
    return CameraRow::from(rows.front());
}

std::optional<CameraRow> SessionRules::currentCameraRow() const
{
    return tetheredCameraRow(m_core, m_queries);
}

} // namespace quorin
