/*
 * Tests zq::loadQueries, which splits a queries file into named sections, and zq::LibraryQueries,
 * which opens that file beside a library database and runs sections by name with text arguments. A
 * Writer, holding its own writable SQLite connection, fills and changes the WAL database while the
 * runner reads, and stands in for the core. The fixture creates table t before any open, because
 * open needs both the queries file and an existing database. The tests check that results come
 * back as text, that arguments bind only as text, and that only a single read-only statement runs.
 * They also check that kept statements restart and release their read between runs, and that reads
 * see the last commit while other threads write.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "db/library_queries.h"
#include "support/temp_dir.h"

namespace {

using zq::LibraryQueries;
using zq::QueryRows;

void writeText(const std::filesystem::path& path, const std::string& text)
{
    // The text is passed on byte for byte, so CR characters and other bytes in a case reach the
    // parser unchanged.
    zqtest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A writable connection of the test's own, standing in for the core.
class Writer {
public:
    // sqlite3_open creates the file if it is absent. The five-second busy timeout lets this
    // connection wait out another Writer's write lock instead of failing with SQLITE_BUSY, which
    // matters when two writers share the database.
    explicit Writer(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Writer() { sqlite3_close(m_db); }
    // Semicolon-separated statements run in order and stop at the first error; only overall
    // success is reported.
    bool exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Returns -1 when the table is missing or the step fails, so a failure is never mistaken for
    // an empty table. The table name is pasted into the SQL and comes only from the tests' own
    // literals.
    int64_t count(const std::string& table)
    {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = "SELECT count(*) FROM " + table;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return -1;
        int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    }

private:
    sqlite3* m_db = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The queries file

TEST(LoadQueries, SectionRules)
{
    // Each case is written to the same file, parsed, and compared with the whole expected map. For
    // example, in the first case "SELECT 0;" is dropped, "library  " is trimmed to library, and
    // the SQL keeps its line feeds.
    struct Case {
        const char* name;
        std::string text;
        zq::QueryMap expected;
    } cases[] = {
        {"lines before the first marker are dropped, the name is trimmed of blanks",
         "SELECT 0;\n-- name: library  \nSELECT 1\nFROM t\n",
         {{"library", "SELECT 1\nFROM t\n"}}},
        {"a marker with no name drops its section and its lines",
         "-- name:\nSELECT 1\n-- name: a\nSELECT 2\n",
         {{"a", "SELECT 2\n"}}},
        {"a marker of blanks only is an empty name too", "-- name:   \nSELECT 1\n", {}},
        {"CRLF: the name loses its CR, the SQL lines keep theirs",
         "-- name: a\r\nSELECT 1\r\n",
         {{"a", "SELECT 1\r\n"}}},
        {"a later section of the same name replaces the earlier",
         "-- name: a\nSELECT 1\n-- name: a\nSELECT 2\n",
         {{"a", "SELECT 2\n"}}},
        {"leading tabs go, trailing tabs stay", "-- name:\t\tx\t\nSELECT 1\n", {{"x\t", "SELECT 1\n"}}},
        {"a near-miss marker is an ordinary line",
         "-- name: a\n--name: b\nSELECT 1\n",
         {{"a", "--name: b\nSELECT 1\n"}}},
        {"the last line needs no line feed", "-- name: a\nSELECT 1", {{"a", "SELECT 1\n"}}},
        {"an empty section is stored with empty SQL",
         "-- name: a\n-- name: b\nSELECT 1\n",
         {{"a", ""}, {"b", "SELECT 1\n"}}},
        {"blank lines inside a section are kept", "-- name: a\nSELECT\n\n1\n", {{"a", "SELECT\n\n1\n"}}},
        {"no marker at all gives nothing", "SELECT 1;\n", {}},
    };
    zqtest::TempDir dir;
    for (const Case& c : cases) {
        writeText(dir / "queries.sql", c.text);
        EXPECT_EQ(zq::loadQueries(dir / "queries.sql"), c.expected) << c.name;
    }
}

TEST(LoadQueries, MissingFolderOrOversizedFileGivesNothing)
{
    zqtest::TempDir dir;
    EXPECT_TRUE(zq::loadQueries(dir / "absent.sql").empty());
    EXPECT_TRUE(zq::loadQueries(dir.path()).empty()) << "a folder where the file is expected";

    std::string big = "-- name: a\n";
    // The marker's 11 bytes plus QUERIES_FILE_MAX_BYTES spaces exceed the cap. The result is
    // empty, not a section a holding a cut-off text, so an oversized file is refused whole.
    big.append(zq::QUERIES_FILE_MAX_BYTES, ' ');
    writeText(dir / "big.sql", big);
    EXPECT_TRUE(zq::loadQueries(dir / "big.sql").empty());
}

TEST(LoadQueries, FoundThroughTheRealExecutableNotTheCurrentFolder)
{
    // /proc/self/exe resolves to the running binary on Linux, which gives the folder the queries
    // file is expected in.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path before = zq::queriesFileBesideExecutable();
    EXPECT_EQ(before, exe.parent_path() / "queries.sql");

    zqtest::TempDir dir;
    std::filesystem::path cwd = std::filesystem::current_path();
    // The current folder is restored before any assertion, so a failure does not leave the process
    // working inside a temporary folder that is about to be removed.
    std::filesystem::current_path(dir.path());
    std::filesystem::path after = zq::queriesFileBesideExecutable();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(after.is_absolute());
}

// ---------------------------------------------------------------------------------------------
// Opening and running

class LibraryQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_dir is declared first, so it exists before the path is built from it.
        m_dbPath = (m_dir / "quorin_db.sqlite").string();
        m_writer = std::make_unique<Writer>(m_dbPath);
        // WAL mode is what lets the runner read the last commit while a write is still open. Row
        // one holds every storage type; row two holds NULLs in every column except id and n.
        ASSERT_TRUE(
            m_writer->exec("PRAGMA journal_mode=WAL;"
                           "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, b BLOB);"
                           "INSERT INTO t (name, n, r, b) VALUES ('one', 1, 1.5, x'00ff00'), (NULL, 2, NULL, NULL);"));
    }

    // The queries file is rewritten on every call, so each test states exactly the sections it
    // runs.
    bool openWith(const std::string& queries)
    {
        writeText(m_dir / "queries.sql", queries);
        return m_queries.open(zq::String(m_dbPath), m_dir / "queries.sql");
    }

    zqtest::TempDir m_dir;
    std::string m_dbPath;
    // The pointer is filled in SetUp, after m_dbPath is known.
    std::unique_ptr<Writer> m_writer;
    LibraryQueries m_queries;
};

TEST_F(LibraryQueriesTest, OpenReportsWhatIsMissing)
{
    EXPECT_FALSE(m_queries.open(zq::String(m_dbPath), m_dir / "absent.sql"));
    EXPECT_EQ(m_queries.error(), "queries.sql was not found beside the app");
    EXPECT_FALSE(m_queries.isOpen());

    writeText(m_dir / "queries.sql", "-- name: one\nSELECT 1\n");
    // The queries file is present here, so the error names the missing database.
    EXPECT_FALSE(m_queries.open(zq::String((m_dir / "no_such.sqlite").string()), m_dir / "queries.sql"));
    EXPECT_EQ(m_queries.error(), "no library database yet");
    EXPECT_FALSE(m_queries.isOpen());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "no_such.sqlite")) << "a read-only open must not create the file";
    // A failed database open still keeps the parsed queries, but runs give nothing until an open
    // succeeds.
    EXPECT_EQ(m_queries.queries().size(), 1u) << "queries stay loaded after a failed database open";
    EXPECT_TRUE(m_queries.run("one", {}).empty()) << "nothing runs until an open succeeds";

    EXPECT_TRUE(m_queries.open(zq::String(m_dbPath), m_dir / "queries.sql"));
    EXPECT_EQ(m_queries.error(), "");
    EXPECT_EQ(m_queries.run("one", {}), (QueryRows{{"1"}}));

    // Closing drops both the database and the loaded queries.
    m_queries.close();
    EXPECT_FALSE(m_queries.isOpen());
    EXPECT_TRUE(m_queries.queries().empty());
    EXPECT_TRUE(m_queries.run("one", {}).empty());
}

TEST_F(LibraryQueriesTest, ColumnsComeBackAsTextAndBytes)
{
    ASSERT_TRUE(openWith("-- name: all\nSELECT id, name, n, r, b FROM t ORDER BY id\n"));
    QueryRows rows = m_queries.run("all", {});
    ASSERT_EQ(rows.size(), 2u);
    // Integers and reals come back as SQLite's text form (1.5). The blob's three bytes include two
    // NULs and keep their full length.
    EXPECT_EQ(rows[0], (zq::QueryRow{"1", "one", "1", "1.5", std::string("\0\xff\0", 3)}));
    EXPECT_EQ(rows[1], (zq::QueryRow{"2", "", "2", "", ""})) << "NULL reads as the empty text";
}

TEST_F(LibraryQueriesTest, AHistogramBlobComesBackWhole)
{
    // A 4096-byte zero blob is made with a first byte of 01. Its full length back proves the
    // runner does not stop at the NUL in byte 1.
    ASSERT_TRUE(m_writer->exec("CREATE TABLE h (bins BLOB); INSERT INTO h VALUES (zeroblob(4096));"
                               "UPDATE h SET bins = x'01' || substr(bins, 2);"));
    ASSERT_TRUE(openWith("-- name: photo_histogram\nSELECT 7, bins FROM h\n"));
    QueryRows rows = m_queries.run("photo_histogram", {});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0][1].size(), 4096u);
    EXPECT_EQ(rows[0][1][0], '\x01');
    EXPECT_EQ(rows[0][1][4095], '\0');
}

TEST_F(LibraryQueriesTest, ArgumentsAreBoundAsTextInOrder)
{
    // echo shows ?1 and its type, ?2's value, and ?3's type only. Every parameter can therefore be
    // seen as bound text or left NULL.
    ASSERT_TRUE(openWith("-- name: echo\nSELECT ?1, typeof(?1), ?2, typeof(?3)\n"
                         "-- name: by_name\nSELECT id FROM t WHERE name = ?\n"));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        zq::QueryRow expected;
    } cases[] = {
        {"a number-looking argument stays text", {"5", "x", "y"}, {"5", "text", "x", "text"}},
        {"a missing argument leaves its parameter NULL", {"5"}, {"5", "text", "", "null"}},
        {"arguments beyond the parameters are dropped", {"a", "b", "c", "d", "e"}, {"a", "text", "b", "text"}},
        {"SQL in an argument is only text",
         {"1'; DELETE FROM t; --", "", ""},
         {"1'; DELETE FROM t; --", "text", "", "text"}},
        {"an argument with a NUL keeps its length",
         {std::string("a\0b", 3), "", ""},
         {std::string("a\0b", 3), "text", "", "text"}},
    };
    for (const Case& c : cases) {
        QueryRows rows = m_queries.run("echo", c.arguments);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0], c.expected) << c.name;
    }
    EXPECT_EQ(m_queries.run("by_name", {"one"}), (QueryRows{{"1"}}));
    // Bound as text, the injection string matches no name, and the count check below shows t was
    // not changed.
    EXPECT_TRUE(m_queries.run("by_name", {"one' OR '1'='1"}).empty());
    EXPECT_EQ(m_writer->count("t"), 2);
}

// The pages pass lists as JSON arrays; the read-only guards must still let a query expand them
// and use the ordinary SQL a page query needs (CTEs, window functions, views).
TEST_F(LibraryQueriesTest, PageQueryFeaturesPassTheGuards)
{
    // The view is created by the writer, so the runner must read objects the core defines, not
    // only base tables.
    ASSERT_TRUE(m_writer->exec("CREATE VIEW names AS SELECT name FROM t WHERE name IS NOT NULL"));
    ASSERT_TRUE(
        openWith("-- name: terms\nSELECT value FROM json_each(?1) ORDER BY key\n"
                 "-- name: ranked\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2)\n"
                 "SELECT i, row_number() OVER (ORDER BY i DESC), (SELECT group_concat(name, char(31)) FROM names)\n"
                 "FROM n ORDER BY i\n"));
    // json_each expands a page's JSON array into one row per element, in array order.
    EXPECT_EQ(m_queries.run("terms", {R"(["best","oldest"])"}), (QueryRows{{"best"}, {"oldest"}}));
    // n counts 1 and 2, and row_number over descending i gives i = 1 the number 2. The view holds
    // one non-null name, so the group_concat is just one.
    EXPECT_EQ(m_queries.run("ranked", {}), (QueryRows{{"1", "2", "one"}, {"2", "1", "one"}}));
}

TEST_F(LibraryQueriesTest, UnknownOrBrokenQueriesGiveNoRows)
{
    ASSERT_TRUE(openWith("-- name: ok\nSELECT 1\n-- name: broken\nSELEC 1\n-- name: empty\n"
                         "-- name: comment_only\n-- nothing here\n-- name: trailing_comment\nSELECT 2; -- done\n"));
    EXPECT_TRUE(m_queries.run("missing", {}).empty());
    // Name lookup is exact, so case matters.
    EXPECT_TRUE(m_queries.run("OK", {}).empty()) << "names are exact";
    EXPECT_TRUE(m_queries.run("broken", {}).empty());
    EXPECT_TRUE(m_queries.run("empty", {}).empty());
    EXPECT_TRUE(m_queries.run("comment_only", {}).empty());
    // A comment after the final semicolon is no second statement, so the section runs.
    EXPECT_EQ(m_queries.run("trailing_comment", {}), (QueryRows{{"2"}}));
    EXPECT_EQ(m_queries.run("ok", {}), (QueryRows{{"1"}}));
}

// A caller that must tell "no rows" from "could not read" gets the reason; rows are the same as run's.
TEST_F(LibraryQueriesTest, ACheckedRunSaysWhyItGaveNoRows)
{
    ASSERT_TRUE(
        openWith("-- name: ok\nSELECT id FROM t ORDER BY id\n-- name: none\nSELECT 1 WHERE 0\n"
                 "-- name: broken\nSELEC 1\n-- name: empty\n-- name: writes\nDELETE FROM t\n"
                 "-- name: overflows\nSELECT id, abs(-9223372036854775807 - 1 + id - id) FROM t ORDER BY id\n"
                 "-- name: fails_midway\nSELECT CASE WHEN id = 2 THEN json('{') ELSE id END FROM t ORDER BY id\n"));
    struct Case {
        const char* name; // the fault the row would catch
        std::string query;
        QueryRows rows;
        std::string error; // a fragment; empty: success
    };
    // The expected rows are empty even for fails_midway, so on an error tryRun returns no partial
    // rows, only the error text.
    const std::vector<Case> cases = {
        {"success reported as a failure", "ok", {{"1"}, {"2"}}, ""},
        {"no rows reported as a failure", "none", {}, ""},
        {"an unknown name read as no rows", "missing", {}, "no query named missing"},
        {"a syntax error read as no rows", "broken", {}, "syntax error"},
        {"an empty section read as no rows", "empty", {}, "holds no statement"},
        {"a write refused silently", "writes", {}, "not authorized"},
        {"a failure while stepping read as the end of the rows", "overflows", {}, "integer overflow"},
        {"the rows before a failure passed off as the whole list", "fails_midway", {}, "malformed JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zq::QueryResult result = m_queries.tryRun(c.query, {});
        EXPECT_EQ(result.rows, c.rows);
        EXPECT_EQ(result.ok(), c.error.empty()) << result.error;
        // An empty fragment is found in any string, so success rows only need ok() to be true.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        // run must give the same rows as tryRun, dropping only the reason.
        EXPECT_EQ(m_queries.run(c.query, {}), c.rows);
    }
    EXPECT_EQ(m_writer->count("t"), 2);
    m_queries.close();
    // After close, tryRun says so instead of naming a missing query.
    EXPECT_EQ(m_queries.tryRun("ok", {}).error, "the library is not open");
}

// Each row is a statement a hostile or mistaken queries file could hold; none may change the file,
// the connection's read-only guards or what later queries see.
TEST_F(LibraryQueriesTest, OnlyASingleReadOnlyStatementRuns)
{
    const std::filesystem::path vacuumCopy = m_dir / "copy.sqlite";
    const std::filesystem::path attached = m_dir / "other.sqlite";
    {
        Writer other(attached.string());
        other.exec("CREATE TABLE secret (x); INSERT INTO secret VALUES (42);");
    }
    struct Case {
        const char* name;
        std::string sql;
    } cases[] = {
        {"insert", "INSERT INTO t (name) VALUES ('x')"},
        {"update", "UPDATE t SET name = 'x'"},
        {"delete", "DELETE FROM t WHERE true"},
        {"delete with a CTE", "WITH x AS (SELECT 1) DELETE FROM t WHERE true"},
        {"delete returning rows", "DELETE FROM t WHERE true RETURNING id"},
        {"create table", "CREATE TABLE x (a)"},
        {"create temp table (passes query_only's file check)", "CREATE TEMP TABLE x (a)"},
        {"drop table", "DROP TABLE t"},
        {"a second statement after the first", "SELECT 1; DELETE FROM t WHERE true"},
        {"a second statement after an empty one", "SELECT 1;;DELETE FROM t WHERE true"},
        {"pragma query_only off (sqlite3_stmt_readonly passes it)", "PRAGMA query_only=0"},
        {"pragma writable_schema (read-only by sqlite3_stmt_readonly)", "PRAGMA writable_schema=1"},
        {"pragma read (no pragma at all)", "PRAGMA table_info(t)"},
        {"attach (read-only by sqlite3_stmt_readonly)", "ATTACH '" + attached.string() + "' AS other"},
        {"begin (would pin a stale snapshot)", "BEGIN"},
        {"savepoint", "SAVEPOINT s"},
        {"vacuum into a new file", "VACUUM INTO '" + vacuumCopy.string() + "'"},
        {"reindex (read-only by sqlite3_stmt_readonly)", "REINDEX"},
        {"analyze", "ANALYZE"},
        {"load_extension", "SELECT load_extension('libc.so.6')"},
        {"update of the schema table", "UPDATE sqlite_master SET sql = NULL WHERE name = 't'"},
        {"writable schema then a schema update", "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name = 'u'"},
    };
    std::string file;
    // Cases become sections q0, q1 and so on, in table order, followed by count and a probe of the
    // attached table.
    for (size_t i = 0; i < std::size(cases); ++i)
        file += "-- name: q" + std::to_string(i) + "\n" + cases[i].sql + "\n";
    file += "-- name: count\nSELECT count(*) FROM t\n-- name: attached\nSELECT x FROM other.secret\n";
    ASSERT_TRUE(openWith(file));

    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each refused statement must give no rows, leave t at two rows as seen by both the runner
        // and the writer, and leave no attachment behind.
        EXPECT_TRUE(m_queries.run("q" + std::to_string(i), {}).empty()) << cases[i].name;
        EXPECT_EQ(m_queries.run("count", {}), (QueryRows{{"2"}})) << cases[i].name;
        EXPECT_EQ(m_writer->count("t"), 2) << cases[i].name;
        EXPECT_TRUE(m_queries.run("attached", {}).empty()) << cases[i].name;
        // A read transaction left open (BEGIN, SAVEPOINT) would hide this commit from the window.
        ASSERT_TRUE(m_writer->exec("INSERT INTO t (id, name) VALUES (99, 'probe')"));
        // Seeing the probe row proves that no transaction or savepoint the case started is still
        // open on the runner's connection.
        EXPECT_EQ(m_queries.run("count", {}), (QueryRows{{"3"}})) << cases[i].name;
        ASSERT_TRUE(m_writer->exec("DELETE FROM t WHERE id = 99"));
    }
    // A refused VACUUM INTO must not even create the copy file.
    EXPECT_FALSE(std::filesystem::exists(vacuumCopy));
}

TEST_F(LibraryQueriesTest, ReopeningReplacesQueriesAndDatabase)
{
    ASSERT_TRUE(openWith("-- name: a\nSELECT count(*) FROM t\n"));
    EXPECT_EQ(m_queries.run("a", {}), (QueryRows{{"2"}}));

    zqtest::TempDir other;
    std::string otherDb = (other / "quorin_db.sqlite").string();
    Writer otherWriter(otherDb);
    ASSERT_TRUE(otherWriter.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    writeText(other / "queries.sql", "-- name: b\nSELECT count(*) FROM t\n");
    ASSERT_TRUE(m_queries.open(zq::String(otherDb), other / "queries.sql"));
    // The first file's query a is gone after the reopen, and b counts the other database's single
    // row.
    EXPECT_TRUE(m_queries.run("a", {}).empty());
    EXPECT_EQ(m_queries.run("b", {}), (QueryRows{{"1"}}));
}

// Statements are kept between runs; each run must still start afresh and let go of its read.
TEST_F(LibraryQueriesTest, AKeptStatementStartsAfreshAndHoldsNoRead)
{
    ASSERT_TRUE(openWith("-- name: names\nSELECT name FROM t WHERE n >= ?1 ORDER BY id\n"
                         "-- name: parse\nSELECT json_extract(?1, '$.a')\n"));
    // The same kept statement is re-bound: n >= 1 gives both rows, with the NULL name read as "",
    // and n >= 2 gives only the second row.
    EXPECT_EQ(m_queries.run("names", {"1"}), (QueryRows{{"one"}, {""}}));
    EXPECT_EQ(m_queries.run("names", {"2"}), (QueryRows{{""}}));

    // A run that fails part way is not held against the next.
    EXPECT_FALSE(m_queries.tryRun("parse", {"{"}).ok());
    EXPECT_EQ(m_queries.run("parse", {R"({"a":7})"}), (QueryRows{{"7"}}));

    // No read left open: the writer can move every commit back into the database file.
    ASSERT_TRUE(m_writer->exec("INSERT INTO t (name, n) VALUES ('three', 3);"));
    EXPECT_EQ(m_queries.run("names", {"3"}), (QueryRows{{"three"}}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_dbPath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    int logFrames = -1;
    int moved = -1;
    // A TRUNCATE checkpoint leaves zero log frames only if no reader still holds a snapshot. Any
    // statement the runner kept without a reset would pin one.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &moved), SQLITE_OK);
    EXPECT_EQ(logFrames, 0) << "a reader still held a snapshot";
    sqlite3_close(db);

    // A column added by the core reaches a kept statement.
    ASSERT_TRUE(m_writer->exec("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x';"));
    // t now has id, name, n, r, b and extra, so SELECT * gives 6 columns.
    ASSERT_TRUE(openWith("-- name: star\nSELECT * FROM t WHERE id = 1\n"));
    EXPECT_EQ(m_queries.run("star", {}).at(0).size(), 6u);
    ASSERT_TRUE(m_writer->exec("ALTER TABLE t ADD COLUMN more TEXT;"));
    // A second column added after the open reaches the kept statement with no reopen, giving 7
    // columns.
    EXPECT_EQ(m_queries.run("star", {}).at(0).size(), 7u);
}

// ---------------------------------------------------------------------------------------------
// Reading while the core writes

TEST_F(LibraryQueriesTest, ReadsTheLastCommitWhileAWriteIsOpen)
{
    ASSERT_TRUE(openWith("-- name: count\nSELECT count(*) FROM t\n"));
    std::latch writing(1);
    std::latch read(1);
    std::latch committed(1);
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        Writer w(m_dbPath);
        // BEGIN IMMEDIATE takes the write lock and inserts three rows but does not commit until
        // the main thread has read.
        writerOk = w.exec("BEGIN IMMEDIATE; INSERT INTO t (name) VALUES ('a'), ('b'), ('c');");
        writing.count_down();
        read.wait();
        writerOk = writerOk && w.exec("COMMIT;");
        committed.count_down();
    });
    writing.wait();
    // WAL lets the runner read the last commit (2 rows) without waiting on the open write; a wait
    // here would deadlock, since the commit waits for this read.
    EXPECT_EQ(m_queries.run("count", {}), (QueryRows{{"2"}})) << "the open write is neither seen nor waited for";
    read.count_down();
    committed.wait();
    // After the commit, the 2 original rows plus the 3 new ones give 5.
    EXPECT_EQ(m_queries.run("count", {}), (QueryRows{{"5"}}));
    writer.join();
    EXPECT_TRUE(writerOk);
}

TEST_F(LibraryQueriesTest, EveryReadIsOneConsistentCommitWhileAnotherThreadWrites)
{
    // Each commit moves one unit from a to b, so every consistent snapshot sums to 100.
    ASSERT_TRUE(m_writer->exec("CREATE TABLE acct (id INTEGER PRIMARY KEY, v INTEGER);"
                               "INSERT INTO acct VALUES (1, 100), (2, 0);"));
    ASSERT_TRUE(openWith("-- name: sum\nSELECT sum(v), (SELECT v FROM acct WHERE id = 2) FROM acct\n"));
    constexpr int COMMITS = 200;
    std::latch started(1);
    std::atomic<bool> done{false};
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        Writer w(m_dbPath);
        started.count_down();
        // The writer stops at its first failed commit, which writerOk then reports.
        for (int i = 0; i < COMMITS && writerOk; ++i)
            writerOk = w.exec("BEGIN IMMEDIATE; UPDATE acct SET v = v - 1 WHERE id = 1;"
                              "UPDATE acct SET v = v + 1 WHERE id = 2; COMMIT;");
        done = true;
    });
    started.wait();
    long last = -1;
    int reads = 0;
    for (bool finished = false; !finished;) {
        // done is read before the run, so the run after done is seen starts after the final
        // commit, and the loop always makes at least one read.
        finished = done.load();
        QueryRows rows = m_queries.run("sum", {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "100");
        long moved = std::stol(rows[0][1]);
        // Row 2 only grows, so a smaller value than the last read would mean a snapshot older than
        // one already seen.
        EXPECT_GE(moved, last) << "a read went back in time";
        last = moved;
        ++reads;
    }
    writer.join();
    EXPECT_TRUE(writerOk);
    // The last read follows all 200 commits, so it sees row 2 at exactly 200.
    EXPECT_EQ(last, COMMITS) << "the read after the writer finished sees its last commit";
    EXPECT_GT(reads, 0);
}

} // namespace
