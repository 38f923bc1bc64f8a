// The process-wide database context and the per-thread connections. The context's fields are
// written under its mutex by dbOpen/dbClose; a thread notices a new library by the generation
// and reopens its connection there instead of writing on to the file it opened before.
#include "db/db_context.h"

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "db/db_checkpoint.h"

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
    // Never destroyed: the core may still be open, or be closed from a static destructor, when
    // the process exits.
    static DbContext& ctx = *new DbContext;
    return ctx;
}

// A thread's connection is destroyed with the thread's storage; for the main thread that is at
// exit, before static destructors run. A core closed from a static destructor must not touch it
// again, so a plain flag (which outlives the storage) records that it is gone.
thread_local bool t_connectionGone = false;
struct ConnectionSlot {
    DbConnection connection;
    ~ConnectionSlot() { t_connectionGone = true; }
};
thread_local ConnectionSlot t_slot;

void closeThreadConnection()
{
    if (!t_connectionGone)
        t_slot.connection.close();
}

} // namespace

bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdFunction tableIdOf)
{
    DbContext& ctx = dbCtx();
    zq_ASSERT(ctx.opened == false);
    if (path.empty())
        return false;
    {
        DbConnection probe;
        if (!probe.openPath(path, DbJournal::AsFound))
            return false;
        if (!dbMigrate(probe, migrations))
            return false;
    }
    {
        std::lock_guard lock(ctx.mutex);
        ctx.path = path;
        ctx.tableIdOf.store(tableIdOf);
        ctx.generation.fetch_add(1);
        ctx.opened.store(true);
    }
    dbCheckpointerStart();
    return true;
}

DbConnection& dbConnection()
{
    DbContext& ctx = dbCtx();
    DbConnection& connection = t_slot.connection;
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
    closeThreadConnection();
}

void dbClose()
{
    DbContext& ctx = dbCtx();
    if (!ctx.opened.load())
        return;
    dbCheckpointerStop();
    closeThreadConnection();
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
