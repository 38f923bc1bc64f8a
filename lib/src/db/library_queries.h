// The window's read-only view of the library: its own SQLite connection, opened read-only, and
// the named queries of queries.sql run by name with text arguments. Used on one thread only (the
// window's); the object owns its connection and the statements it has prepared on it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zq {

using QueryRow = std::vector<std::string>;
using QueryRows = std::vector<QueryRow>;
using QueryMap = std::map<std::string, std::string, std::less<>>;

// The rows of a query and, when it failed, why: a caller that must tell "no rows" from "could
// not read" looks at `error`. A failure part way gives no rows: half a list is not the list.
struct QueryResult {
    QueryRows rows;
    std::string error;
    bool ok() const { return error.empty(); }
};

// A queries file larger than this is refused as a whole: it is read into memory.
inline constexpr uint64_t QUERIES_FILE_MAX_BYTES = 8u << 20;

// The named sections of a queries file's text: "-- name: <name>" opens a section, every later
// line belongs to it.
QueryMap parseQueries(std::string_view text);
// The sections of the file; one that cannot be read (or is too large) gives none.
QueryMap loadQueries(const std::filesystem::path& path);

// The SQL functions the shipped queries call beyond SQLite's own (the core's casefold, by which
// tags are keyed). False if one could not be added.
bool addLibraryQueryFunctions(sqlite3* db);

// queries.sql in the folder of the running executable, found through /proc/self/exe so that
// neither the current folder nor the program name the process was started with can choose it.
// Empty when the executable's path cannot be read.
std::filesystem::path queriesFileBesideExecutable();

class LibraryQueries {
public:
    LibraryQueries() = default;
    ~LibraryQueries();
    LibraryQueries(const LibraryQueries&) = delete;
    LibraryQueries& operator=(const LibraryQueries&) = delete;

    // Closes first, loads the queries, then opens the database read-only. The error text says
    // which of the two is missing.
    bool open(const String& databasePath, const std::filesystem::path& queriesPath);
    // The same with queries.sql beside the executable.
    bool open(const String& databasePath);
    void close();

    bool isOpen() const { return m_db != nullptr; }
    const std::string& error() const { return m_error; }
    const QueryMap& queries() const { return m_queries; }

    // The rows of the named query, every column as its bytes (NULL as the empty text). Each
    // argument is bound as text at its position + 1. No rows for an unknown name, a closed
    // runner, or a statement that is not a single read-only query.
    QueryRows run(std::string_view name, const std::vector<std::string>& arguments) const;
    // The same, with the reason when the query could not be run to its end (then no rows at all).
    QueryResult tryRun(std::string_view name, const std::vector<std::string>& arguments) const;

private:
    struct StatementCloser {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

    // The named query's statement, prepared and checked once: a page's query is costly to
    // prepare next to running it. Null with `error` set when it cannot be run.
    sqlite3_stmt* statement(std::string_view name, std::string& error) const;

    sqlite3* m_db = nullptr;
    QueryMap m_queries;
    mutable std::map<std::string, Statement, std::less<>> m_statements;
    std::string m_error;
};

} // namespace zq
