// Sync with sync off: what opening does before it looks at the server, then nothing more.
#include "sync/sync_engine.h"

#include "base/log.h"
#include "base/platform.h"
#include "db/db_library.h"
#include "db/db_transfers.h"

namespace zq {

bool syncOpen(std::string_view url, const String&, const String&, const String&, SyncLevel, const String&,
              const String&)
{
    // Transfers cut off by the last run can never finish now.
    dbTransfersInterrupt(nowMicros());
    if (!url.empty())
        log(ZQ_LOG_WARNING, "zqsync: this build has no sync engine - sync stays off");
    dbLibrarySetSyncState(SyncState::Off);
    return true;
}

void syncClose() {}

bool syncResync()
{
    log(ZQ_LOG_WARNING, "zqsync: resync requested but sync is not running");
    return false;
}

bool syncAskHolders(const String&)
{
    return false;
}

bool syncWantDisplay(const String&, int32_t)
{
    return false;
}

} // namespace zq
