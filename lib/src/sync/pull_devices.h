// The two small pulls that tell this computer about the rest of its account: the account's device
// listing and the holders of a photo's files. Puller thread only, with its HTTP client and
// connection; the answers go to the sync tables.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/string.h"
#include "db/db_sync_tables.h"

namespace zq {

class HttpClient;

inline constexpr size_t MAX_ACCOUNT_DEVICES = 256;
inline constexpr size_t MAX_DEVICE_CAMERAS = 64;
inline constexpr size_t MAX_PHOTO_HOLDERS = 1024;

// One listed device; none without an "id" text.
std::optional<AccountDevice> readAccountDevice(const nlohmann::json& item);

// True when a usable listing is stored (or was found unchanged). Any failure empties the stored
// list: the window then shows no device rather than old ones.
bool pullDevices(HttpClient& client, std::string_view serverUrl, std::string_view token);
// Empties the stored list; always false.
bool clearAccountDevices();

// Answers the photo's holder check: true when an answer (holders, or none for a photo the server
// does not know) is stored; anything else marks the check failed.
bool pullHolders(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& photoUuid);

} // namespace zq
