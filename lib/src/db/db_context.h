// The database context: the library file's path and the table-id function, kept from dbOpen to
// dbClose, and the calling thread's own connection, opened on its first use. The context is
// written by the thread that opens and closes the core; every thread owns its connection.
#pragma once

#include <span>

#include "base/string.h"
#include "db/db_connection.h"
#include "db/db_hooks.h"
#include "db/db_migrate.h"

namespace zq {

// Opens a probe connection, migrates the file with the list, then keeps path and function.
bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdFunction tableIdOf);
// The calling thread's connection, opened (or reopened on the current library) when needed.
DbConnection& dbConnection();
// Closes the calling thread's connection; worker threads call it as they end.
void dbReleaseConnection();
void dbClose();
// Null while closed.
DbTableIdFunction dbTableIdFunction();

} // namespace zq
