// The process-wide database context and the per-thread connections. The context's fields are
// written under its mutex by dbOpen/dbClose; a thread notices a new library by the generation
// and reopens its connection there instead of writing on to the file it opened before.
#include "db/db_context.h"

#include <atomic>
#include <mutex>

#include "base/log.h"

namespace zq {

namespace {

struct DbContext {
    std::mutex mutex;
    String path; // guarded by mutex
    std::atomic<bool> opened{false};
    std::atomic<uint64_t> generation{0};
    std::atomic<DbTableIdFunction> tableIdOf{nullptr};
};

DbContext& dbCtx()
{
    static DbContext ctx;
    return ctx;
}

thread_local DbConnection t_connection;

} // namespace

bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdFunction tableIdOf)
{
    DbContext& ctx = dbCtx();
    zq_ASSERT(ctx.opened == false);
    if (path.empty())
        return false;
    {
        DbConnection probe;
        if (!probe.openPath(path))
            return false;
        if (!dbMigrate(probe, migrations))
            return false;
    }
    std::lock_guard lock(ctx.mutex);
    ctx.path = path;
    ctx.tableIdOf.store(tableIdOf);
    ctx.generation.fetch_add(1);
    ctx.opened.store(true);
    return true;
}

DbConnection& dbConnection()
{
    DbContext& ctx = dbCtx();
    DbConnection& connection = t_connection;
    zq_ASSERT(ctx.opened);
    if (!ctx.opened.load()) {
        connection.close();
        return connection;
    }
    if (connection.isOpen() && connection.contextGeneration() == ctx.generation.load())
        return connection;
    connection.close();
    String path;
    uint64_t generation = 0;
    {
        std::lock_guard lock(ctx.mutex);
        path = ctx.path;
        generation = ctx.generation.load();
    }
    if (connection.openPath(path))
        connection.setContextGeneration(generation);
    return connection;
}

void dbReleaseConnection()
{
    zq_ASSERT(dbCtx().opened);
    t_connection.close();
}

void dbClose()
{
    DbContext& ctx = dbCtx();
    if (!ctx.opened.load())
        return;
    t_connection.close();
    std::lock_guard lock(ctx.mutex);
    ctx.opened.store(false);
    ctx.path = String();
    ctx.tableIdOf.store(nullptr);
}

DbTableIdFunction dbTableIdFunction()
{
    return dbCtx().tableIdOf.load();
}

} // namespace zq
