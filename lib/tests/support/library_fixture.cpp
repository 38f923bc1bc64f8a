// LibraryFixture and the raw-SQL helpers of the database tests.
#include "support/library_fixture.h"

#include "db/db_context.h"
#include "db/db_migrate.h"
#include "event/event_queue.h"

namespace zqtest {

// Prints kind and table as numbers so gtest can show Records in failed comparisons.
std::ostream& operator<<(std::ostream& out, const Record& record)
{
    return out << "{kind " << int(record.kind) << ", table " << int(record.table) << ", rowid " << record.rowid << "}";
}

// These build the expected Record to compare with what takeRecords returns.
Record inserted(zq::DbTable table, int64_t rowid)
{
    return {zq::EventKind::RecordInserted, table, rowid};
}
Record updated(zq::DbTable table, int64_t rowid)
{
    return {zq::EventKind::RecordUpdated, table, rowid};
}
Record deleted(zq::DbTable table, int64_t rowid)
{
    return {zq::EventKind::RecordDeleted, table, rowid};
}

bool dbExec(const std::string& sql)
{
    // Runs on the calling thread's connection; the result is whether exec succeeded.
    return zq::dbConnection().exec(zq::String(sql));
}

std::vector<std::string> dbRows(zq::DbConnection& connection, const std::string& sql)
{
    std::vector<std::string> rows;
    zq::DbStatement statement;
    // A statement that fails to prepare yields no rows, the same as a query that matches none.
    if (!statement.prepare(connection, sql))
        return rows;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    while (cursor.step() == zq::DbStep::Row) {
        const int columns = cursor.columnCount();
        std::string row;
        for (int i = 0; i < columns; ++i) {
            if (i)
                row += '|';
            // A row of 1 and "a" becomes "1|a".
            row += cursor.columnText(i).view();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> dbRows(const std::string& sql)
{
    return dbRows(zq::dbConnection(), sql);
}

std::optional<int64_t> dbInt(zq::DbConnection& connection, const std::string& sql)
{
    zq::DbStatement statement;
    if (!statement.prepare(connection, sql))
        return std::nullopt;
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    // Only the first column of the first row counts; no row, like a failed prepare, gives nullopt.
    if (cursor.step() != zq::DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

std::optional<int64_t> dbInt(const std::string& sql)
{
    return dbInt(zq::dbConnection(), sql);
}

void LibraryFixture::SetUp()
{
    // The event queue opens before the database, so records raised while opening reach the
    // recorder and can be drained below.
    ASSERT_TRUE(zq::eventOpen(m_events.callback(), zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0,
                                                                        zq::RequestStatus::Ok, zq::DbTable::None)));
    ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
    takeRecords(); // what opening wrote is not the test's business
}

void LibraryFixture::TearDown()
{
    // Closed in the reverse order of SetUp.
    zq::dbClose();
    zq::eventClose();
}

Records LibraryFixture::takeRecords()
{
    // Each call posts a RequestDone with its own request id, so an earlier marker is never
    // mistaken for this one.
    const uint64_t marker = 0x7000000000000000ull + ++m_marker;
    zq::eventPost(
        zq::makeEventMessage(zq::EventKind::RequestDone, 0, 0, marker, zq::RequestStatus::Ok, zq::DbTable::None));
    Records records;
    for (;;) {
        // m_seen indexes the recorder's messages across calls, so each message is examined once.
        // If the marker does not come in time, the records gathered so far are returned along with
        // a test failure.
        if (!m_events.waitFor(m_seen + 1)) {
            ADD_FAILURE() << "the marker event never arrived";
            return records;
        }
        const zq::Bytes message = m_events.messages()[m_seen++];
        const std::optional<zq::EventFields> fields = zq::readEvent(message.span());
        // Messages that do not parse are skipped.
        if (!fields)
            continue;
        if (fields->kind == zq::EventKind::RequestDone && fields->request == marker)
            return records;
        // Record events keep detail as the table and value as the rowid; other kinds are passed
        // over.
        if (fields->kind == zq::EventKind::RecordInserted || fields->kind == zq::EventKind::RecordUpdated ||
            fields->kind == zq::EventKind::RecordDeleted)
            records.push_back({fields->kind, fields->detail, static_cast<int64_t>(fields->value)});
    }
}

} // namespace zqtest
