// Fixture of the record-module tests (see records_fixture.h).
#include "records_fixture.h"

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "event/event_queue.h"

namespace recordstest {

std::ostream& operator<<(std::ostream& out, const Record& record)
{
    return out << "{kind " << int(record.kind) << ", table " << int(record.table) << ", rowid " << record.rowid << "}";
}

Record inserted(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordInserted, table, rowid}; }
Record updated(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordUpdated, table, rowid}; }
Record deleted(zq::DbTable table, int64_t rowid) { return {zq::EventKind::RecordDeleted, table, rowid}; }

bool sqlExec(const std::string& sql)
{
    return zq::dbConnection().exec(sql);
}

std::vector<std::string> sqlRows(const std::string& sql)
{
    std::vector<std::string> rows;
    zq::DbStatement statement;
    if (!statement.prepare(zq::dbConnection(), sql))
        return rows;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    while (cursor.step() == zq::DbStep::Row) {
        std::string row;
        for (int i = 0; i < cursor.columnCount(); ++i) {
            if (i)
                row += '|';
            row += cursor.columnText(i).view();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<int64_t> sqlInt(const std::string& sql)
{
    zq::DbStatement statement;
    if (!statement.prepare(zq::dbConnection(), sql))
        return std::nullopt;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    if (cursor.step() != zq::DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

void RecordsFixture::SetUp()
{
    ASSERT_TRUE(zq::eventOpen(m_events.callback(),
                              zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, 0)));
    ASSERT_TRUE(zq::dbOpen((m_dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf));
    takeRecords();
}

void RecordsFixture::TearDown()
{
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_ERROR), m_expectedErrors);
    zq::dbClose();
    zq::eventClose();
}

Records RecordsFixture::takeRecords()
{
    const uint64_t marker = 0x7000000000000000ull + ++m_marker;
    zq::eventPost(zq::makeEventMessage(zq::EventKind::RequestDone, 0, 0, marker, zq::RequestStatus::Ok, 0));
    Records records;
    for (;;) {
        if (!m_events.waitFor(m_seen + 1)) {
            ADD_FAILURE() << "the marker event never arrived";
            return records;
        }
        const zq::Bytes message = m_events.messages()[m_seen++];
        const std::optional<zq::EventFields> fields = zq::readEvent(message.span());
        if (!fields)
            continue;
        if (fields->kind == zq::EventKind::RequestDone && fields->request == marker)
            return records;
        if (fields->kind == zq::EventKind::RecordInserted || fields->kind == zq::EventKind::RecordUpdated ||
            fields->kind == zq::EventKind::RecordDeleted)
            records.push_back({fields->kind, zq::DbTable(fields->detail), static_cast<int64_t>(fields->value)});
    }
}

zq::String RecordsFixture::seedCamera(const char* make, const char* model, const char* serial)
{
    const std::optional<zq::String> uuid = zq::dbCameraUpsert({"", make, model}, serial);
    EXPECT_TRUE(uuid);
    takeRecords();
    return uuid.value_or(zq::String());
}

zq::String RecordsFixture::seedPhoto(const zq::String& cameraUuid, int64_t capturedAt)
{
    zq::PhotoRow row;
    row.cameraUuid = cameraUuid;
    row.cameraFilename = "IMG_0001.JPG";
    row.capturedAt = capturedAt;
    row.width = 6000;
    row.height = 4000;
    const std::optional<zq::String> uuid = zq::dbPhotoRecord(row);
    EXPECT_TRUE(uuid);
    takeRecords();
    return uuid.value_or(zq::String());
}

} // namespace recordstest
