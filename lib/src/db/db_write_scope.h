// A write unit that nests: outside a transaction it is one (a DbTransaction, "BEGIN IMMEDIATE;"),
// inside one it is a savepoint. A query module's several statements then stay one unit both when
// called alone and when a caller gathers many calls into one transaction of its own (a page of a
// pull listing). Belongs to the calling thread, like its connection.
//
// The change hooks keep no marks per savepoint: rows written and then undone back to a savepoint
// are still announced with the enclosing commit. Listeners read the rows as they are, and find
// them unchanged or gone.
#pragma once

#include <optional>

#include "db/db_connection.h"

namespace zq {

class DbWriteScope {
public:
    explicit DbWriteScope(DbConnection& connection);
    // Not committed: the scope's writes are undone (rolled back, or back to its savepoint).
    ~DbWriteScope();
    DbWriteScope(const DbWriteScope&) = delete;
    DbWriteScope& operator=(const DbWriteScope&) = delete;

    bool isOpen() const;
    bool nested() const { return !m_transaction.has_value(); }
    // Commits, or releases the savepoint into the enclosing transaction.
    bool commit();

private:
    DbConnection& m_connection;
    std::optional<DbTransaction> m_transaction;
    bool m_savepoint = false;
};

} // namespace zq
