// Capture-session rules (UI thread).
#include "pages/session_rules.h"

#include "api/request_builders.h"
#include "db/library_queries.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

namespace quorin {

SessionRules::SessionRules(WindowSettings& values, CoreHost& core, const zq::LibraryQueries& queries,
                           zq::ui::Dispatcher& dispatcher)
    : m_values(values), m_core(core), m_queries(queries), m_dispatcher(dispatcher)
{
}

void SessionRules::apply(bool rootLoaded)
{
    if (!m_startApplied) {
        m_startApplied = true;
        if (m_values.sessionAtStart() == 1)
            zq::sendSetCurrentSession("");
    }
    if (m_promptOpen || !rootLoaded)
        return;
    const std::optional<CameraRow> camera = CurrentCameraRow();
    if (!camera || camera->id.empty() || m_askedIds.count(camera->id))
        return;
    m_askedIds.insert(camera->id);
    if (m_values.sessionAtStart() != 2)
        return;
    const std::string name = camera->model;
    m_dispatcher.post([this, name] { AskNewSession(name); });
}

void SessionRules::AskNewSession(const std::string& /*cameraName*/)
{
    // The new-session prompt comes with its own work; the camera is already recorded as considered.
}

std::optional<CameraRow> SessionRules::CurrentCameraRow() const
{
    const std::optional<TetheredCamera> camera = m_core.currentCamera();
    if (!camera)
        return std::nullopt;
    const zq::QueryRows rows = m_queries.run(CameraRow::QUERY, {std::to_string(camera->cameraRowId)});
    if (rows.empty())
        return std::nullopt;
    return CameraRow::from(rows.front());
}

} // namespace quorin
