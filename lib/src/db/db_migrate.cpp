// Brings a library file to the newest schema version, one committed step at a time, so that a
// failed step leaves the file at the last good version. Runs on the opening thread's probe.
#include "db/db_migrate.h"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/log.h"
#include "db/db_connection.h"

namespace zq {

bool dbCheckMigrations(std::span<const DbMigration> migrations)
{
    // previous starts at 0, so a list whose first version is 0 or negative fails, and an empty
    // list passes. Example: versions 1, 2, 2 fail at the second 2, logged as "v2 follows v2".
    int32_t previous = 0;
    for (const DbMigration& migration : migrations) {
        if (migration.version <= previous) {
            logFormat(ZQ_LOG_ERROR,
                      "db: migration list is not ascending - v{} follows v{} (a gap at the end usually means the "
                      "array size and the entries disagree)",
                      migration.version, previous);
            return false;
        }
        // length is the text's size without its terminator, as ZQ_STEP computes it, so an empty
        // literal fails here.
        if (!migration.sql || migration.length == 0) {
            logFormat(ZQ_LOG_ERROR, "db: migration v{} has no SQL", migration.version);
            return false;
        }
        previous = migration.version;
    }
    return true;
}

namespace {

std::optional<int64_t> fileVersion(DbConnection& connection)
{
    DbStatement statement;
    // user_version is 0 on a file that was never migrated, so such a file runs every step.
    if (!statement.prepare(connection, "PRAGMA user_version;"))
        return std::nullopt;
    DbCursor cursor = dbCursorOf(statement);
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

// Runs a step's statements one by one (as sqlite3_exec would), binding the parameters each names.
bool runStep(DbConnection& connection, std::string_view sql, std::span<const DbMigrationParameter> parameters)
{
    // sqlite3_prepare_v2 compiles only the first statement and sets next to the remaining text, so
    // the loop walks a step one statement at a time.
    sqlite3* db = connection.handle();
    const char* tail = sql.data();
    const char* const end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const int prepared = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
        // Finalizes the statement on every path out of this iteration, including the early
        // returns.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        if (!dbSucceeded(db, prepared, "execute statement"))
            return false;
        tail = next ? next : end;
        if (!statement) // only white space or a comment was left
            continue;
        // Indexes start at 1. SQLite gives every use of one name a single index, so a statement
        // that names :staging_url twice binds it once. If the list holds a name twice, the last
        // entry wins.
        for (int i = 1; i <= sqlite3_bind_parameter_count(statement.get()); ++i) {
            const char* name = sqlite3_bind_parameter_name(statement.get(), i);
            const DbMigrationParameter* found = nullptr;
            for (const DbMigrationParameter& parameter : parameters)
                if (name && parameter.name == name)
                    found = &parameter;
            if (!found) {
                logFormat(ZQ_LOG_ERROR, "db: migration parameter {} has no value", name ? name : "?");
                return false;
            }
            // SQLITE_TRANSIENT makes SQLite copy the value before the call returns.
            const int bound = sqlite3_bind_text64(statement.get(), i, found->value.data(), found->value.size(),
                                                  SQLITE_TRANSIENT, SQLITE_UTF8);
            if (!dbSucceeded(db, bound, "execute statement"))
                return false;
        }
        int stepped;
        while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        }
        connection.endBusyWait();
        if (stepped != SQLITE_DONE) {
            dbSucceeded(db, stepped, "execute statement");
            return false;
        }
    }
    return true;
}

} // namespace

bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations,
               std::span<const DbMigrationParameter> parameters)
{
    if (!dbCheckMigrations(migrations))
        return false;
    const std::optional<int64_t> version = fileVersion(connection);
    // dbCheckMigrations rejects any negative version, so no list can reach a negative file
    // version, and such a file is refused.
    if (!version || *version < 0)
        return false;
    // Example: a list ending at 55 refuses a file at 56 and runs 51 to 55 for a file at 50. For a
    // file at 55 it only switches to WAL.
    const int64_t latest = migrations.empty() ? 0 : migrations.back().version;
    if (*version > latest) {
        logFormat(ZQ_LOG_ERROR, "db: file schema v{} is newer than this build (v{})", *version, latest);
        return false;
    }
    // Only a file accepted as ours is switched to WAL: the switch rewrites its header.
    if (!connection.useWal())
        return false;
    for (const DbMigration& migration : migrations) {
        if (migration.version <= *version)
            continue;
        // Each step has its own transaction. If step 53 fails after 51 and 52 committed, the file
        // stays at 52 and the next open starts again at 53.
        DbTransaction transaction(connection);
        if (!transaction.isOpen())
            return false;
        // user_version is written inside the step's transaction, so the recorded version and the
        // step's changes commit together or not at all.
        if (!runStep(connection, std::string_view(migration.sql, migration.length), parameters) ||
            !connection.exec(String(fmt::format("PRAGMA user_version = {};", migration.version))))
            transaction.markFailed();
        if (!transaction.commit())
            return false;
    }
    if (*version < latest)
        logFormat(ZQ_LOG_INFO, "db: migrated schema v{} -> v{}", *version, latest);
    return true;
}

} // namespace zq
