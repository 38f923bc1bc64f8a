// The write queue: this process's writers take the database's write lock one at a time, in the
// order they asked. SQLite's busy handler polls, so under load a write could lose the race for
// the lock again and again while later writers went ahead, until its busy limit ran out. A
// transaction (DbTransaction) and a write outside one (a DbCursor stepping a statement that
// writes) wait here for the writers of this process ahead of them, however long they take; the
// busy limit is left for connections of other processes. Any thread; nests on a thread.
#pragma once

#include <chrono>

namespace zq {

// How long a write waits in the queue before it gives up its place and leaves the decision to
// the busy limit; met only behind a writer that never ends.
inline constexpr std::chrono::milliseconds DB_WRITE_QUEUE_LIMIT{60000};

// A hold of the write lock longer than this is logged with the statement that began it.
inline constexpr std::chrono::milliseconds DB_LONG_WRITE{1000};

void dbWriteQueueEnter();
void dbWriteQueueLeave();

} // namespace zq
