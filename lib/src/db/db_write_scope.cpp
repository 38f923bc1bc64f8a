// DbWriteScope: a transaction at the top, a savepoint below it. Runs on the connection's thread.
#include "db/db_write_scope.h"

#include <sqlite3.h>

namespace zq {

namespace {

// One name serves every depth: scopes live on the stack, so the innermost open savepoint of that
// name is always this scope's own.
const String SAVEPOINT("SAVEPOINT zq_write_scope;");
const String RELEASE("RELEASE zq_write_scope;");
const String ROLLBACK_TO("ROLLBACK TO zq_write_scope; RELEASE zq_write_scope;");

bool inTransaction(const DbConnection& connection)
{
    return connection.isOpen() && sqlite3_get_autocommit(connection.handle()) == 0;
}

} // namespace

DbWriteScope::DbWriteScope(DbConnection& connection) : m_connection(connection)
{
    if (inTransaction(connection))
        m_savepoint = connection.exec(SAVEPOINT);
    else
        m_transaction.emplace(connection);
}

DbWriteScope::~DbWriteScope()
{
    // A failed statement may have ended the whole transaction already (SQLite does so on a full
    // disk or an I/O error); then there is no savepoint left to go back to.
    if (m_savepoint && inTransaction(m_connection))
        m_connection.exec(ROLLBACK_TO);
}

bool DbWriteScope::isOpen() const
{
    return m_transaction ? m_transaction->isOpen() : m_savepoint;
}

bool DbWriteScope::commit()
{
    if (m_transaction)
        return m_transaction->commit();
    if (!m_savepoint || !inTransaction(m_connection) || !m_connection.exec(RELEASE))
        return false;
    m_savepoint = false;
    return true;
}

} // namespace zq
