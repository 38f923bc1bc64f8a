// The update, commit and rollback hooks of every connection, and the publishing of what they
// collected. All of it runs on the connection's own thread; posting goes through the event queue.
#include "db/db_hooks.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <utility>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "event/event_message.h"
#include "event/event_queue.h"

namespace zq {

// Serves as the DbTableIdFunction handed to dbOpen. It walks the 23 names in order. Several tables
// share one id: account_device_cameras with AccountDevices, transfer_batches with Transfers,
// holder_checks with PhotoHolders, and import_objects with Imports. A listener for that id
// therefore hears changes to both tables.
DbTable dbTableIdOf(std::string_view table)
{
    static constexpr std::array<std::pair<std::string_view, DbTable>, 23> tables{{
        {"camera_models", DbTable::CameraModels},
        {"cameras", DbTable::Cameras},
        {"camera_seqnums", DbTable::CameraSeqnums},
        {"photos", DbTable::Photos},
        {"ratings", DbTable::Ratings},
        {"renditions", DbTable::Renditions},
        {"camera_property_states", DbTable::CameraPropertyStates},
        {"nodes", DbTable::Nodes},
        {"capture_sessions", DbTable::CaptureSessions},
        {"tags", DbTable::Tags},
        {"photo_sessions", DbTable::PhotoSessions},
        {"pull_wanted", DbTable::PullWanted},
        {"account_devices", DbTable::AccountDevices},
        {"account_device_cameras", DbTable::AccountDevices},
        {"photo_histograms", DbTable::PhotoHistograms},
        {"library", DbTable::Library},
        {"transfers", DbTable::Transfers},
        {"transfer_batches", DbTable::Transfers},
        {"rendition_releases", DbTable::RenditionReleases},
        {"holder_checks", DbTable::PhotoHolders},
        {"photo_holders", DbTable::PhotoHolders},
        {"import_sources", DbTable::Imports},
        {"import_objects", DbTable::Imports},
    }};
    for (const auto& [name, id] : tables) {
        if (name == table)
            return id;
    }
    return DbTable::None;
}

// SQLite calls this for each changed row of a rowid table. The event is only queued here, and
// publishChanges posts it after the commit. While the context is closed the id function is null,
// so the event carries None.
void DbConnection::onUpdate(int operation, const char* /*database*/, const char* table, int64_t rowid)
{
    // The typed-word index's own storage changes with its sources; no one listens for it.
    if (table != nullptr && std::string_view(table).starts_with("photo_search_"))
        return;
    const DbTableIdFunction tableIdOf = dbTableIdFunction();
    const DbTable id = tableIdOf && table ? tableIdOf(table) : DbTable::None;
    const EventKind kind = operation == SQLITE_DELETE   ? EventKind::RecordDeleted
                           : operation == SQLITE_INSERT ? EventKind::RecordInserted
                                                        : EventKind::RecordUpdated;
    // In a bulk write each pair of kind and table is queued once, with row 0. The key puts the
    // kind above the id, so a kind of 2 and an id of 5 make 0x0205, and every later row of that
    // pair returns early here.
    if (m_bulkDepth > 0) {
        const auto announced = static_cast<uint16_t>(static_cast<unsigned>(kind) << 8 | static_cast<unsigned>(id));
        if (std::find(m_bulkAnnounced.begin(), m_bulkAnnounced.end(), announced) != m_bulkAnnounced.end())
            return;
        m_bulkAnnounced.push_back(announced);
        rowid = 0;
    }
    m_pending.push_back(makeEventMessage(kind, 0, static_cast<uint64_t>(rowid), 0, RequestStatus::Ok, id));
}

int DbConnection::onCommit()
{
    // Only records the commit. The 0 returned lets SQLite complete it, where a nonzero value would
    // turn the commit into a rollback.
    m_committed = true;
    return 0;
}

void DbConnection::onRollback()
{
    // Nothing the rolled-back writes queued is ever posted. The bulk set restarts, so the next
    // bulk write announces its tables again.
    m_pending.clear();
    m_bulkAnnounced.clear();
    m_committed = false;
}

void DbConnection::publishChanges()
{
    // With no commit since the last publish, nothing is posted, and whatever is queued waits for a
    // later commit or a rollback.
    if (!m_committed)
        return;
    m_committed = false;
    std::vector<Bytes> pending;
    // The queue is emptied before any post, so the connection is ready for its next transaction
    // while these events go out.
    pending.swap(m_pending);
    m_bulkAnnounced.clear();
    for (const Bytes& message : pending)
        eventPost(message);
}

} // namespace zq
