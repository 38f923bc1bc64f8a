// The window's read-only query runner. The SQL comes from a file beside the executable, so the
// connection itself is made unable to write: read-only open, query_only, defensive mode, no
// extensions or attached files, and an authorizer that admits reads alone. Window thread only.
#include "db/library_queries.h"

#include "db/casefold.h"
#include "db/db_connection.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace zq {

namespace {

constexpr std::string_view SECTION_MARKER = "-- name:";

// Reading is all a named query may do. Everything else - writes, BEGIN/SAVEPOINT (a held read
// transaction would pin a stale snapshot), PRAGMA (query_only=0 passes sqlite3_stmt_readonly),
// ATTACH/DETACH - is refused while the statement is prepared.
int authorizeRead(void*, int action, const char* object, const char* detail, const char*, const char*)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_UPDATE:
        // SQLite asks this of the schema table when a query first uses a table-valued function
        // such as json_each. A real write to it is still refused: it is not read-only, and the
        // connection is read-only and defensive.
        return object != nullptr && (sqlite3_stricmp(object, "sqlite_master") == 0 ||
                                     sqlite3_stricmp(object, "sqlite_temp_master") == 0)
                   ? SQLITE_OK
                   : SQLITE_DENY;
    case SQLITE_PRAGMA:
        // A full-text table reads the file's change counter before each query.
        return object != nullptr && detail == nullptr && sqlite3_stricmp(object, "data_version") == 0 ? SQLITE_OK
                                                                                                      : SQLITE_DENY;
    case SQLITE_FUNCTION:
        return detail != nullptr && sqlite3_stricmp(detail, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

std::string_view trimName(std::string_view name)
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r'))
        name.remove_suffix(1);
    return name;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

bool readWholeFile(const std::filesystem::path& path, std::string& text)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    char buffer[16384];
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got > 0) {
            if (got > QUERIES_FILE_MAX_BYTES - text.size())
                return false;
            text.append(buffer, got);
        }
        if (got < sizeof buffer)
            return std::ferror(file.get()) == 0;
    }
}

// Finalizes on every path out of run().
struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// True when nothing but blanks, comments and empty statements follows the first statement.
bool onlyOneStatement(sqlite3* db, const char* tail, const char* end)
{
    while (tail != nullptr && tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        int code = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
        StatementPtr extra(raw);
        if (code != SQLITE_OK || extra)
            return false;
        if (next == nullptr || next <= tail)
            break;
        tail = next;
    }
    return true;
}

} // namespace

QueryMap loadQueries(const std::filesystem::path& path)
{
    std::string text;
    if (!readWholeFile(path, text))
        return {};
    return parseQueries(text);
}

QueryMap parseQueries(std::string_view text)
{
    QueryMap queries;
    std::string name;
    std::string sql;
    auto store = [&] {
        if (!name.empty())
            queries.insert_or_assign(name, sql);
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        if (line.size() > SECTION_MARKER.size() - 1 && line.starts_with(SECTION_MARKER)) {
            store();
            name = trimName(line.substr(SECTION_MARKER.size()));
            sql.clear();
            continue;
        }
        if (name.empty())
            continue;
        sql.append(line);
        sql.push_back('\n');
    }
    store();
    return queries;
}

std::filesystem::path queriesFileBesideExecutable()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return {};
    return exe.parent_path() / "queries.sql";
}

LibraryQueries::~LibraryQueries()
{
    close();
}

void LibraryQueries::StatementCloser::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

void LibraryQueries::close()
{
    m_statements.clear(); // before the connection: it will not close with statements open
    if (m_db != nullptr)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_error.clear();
    m_queries.clear();
}

