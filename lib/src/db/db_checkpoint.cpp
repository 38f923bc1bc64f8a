// The checkpointer thread: waits for a request, then runs a passive checkpoint on its own
// connection. Its state is guarded by one mutex; the thread is joined by dbCheckpointerStop.
#include "db/db_checkpoint.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/db_connection.h"
#include "db/db_context.h"

namespace zq {

namespace {

struct Checkpointer {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;    // guarded by mutex
    bool running = false;  // guarded by mutex
    bool pending = false;  // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::atomic<bool> accepting{false};
    std::atomic<uint64_t> runs{0};
};

Checkpointer& checkpointer()
{
    // Never destroyed: connections may still commit while the process exits.
    static Checkpointer& state = *new Checkpointer;
    return state;
}

void run(Checkpointer& state)
{
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            state.wake.wait(lock, [&] { return state.pending || state.stopping; });
            if (state.stopping)
                break;
            state.pending = false;
        }
        DbConnection& connection = dbConnection();
        // Passive: copies what no reader still needs and never waits for a lock; a busy result
        // (another checkpoint under way) is left for the next request.
        if (connection.isOpen() && sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                                             nullptr, nullptr) == SQLITE_OK)
            state.runs.fetch_add(1);
    }
    dbReleaseConnection();
}

} // namespace

void dbCheckpointerStart()
{
    Checkpointer& state = checkpointer();
    std::lock_guard lock(state.mutex);
    if (state.running)
        return;
    state.pending = false;
    state.stopping = false;
    state.runs = 0;
    state.running = true;
    state.thread = std::thread(run, std::ref(state));
    state.accepting = true;
}

void dbCheckpointerStop()
{
    Checkpointer& state = checkpointer();
    std::thread thread;
    {
        std::lock_guard lock(state.mutex);
        if (!state.running)
            return;
        state.accepting = false;
        state.stopping = true;
        state.running = false;
        thread = std::move(state.thread);
    }
    state.wake.notify_one();
    thread.join();
}

bool dbCheckpointRequest()
{
    Checkpointer& state = checkpointer();
    if (!state.accepting.load())
        return false;
    {
        std::lock_guard lock(state.mutex);
        if (!state.running)
            return false;
        state.pending = true;
    }
    state.wake.notify_one();
    return true;
}

uint64_t dbCheckpointsRun()
{
    return checkpointer().runs.load();
}

} // namespace zq
