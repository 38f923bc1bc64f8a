// The migrator: the ordered list of schema steps and the walk that brings a library file up to
// the newest of them, one transaction per step. Runs on the thread that opens the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zq {

class DbConnection;

struct DbMigration {
    int32_t version;
    const char* sql;
    size_t length;
};

// Versions 1 to 45, ascending (db_migrations.cpp).
std::span<const DbMigration> dbMigrations();

// Strictly ascending versions from at least 1 (gaps allowed), each with SQL.
bool dbCheckMigrations(std::span<const DbMigration> migrations);

// Runs every step newer than the file; refuses a file newer than the list.
bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations);

} // namespace zq
