// Fixture of the rendition, library and transfer query tests (see transfers_fixture.h).
#include "transfers_fixture.h"

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "event/event_message.h"
#include "event/event_queue.h"

namespace zqtest {

std::ostream& operator<<(std::ostream& out, const Change& change)
{
    return out << "{kind " << int(change.kind) << ", table " << int(change.table) << ", rowid " << change.rowid << "}";
}

Change added(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordInserted, table, rowid}; }
Change changed(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordUpdated, table, rowid}; }
Change removed(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordDeleted, table, rowid}; }

void TransfersFixture::SetUp()
{
    ASSERT_TRUE(zq::eventOpen(m_events.callback(), zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, 0)));
    ASSERT_TRUE(zq::dbOpen((m_dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf));
    changes();
}

void TransfersFixture::TearDown()
{
    // An assertion here means a query misused the statement layer (a statement held twice, a
    // write the change hooks cannot see), even when its result looked right.
    for (const LogLine& line : m_log.lines())
        EXPECT_EQ(line.text.find("zq_ASSERT failed"), std::string::npos) << line.text;
    zq::dbClose();
    zq::eventClose();
}

std::vector<Change> TransfersFixture::changes()
{
    const uint64_t marker = 0x7100000000000000ull + ++m_marker;
    zq::eventPost(zq::makeEventMessage(zq::EventKind::RequestDone, 0, 0, marker, zq::RequestStatus::Ok, 0));
    std::vector<Change> found;
    for (;;) {
        if (!m_events.waitFor(m_seen + 1)) {
            ADD_FAILURE() << "the marker event never arrived";
            return found;
        }
        const zq::Bytes message = m_events.messages()[m_seen++];
        const std::optional<zq::EventFields> fields = zq::readEvent(message.span());
        if (!fields)
            continue;
        if (fields->kind == zq::EventKind::RequestDone && fields->request == marker)
            return found;
        if (fields->kind == zq::EventKind::RecordInserted || fields->kind == zq::EventKind::RecordUpdated ||
            fields->kind == zq::EventKind::RecordDeleted)
            found.push_back({fields->kind, zq::DbTable(fields->detail), static_cast<int64_t>(fields->value)});
    }
}

bool TransfersFixture::exec(const std::string& sql)
{
    return zq::dbConnection().exec(zq::String(sql));
}

std::vector<std::string> TransfersFixture::rows(const std::string& sql)
{
    std::vector<std::string> result;
    zq::DbStatement statement;
    if (!statement.prepare(zq::dbConnection(), sql))
        return result;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    while (cursor.step() == zq::DbStep::Row) {
        std::string row;
        for (int i = 0; i < cursor.columnCount(); ++i) {
            if (i)
                row += '|';
            row += cursor.columnText(i).view();
        }
        result.push_back(std::move(row));
    }
    return result;
}

std::optional<int64_t> TransfersFixture::integer(const std::string& sql)
{
    zq::DbStatement statement;
    if (!statement.prepare(zq::dbConnection(), sql))
        return std::nullopt;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    if (cursor.step() != zq::DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

int64_t TransfersFixture::addPhoto(const std::string& uuid, int64_t capturedAt, int64_t deletedAt, int64_t filesDeletedAt)
{
    if (!m_haveCamera) {
        EXPECT_TRUE(exec("INSERT INTO camera_models (id, uuid, make, model) VALUES (1, 'model-1', 'Make', 'Model');"
                         "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'camera-1', 1, 'S1');"));
        m_haveCamera = true;
    }
    EXPECT_TRUE(exec("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, "
                     "deleted_at, files_deleted_at) VALUES ('" + uuid + "', 1, 1, 'IMG_" + uuid + ".JPG', " +
                     std::to_string(capturedAt) + ", 10, 10, " + std::to_string(deletedAt) + ", " +
                     std::to_string(filesDeletedAt) + ")"));
    return integer("SELECT id FROM photos WHERE uuid = '" + uuid + "'").value_or(-1);
}

} // namespace zqtest
