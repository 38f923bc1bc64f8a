// Fuzz target for the window's queries file and runner: arbitrary bytes as queries.sql, every
// section run with text arguments against a small library. Whatever the file says, the library
// must come out unchanged: same rows, same schema, no file written beside it.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "db/library_queries.h"

namespace {

// The temporary folder, the database inside it, and the path each input is written to as the
// queries file.
struct Library {
    std::filesystem::path folder;
    std::filesystem::path database;
    std::filesystem::path queries;
};

// Returns the first column of the first row, or -1 if the statement fails to prepare or gives no
// row. Since -1 never equals an expected count, a failed probe fails the check.
int64_t probe(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

const Library& library()
{
    // Built once per process. Every later input reuses the same folder and database, so any change
    // left by one input would show up as a failure on the next check.
    static const Library made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zqfuzz-queries-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        Library lib{pattern, std::filesystem::path(pattern) / "quorin_db.sqlite",
                    std::filesystem::path(pattern) / "queries.sql"};
        sqlite3* db = nullptr;
        // The schema makes exactly three sqlite_schema entries: table t, index t_name and view v.
        // The INTEGER PRIMARY KEY adds no index of its own. WAL mode is why the -wal and -shm
        // files are allowed beside the database below.
        if (sqlite3_open(lib.database.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, b BLOB);"
                         "CREATE INDEX t_name ON t (name); INSERT INTO t (name, b) VALUES ('a', x'00'), ('b', NULL);"
                         "CREATE VIEW v AS SELECT name FROM t;",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(db);
        // Kept apart from `made`, which is destroyed before this handler runs.
        static const std::string* const folder = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return lib;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Library& lib = library();
    const std::string text(reinterpret_cast<const char*>(data), size);
    zq::QueryMap parsed = zq::parseQueries(text);
    // The bound grows with the input: a 10-byte input allows section texts up to 10 + 5 + 2 = 17
    // bytes.
    for (const auto& [name, sql] : parsed)
        if (name.empty() || sql.size() > size + size / 2 + 2)
            std::abort();

    // "wb" truncates, so the file holds only this input's bytes.
    FILE* file = std::fopen(lib.queries.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    zq::LibraryQueries queries;
    // If opening is refused, nothing runs, but the library is still checked afterwards.
    if (queries.open(zq::String(lib.database.string()), lib.queries)) {
        for (const auto& entry : queries.queries())
            queries.run(entry.first, {"1", "a", std::string("\0x", 2)});
    }
    queries.close();

    sqlite3* db = nullptr;
    // Opened read-only so the check itself cannot alter the library.
    if (sqlite3_open_v2(lib.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        std::abort();
    // The seeded state is two rows, three schema entries, and row 'a' still holding its one-byte
    // blob.
    const bool unchanged = probe(db, "SELECT count(*) FROM t") == 2 &&
                           probe(db, "SELECT count(*) FROM sqlite_schema") == 3 &&
                           probe(db, "SELECT count(*) FROM t WHERE name = 'a' AND b = x'00'") == 1;
    sqlite3_close(db);
    if (!unchanged)
        std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(lib.folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "quorin_db.sqlite" && name != "quorin_db.sqlite-wal" && name != "quorin_db.sqlite-shm" &&
            name != "queries.sql")
            std::abort(); // something was written beside the library
    }
    return 0;
}
