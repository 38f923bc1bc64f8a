// The device listing and the holder answers, read with the listings' member readers: every member
// is type-checked and every list capped before it is stored. Puller thread only.
#include "sync/pull_devices.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/platform.h"
#include "base/uuid.h"
#include "net/http_client.h"
#include "sync/pull_listings.h"

namespace zq {

namespace {

using nlohmann::json;

// Reads the member through jsonUnsigned and keeps it only when it fits a signed 64-bit value. A
// count of 2^63 or more becomes 0 rather than wrapping to a negative time or size.
int64_t signedMember(const json& item, std::string_view key)
{
    const uint64_t value = jsonUnsigned(item, key);
    return value <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value) : 0;
}

// Builds one holder listed under `kind`, which is the key of the list it came from. An item
// without "id" text gives none and is skipped by the caller. The other members are taken as the
// readers give them.
std::optional<PhotoHolder> readHolder(const String& kind, const json& item)
{
    PhotoHolder holder;
    holder.kind = kind;
    holder.deviceId = jsonString(item, "id");
    if (holder.deviceId.empty())
        return std::nullopt;
    holder.name = jsonString(item, "name");
    holder.live = jsonBool(item, "is_live");
    holder.isYou = jsonBool(item, "is_you");
    holder.lastSeenAt = signedMember(item, "last_seen_at");
    return holder;
}

// Marks the photo's holder check failed at `now`. It always returns false, so a caller can end
// with `return holderCheckFailed(...)`. A failed mark is only logged.
bool holderCheckFailed(const String& photoUuid, int64_t now)
{
    if (!dbHolderCheckFailed(photoUuid, now))
        log(ZQ_LOG_WARNING, "zqsync/pull: could not record a failed holder check");
    return false;
}

} // namespace

std::optional<AccountDevice> readAccountDevice(const json& item)
{
    AccountDevice device;
    device.deviceId = jsonString(item, "id");
    if (device.deviceId.empty())
        return std::nullopt;
    device.name = jsonString(item, "name");
    device.platform = jsonString(item, "platform");
    device.live = jsonBool(item, "is_live");
    device.reportsCameras = jsonBool(item, "reports_cameras");
    device.pairedAt = signedMember(item, "paired_at");
    device.lastSeenAt = signedMember(item, "last_seen_at");
    device.heldOriginals = signedMember(item, "held_originals");
    device.heldOriginalBytes = signedMember(item, "held_original_bytes");
    device.heldDisplays = signedMember(item, "held_displays");
    // Only string names are kept, and skipped entries do not count toward the cap. The cap is
    // checked before each entry, so 70 names store the first 64.
    const auto cameras = item.find("cameras");
    if (cameras != item.end() && cameras->is_array()) {
        for (const json& name : *cameras) {
            if (device.cameras.size() == MAX_DEVICE_CAMERAS)
                break;
            if (name.is_string())
                device.cameras.emplace_back(name.get_ref<const std::string&>());
        }
    }
    return device;
}

// It returns false even when the clear succeeds, so pullDevices reports the failure that led here.
// The window then shows no device rather than stale ones.
bool clearAccountDevices()
{
    if (!dbReplaceAccountDevices({}))
        log(ZQ_LOG_WARNING, "zqsync/pull: could not clear the devices");
    return false;
}

bool pullDevices(HttpClient& client, std::string_view serverUrl, std::string_view token)
{
    const std::optional<HttpBytesResponse> reply = client.get(fmt::format("{}/api/devices", serverUrl), token);
    // No reply at all and any status other than 200 are treated alike: the stored list is emptied.
    if (!reply || reply->status != 200)
        return clearAccountDevices();
    const json listing = parseListingReply(reply->body.span());
    if (!listing.is_array()) {
        log(ZQ_LOG_WARNING, "zqsync/pull: device listing was not an array");
        return clearAccountDevices();
    }
    // A listing over the cap is refused whole, not cut short. With MAX_ACCOUNT_DEVICES at 256, a
    // listing of 257 entries stores an empty list.
    if (listing.size() > MAX_ACCOUNT_DEVICES) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: device listing has {} entries, over the {} believed", listing.size(),
                  MAX_ACCOUNT_DEVICES);
        return clearAccountDevices();
    }
    std::vector<AccountDevice> devices;
    // Non-object entries and devices without an id are dropped one by one. The rest are stored
    // even if none remain, and the result of the replace is returned.
    for (const json& item : listing) {
        if (!item.is_object())
            continue;
        if (std::optional<AccountDevice> device = readAccountDevice(item))
            devices.push_back(std::move(*device));
    }
    return dbReplaceAccountDevices(devices);
}

bool pullHolders(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& photoUuid)
{
    const int64_t now = nowMicros();
    // The uuid goes into the request's path; asks are made from the window's requests.
    if (!isUuidText(photoUuid))
        return holderCheckFailed(photoUuid, now);
    const std::optional<HttpBytesResponse> reply =
        client.get(fmt::format("{}/api/photos/{}/holders", serverUrl, photoUuid), token);
    // A 404 means the server does not know the photo. It is stored as an answer with no holders,
    // not as a failed check.
    if (reply && reply->status == 404)
        return dbHoldersStore(photoUuid, {}, now);
    if (!reply || reply->status != 200)
        return holderCheckFailed(photoUuid, now);
    const json answer = parseListingReply(reply->body.span());
    // find is called only on an object; for any other value `kinds` is end(). The condition below
    // tests is_object first, so end() is never dereferenced.
    const auto kinds = answer.is_object() ? answer.find("holders") : answer.end();
    if (!answer.is_object() || kinds == answer.end() || !kinds->is_object()) {
        log(ZQ_LOG_WARNING, "zqsync/pull: holder answer was not an object");
        return holderCheckFailed(photoUuid, now);
    }
    // nlohmann's object keeps its members sorted by key, so kinds come in byte order.
    std::vector<PhotoHolder> holders;
    // Lists that are not arrays are skipped. The cap counts holders across every kind, so once
    // 1024 are taken each later list breaks on its first item.
    for (const auto& [kind, list] : kinds->items()) {
        if (!list.is_array())
            continue;
        const String kindText(kind);
        for (const json& item : list) {
            if (holders.size() == MAX_PHOTO_HOLDERS)
                break;
            if (!item.is_object())
                continue;
            if (std::optional<PhotoHolder> holder = readHolder(kindText, item))
                holders.push_back(std::move(*holder));
        }
    }
    return dbHoldersStore(photoUuid, holders, now);
}

} // namespace zq