bool addLibraryQueryFunctions(sqlite3* db)
{
    // Tags are found by their folded key, as the core stores them.
    return sqlite3_create_function_v2(db, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      casefoldSqlFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool LibraryQueries::open(const String& databasePath)
{
    return open(databasePath, queriesFileBesideExecutable());
}

bool LibraryQueries::open(const String& databasePath, const std::filesystem::path& queriesPath)
{
    close();
    m_queries = loadQueries(queriesPath);
    if (m_queries.empty()) {
        m_error = "queries.sql was not found beside the app";
        return false;
    }

    dbConfigureSqliteOnce();
    sqlite3* db = nullptr;
    // Used on one thread only, so SQLite need not take its mutex on every call.
    int code = sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Each guard is needed: query_only alone can be switched off by a PRAGMA, and
    // sqlite3_stmt_readonly passes ATTACH, BEGIN and most PRAGMAs.
    bool safe =
        code == SQLITE_OK && sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) == SQLITE_OK &&
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA query_only=1;", nullptr, nullptr, nullptr) == SQLITE_OK &&
        addLibraryQueryFunctions(db) &&
        // A large cache and no mapping: a page of a large library touches thousands of
        // scattered rows, and every commit of the core empties this connection's cache
        // and unmaps its mapping alike. Reading pages again into heap memory already in
        // use costs far less than faulting a fresh mapping back in, which is slow on some
        // machines. The cache grows only with what is read, so a small library stays small.
        sqlite3_exec(db, "PRAGMA mmap_size=0; PRAGMA cache_size=-262144;", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_set_authorizer(db, authorizeRead, nullptr) == SQLITE_OK;
    if (!safe) {
        if (db != nullptr)
            sqlite3_close(db);
        m_error = "no library database yet";
        return false;
    }
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    m_db = db;
    return true;
}

sqlite3_stmt* LibraryQueries::statement(std::string_view name, std::string& error) const
{
    if (auto kept = m_statements.find(name); kept != m_statements.end())
        return kept->second.get();
    auto found = m_queries.find(name);
    if (found == m_queries.end()) {
        error = "no query named " + std::string(name);
        return nullptr;
    }
    const std::string& sql = found->second;
    const char* end = sql.data() + sql.size();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    StatementPtr stmt(raw);
    if (code != SQLITE_OK) {
        error = std::string(name) + ": " + sqlite3_errmsg(m_db);
        return nullptr;
    }
    if (!stmt) {
        error = std::string(name) + ": holds no statement";
        return nullptr;
    }
    if (sqlite3_stmt_readonly(stmt.get()) == 0 || !onlyOneStatement(m_db, tail, end)) {
        error = std::string(name) + ": not a single read-only query";
        return nullptr;
    }

    return m_statements.emplace(std::string(name), Statement(stmt.release())).first->second.get();
}

QueryRows LibraryQueries::run(std::string_view name, const std::vector<std::string>& arguments) const
{
    return tryRun(name, arguments).rows;
}

QueryResult LibraryQueries::tryRun(std::string_view name, const std::vector<std::string>& arguments) const
{
    QueryResult result;
    if (m_db == nullptr) {
        result.error = m_error.empty() ? "the library is not open" : m_error;
        return result;
    }
    sqlite3_stmt* stmt = statement(name, result.error);
    if (stmt == nullptr)
        return result;
    // Reset on every way out: a statement left stepping holds its read open, and the next run
    // must start from its first row with no old bindings.
    struct Rewind {
        sqlite3_stmt* stmt;
        ~Rewind()
        {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    } rewind{stmt};

    int parameters = sqlite3_bind_parameter_count(stmt);
    for (size_t i = 0; i < arguments.size() && i < static_cast<size_t>(parameters); ++i) {
        const std::string& argument = arguments[i];
        sqlite3_bind_text64(stmt, static_cast<int>(i + 1), argument.c_str(), argument.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }

    int code = SQLITE_OK;
    while ((code = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Counted after the step: a schema change the step noticed prepares the query again.
        const int columns = sqlite3_column_count(stmt);
        QueryRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            // Text first, then its length: blobs come back whole, NULs included.
            const unsigned char* text = sqlite3_column_text(stmt, column);
            int bytes = sqlite3_column_bytes(stmt, column);
            if (text == nullptr || bytes <= 0)
                row.emplace_back();
            else
                row.emplace_back(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
        }
        result.rows.push_back(std::move(row));
    }
    if (code != SQLITE_DONE) {
        // A busy or broken database mid-way: half a list must not pass for the whole one.
        result.rows.clear();
        result.error = std::string(name) + ": " + sqlite3_errmsg(m_db);
    }
    return result;
}

} // namespace zq
