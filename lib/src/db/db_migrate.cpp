// Brings a library file to the newest schema version, one committed step at a time, so that a
// failed step leaves the file at the last good version. Runs on the opening thread's probe.
#include "db/db_migrate.h"

#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "db/db_connection.h"

namespace zq {

bool dbCheckMigrations(std::span<const DbMigration> migrations)
{
    int32_t previous = 0;
    for (const DbMigration& migration : migrations) {
        if (migration.version <= previous) {
            logFormat(ZQ_LOG_ERROR,
                      "db: migration list is not ascending - v{} follows v{} (a gap at the end usually means the "
                      "array size and the entries disagree)",
                      migration.version, previous);
            return false;
        }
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
    if (!statement.prepare(connection, "PRAGMA user_version;"))
        return std::nullopt;
    DbCursor cursor = dbCursorOf(statement);
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

} // namespace

bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations)
{
    if (!dbCheckMigrations(migrations))
        return false;
    const std::optional<int64_t> version = fileVersion(connection);
    if (!version || *version < 0)
        return false;
    const int64_t latest = migrations.empty() ? 0 : migrations.back().version;
    if (*version > latest) {
        logFormat(ZQ_LOG_ERROR, "db: file schema v{} is newer than this build (v{})", *version, latest);
        return false;
    }
    for (const DbMigration& migration : migrations) {
        if (migration.version <= *version)
            continue;
        DbTransaction transaction(connection);
        if (!transaction.isOpen())
            return false;
        if (!connection.exec(String(std::string_view(migration.sql, migration.length))) ||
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
