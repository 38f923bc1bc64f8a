// The migrator: the ordered list of schema steps and the walk that brings a library file up to
// the newest of them, one transaction per step. Runs on the thread that opens the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zq {

class DbConnection;

struct DbMigration {
    int32_t version;
    const char* sql;
    size_t length;
};

// A value a step names as a parameter (":name"), bound rather than written into its text.
struct DbMigrationParameter {
    std::string_view name; // with its ':'
    std::string_view value;
};

// Versions 1 to 45, ascending (db_migrations.cpp).
std::span<const DbMigration> dbMigrations();
// The build's settings the steps name (db_migrations.cpp).
std::span<const DbMigrationParameter> dbMigrationParameters();

// Strictly ascending versions from at least 1 (gaps allowed), each with SQL.
bool dbCheckMigrations(std::span<const DbMigration> migrations);

// Runs every step newer than the file, after switching it to WAL; refuses a file newer than the
// list (or of an impossible version) before anything is written to it.
// A step naming a parameter missing from the list fails.
bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations,
               std::span<const DbMigrationParameter> parameters = dbMigrationParameters());

} // namespace zq
