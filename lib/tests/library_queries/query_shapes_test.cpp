// The window's typed rows against the shipped queries: every named query has a struct, and each
// struct has as many fields read as its query has columns, prepared over a library the core made.
#include <gtest/gtest.h>

// The rows come with the window: a build without it has no structs to compare.
#if __has_include("rows/query_rows.h")

#include <sqlite3.h>

#include <set>
#include <string>

#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/library_queries.h"
#include "rows/query_rows.h"
#include "support/temp_dir.h"

namespace {

TEST(QueryShapes, EachQueryAndItsStructAgreeOnTheColumns)
{
    zqtest::TempDir dir;
    const zq::String dbPath((dir / "quorin_db.sqlite").string());
    ASSERT_TRUE(zq::dbOpen(dbPath, zq::dbMigrations(), zq::dbTableIdOf));
    const zq::QueryMap queries = zq::loadQueries(ZQ_APP_QUERIES_FILE);
    ASSERT_FALSE(queries.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_TRUE(zq::addLibraryQueryFunctions(db)); // as the window's connection has them

    std::set<std::string> typed;
    for (const quorin::QueryShape& shape : quorin::queryShapes()) {
        const std::string name(shape.name);
        SCOPED_TRACE(name);
        EXPECT_TRUE(typed.insert(name).second) << "two structs claim one query";
        const auto query = queries.find(name);
        if (query == queries.end()) {
            ADD_FAILURE() << "a struct whose query is not in the shipped file";
            continue;
        }
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, query->second.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(static_cast<size_t>(sqlite3_column_count(stmt)), shape.columns)
            << "the query's columns and its struct's disagree";
        sqlite3_finalize(stmt);
    }
    for (const auto& [name, sql] : queries)
        EXPECT_TRUE(typed.count(name)) << name << ": a shipped query without a struct";

    sqlite3_close(db);
    zq::dbClose();
}

// The mapping reads exactly its query's columns: a row one column short changes what it fills
// (the last column is read), a row with one column more does not (no column past the last).
template <class Row> void expectReadsItsColumns()
{
    SCOPED_TRACE(std::string(Row::QUERY));
    zq::QueryRow full;
    for (size_t i = 0; i < Row::COLUMNS; ++i)
        full.push_back(std::to_string(i + 1));
    zq::QueryRow shorter(full.begin(), full.end() - 1);
    zq::QueryRow longer = full;
    longer.push_back("99");
    EXPECT_FALSE(Row::from(shorter) == Row::from(full)) << "the last column is not read";
    EXPECT_TRUE(Row::from(longer) == Row::from(full)) << "a column past the last is read";
}

TEST(QueryShapes, EachStructReadsExactlyItsColumns)
{
    expectReadsItsColumns<quorin::LibraryRow>();
    expectReadsItsColumns<quorin::DeviceSettingsRow>();
    expectReadsItsColumns<quorin::TransferHistoryDaysRow>();
    expectReadsItsColumns<quorin::LibraryCountRow>();
    expectReadsItsColumns<quorin::LibraryHoldingRow>();
    expectReadsItsColumns<quorin::PhotoFileRow>();
    expectReadsItsColumns<quorin::PhotoHistogramRow>();
    expectReadsItsColumns<quorin::TransferStateRow>();
    expectReadsItsColumns<quorin::CameraRow>();
    expectReadsItsColumns<quorin::LiveFrameRow>();
    expectReadsItsColumns<quorin::LiveDeviceRow>();
    expectReadsItsColumns<quorin::LibraryPageRow>();
    expectReadsItsColumns<quorin::LibraryMarkedRow>();
    expectReadsItsColumns<quorin::PhotoDetailRow>();
    expectReadsItsColumns<quorin::PhotoTagAddableRow>();
    expectReadsItsColumns<quorin::PhotoHolderCheckRow>();
    expectReadsItsColumns<quorin::PhotoHolderRow>();
    expectReadsItsColumns<quorin::SessionRow>();
    expectReadsItsColumns<quorin::SessionTagAddableRow>();
    expectReadsItsColumns<quorin::CameraListRow>();
    expectReadsItsColumns<quorin::CameraPropertyRow>();
    expectReadsItsColumns<quorin::ImportSourceRow>();
    expectReadsItsColumns<quorin::CameraStageRow>();
}

} // namespace

#endif
