// Checkpoints of the library file's write-ahead log on a thread of their own, so that no writer
// (a rating keystroke) waits for the copy into the file and its fsync. Started by dbOpen and
// stopped by dbClose on the thread that opens the core; any connection's thread may ask.
#pragma once

#include <cstdint>

namespace zq {

// The log length, in pages, past which a commit asks for a checkpoint (SQLite's own default).
inline constexpr int DB_CHECKPOINT_PAGES = 1000;

void dbCheckpointerStart();
void dbCheckpointerStop();
// Asks the checkpointer to run; false while none is running (the caller checkpoints itself).
bool dbCheckpointRequest();
// Checkpoints the checkpointer has run since it started.
uint64_t dbCheckpointsRun();

} // namespace zq
