/*
 * Runs one SQL query against a library database through a fresh read-only SQLite connection and
 * returns the first column of its first row as an integer, or nothing when open, prepare or step
 * fails.
 */
#include "support/library_file.h"

#include <sqlite3.h>

namespace guitest {

std::optional<int64_t> libraryNumber(const std::filesystem::path& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::optional<int64_t> value;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    // Close runs even when opening failed, because sqlite3_open_v2 may still hand back a handle
    // that must be released.
    sqlite3_close(db);
    return value;
}

} // namespace guitest
