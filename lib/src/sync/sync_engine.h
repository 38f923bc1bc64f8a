// The sync engine's entry operations as the api context calls them. The engine itself (pusher,
// puller, relay) is not built yet: sync stays off, as it does for an empty server address.
// Called on the api context's thread (open, close) or a request's caller thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/string.h"
#include "db/db_library.h"

namespace zq {

bool syncOpen(std::string_view url, const String& token, const String& nodeUuid, const String& nodeName,
              SyncLevel level, const String& server, const String& accountId);
void syncClose();
bool syncResync();
bool syncAskHolders(const String& photoUuid);
bool syncWantDisplay(const String& photoUuid, int32_t seconds);

} // namespace zq
