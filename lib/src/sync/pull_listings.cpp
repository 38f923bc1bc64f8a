// The pull listings' readers and adapters. Everything read here comes from the server: member
// types are checked before use, keys must be uuid texts, and nothing throws. Puller thread only.
#include "sync/pull_listings.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/uuid.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_sync_tables.h"
#include "db/db_write_scope.h"
#include "db/library_codes.h"
#include "net/http_client.h"
#include "net/url.h"

namespace zq {

namespace {

using nlohmann::json;

// Null when the value is not a JSON object or has no such key, so a non-object item and a missing
// field are read the same way.
const json* member(const json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Only integers pass: a negative number, a float such as 3.0, a string or a bool all give nullopt.
std::optional<uint64_t> unsignedOf(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    // The parser keeps non-negative integers unsigned; a value built in code may be signed.
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// A number beyond the field's range is no reading of it at all.
template <typename T> T fitted(uint64_t value)
{
    // For example, fitted<uint32_t>(5000000000) gives 0, and fitted<int64_t> of anything above
    // 2^63-1 gives 0.
    return value <= static_cast<uint64_t>(std::numeric_limits<T>::max()) ? static_cast<T>(value) : T{0};
}

template <typename T> T unsignedMember(const json& object, std::string_view key)
{
    // A missing key, a wrong type, a negative number and an out-of-range one all come back as 0,
    // so 0 cannot be told apart from an absent field.
    return fitted<T>(jsonUnsigned(object, key));
}

// Keys name rows by their text, so a key in any other form would name nothing here, or a row the
// server never meant.
String uuidMember(const json& object, std::string_view key)
{
    // The empty result is what the readers below test to skip an item.
    String text = jsonString(object, key);
    return isUuidText(text) ? text : String();
}

// Counts of one channel: exactly 256 integers of 32 bits adding up to the total.
bool readChannel(const json& item, std::string_view name, uint32_t total, std::vector<uint32_t>& counts)
{
    // Appends to counts, which may be left partly filled on failure; the caller then drops the
    // whole row.
    const json* channel = member(item, name);
    if (!channel || !channel->is_array() || channel->size() != HISTOGRAM_BINS)
        return false;
    counts.reserve(HISTOGRAM_BINS);
    // 256 values of at most 2^32-1 each add up to less than 2^40, so the 64-bit sum cannot
    // overflow.
    uint64_t sum = 0;
    for (const json& value : *channel) {
        const std::optional<uint64_t> count = unsignedOf(value);
        if (!count || *count > std::numeric_limits<uint32_t>::max())
            return false;
        sum += *count;
        counts.push_back(static_cast<uint32_t>(*count));
    }
    // For example, a total of 100 with bins adding up to 99 rejects the channel.
    return sum == total;
}

// Applies the listed objects in one transaction with the cursor of the last one applied. Each
// item runs in a savepoint of its own, so one that fails leaves nothing of itself behind.
bool applyPage(const json& items, const String& serverKey, const String& kind, const ListingAdapter& adapter,
               size_t& count)
{
    std::optional<DbWriteScope> page;
    String applied;
    size_t taken = 0;
    bool any = false;
    bool whole = true;
    // Non-object items are skipped without stopping the page and without moving the cursor.
    for (const json& item : items) {
        if (!item.is_object())
            continue;
        const String cursor = listingCursor(item);
        // An item without a cursor ends the page: the items before it are kept, and this one and
        // those after it are listed again next time.
        if (cursor.empty()) {
            whole = false;
            break;
        }
        // Opened at the first item, so that an empty listing, the usual answer, takes no write lock.
        if (!page) {
            page.emplace(dbConnection());
            if (!page->isOpen())
                return false;
        }
        DbWriteScope one(dbConnection());
        // A failing adapter or savepoint commit stops the loop at that item. For example, if items
        // A, B and C come and C fails, A and B stay applied, the cursor becomes B's, count is 2
        // and the result is false.
        if (!one.isOpen() || !adapter(item) || !one.commit()) {
            whole = false;
            break;
        }
        applied = cursor;
        ++taken;
        any = true;
    }
    // Nothing applied means no cursor write. The result is true for an empty page or one of only
    // non-objects, and false when the first object lacked a cursor or failed.
    if (!any)
        return whole;
    // The cursor is written inside the page's transaction, so it commits only together with the
    // rows it covers. On failure count keeps its earlier value.
    if (!dbSetPullCursor(serverKey, kind, applied) || !page->commit())
        return false;
    count = taken;
    return whole;
}

} // namespace

// Flags C0 controls and DEL only; bytes of 0x80 and above, as in UTF-8 text, pass.
bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

json parseListingReply(std::span<const uint8_t> body)
{
    // Exceptions are off, so malformed input yields a discarded value rather than a throw; it is
    // not an array, and the callers' is_array checks reject it.
    return json::parse(body.begin(), body.end(), nullptr, false, false);
}

// An absent key, a non-string value and an empty string all give the same empty result.
String jsonString(const json& object, std::string_view key)
{
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return String();
    return String(value->get_ref<const std::string&>());
}

uint64_t jsonUnsigned(const json& object, std::string_view key)
{
    const json* value = member(object, key);
    return value ? unsignedOf(*value).value_or(0) : 0;
}

// Only a JSON true counts: the string "true" or the number 1 reads as false.
bool jsonBool(const json& object, std::string_view key)
{
    const json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

String listingCursor(const json& item)
{
    // Falls back to changed_at when cursor is missing, not a string or empty; changed_at must
    // itself be a string.
    String cursor = jsonString(item, "cursor");
    return cursor.empty() ? jsonString(item, "changed_at") : cursor;
}

bool pullListing(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& serverKey,
                 std::string_view kind, std::string_view path, const ListingAdapter& adapter, size_t* applied)
{
    size_t count = 0;
    // Reset first, so every early return reports nothing applied.
    if (applied)
        *applied = 0;
    const String kindText(kind);
    std::string url = fmt::format("{}{}", serverUrl, path);
    const std::optional<String> cursor = dbPullCursor(serverKey, kindText);
    // With no stored cursor, or an empty one, the listing is requested from its start, with no
    // since parameter.
    if (cursor && !cursor->empty()) {
        // Escaping would carry them to the server, but no cursor the server hands out holds them.
        if (hasControlCharacter(*cursor)) {
            logFormat(ZQ_LOG_WARNING, "zqsync/pull: {} cursor holds control characters - listing not requested", kind);
            return false;
        }
        url += "?since=";
        url += percentEncode(*cursor).view();
    }
    const std::optional<HttpBytesResponse> reply = client.get(url, token);
    // A missing reply or any status other than 200 applies nothing and leaves the cursor as it
    // was.
    if (!reply || reply->status != 200)
        return false;
    const json items = parseListingReply(reply->body.span());
    if (!items.is_array()) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: {} listing was not an array", kind);
        return false;
    }
    // The result can be false while *applied is above zero: a page that stopped partway still
    // keeps what it took.
    const bool whole = applyPage(items, serverKey, kindText, adapter, count);
    if (applied)
        *applied = count;
    return whole;
}

// Only the uuid is required; every other field falls back to 0 or empty through the readers.
std::optional<CaptureSessionRow> readRemoteSession(const json& item)
{
    CaptureSessionRow row;
    row.uuid = uuidMember(item, "uuid");
    if (row.uuid.empty())
        return std::nullopt;
    row.number = unsignedMember<uint32_t>(item, "number");
    row.name = jsonString(item, "name");
    row.photographer = jsonString(item, "photographer");
    // Times are read as unsigned, so a negative time, or one above the int64_t range, is stored as
    // 0.
    row.startedAt = unsignedMember<int64_t>(item, "started_at");
    row.deletedAt = unsignedMember<int64_t>(item, "deleted_at");
    return row;
}

std::optional<TagRow> readRemoteTag(const json& item)
{
    TagRow row;
    row.targetUuid = uuidMember(item, "target_uuid");
    row.tag = jsonString(item, "tag");
    // Both the target uuid and a non-empty tag text are required.
    if (row.targetUuid.empty() || row.tag.empty())
        return std::nullopt;
    // Only these two are stored as targets; any other number would file the tag under neither.
    const uint64_t target = jsonUnsigned(item, "target");
    if (target != static_cast<uint64_t>(TagTarget::Photo) && target != static_cast<uint64_t>(TagTarget::Session))
        return std::nullopt;
    row.target = static_cast<TagTarget>(target);
    row.createdAt = unsignedMember<int64_t>(item, "created_at");
    row.deletedAt = unsignedMember<int64_t>(item, "deleted_at");
    return row;
}

std::optional<RemoteCamera> readRemoteCamera(const json& item)
{
    RemoteCamera camera;
    camera.uuid = uuidMember(item, "uuid");
    if (camera.uuid.empty())
        return std::nullopt;
    camera.make = jsonString(item, "make");
    camera.model = jsonString(item, "model");
    camera.serial = jsonString(item, "serial");
    camera.forgottenAt = unsignedMember<int64_t>(item, "forgotten_at");
    camera.forgottenUpdatedAt = unsignedMember<int64_t>(item, "forgotten_updated_at");
    return camera;
}

std::optional<RatingRow> readRemoteRating(const json& item)
{
    RatingRow row;
    row.photoUuid = uuidMember(item, "photo_uuid");
    if (row.photoUuid.empty())
        return std::nullopt;
    // A negative rating from the server reads as 0.
    row.rating = unsignedMember<int64_t>(item, "rating");
    row.updatedAt = unsignedMember<int64_t>(item, "updated_at");
    row.culledAt = unsignedMember<int64_t>(item, "culled_at");
    row.culledUpdatedAt = unsignedMember<int64_t>(item, "culled_updated_at");
    return row;
}

std::optional<HistogramRow> readRemoteHistogram(const json& item)
{
    HistogramRow row;
    row.photoUuid = uuidMember(item, "photo_uuid");
    row.total = unsignedMember<uint32_t>(item, "total");
    // A total of 0 is refused; each of the four channels must then add up to the same total.
    if (row.photoUuid.empty() || row.total == 0)
        return std::nullopt;
    if (!readChannel(item, "red", row.total, row.red) || !readChannel(item, "green", row.total, row.green) ||
        !readChannel(item, "blue", row.total, row.blue) || !readChannel(item, "luma", row.total, row.luma))
        return std::nullopt;
    return row;
}

bool applyRemoteSession(const json& item)
{
    const std::optional<CaptureSessionRow> row = readRemoteSession(item);
    // An item that cannot be read returns true: it is skipped rather than failed, so the cursor
    // moves past it instead of stopping the page there. The tag, rating and histogram appliers do
    // the same.
    return !row || dbCaptureSessionMerge(*row);
}

bool applyRemoteTag(const json& item)
{
    const std::optional<TagRow> row = readRemoteTag(item);
    return !row || dbTagMerge(*row);
}

bool applyRemoteCamera(const json& item)
{
    const std::optional<RemoteCamera> camera = readRemoteCamera(item);
    if (!camera)
        return true;
    // A camera unknown here is registered from its make, model and serial; one with neither make
    // nor model is skipped.
    if (!dbCameraGet(camera->uuid)) {
        if (camera->make.empty() && camera->model.empty())
            return true;
        const std::optional<String> local = dbCameraUpsert({String(), camera->make, camera->model}, camera->serial);
        if (!local)
            return false;
        // When registering gives a different uuid, the forget step is not applied and the listing
        // goes on, since stopping would not make the uuids match.
        if (*local != camera->uuid) {
            logFormat(ZQ_LOG_WARNING, "zqsync/pull: camera {} registers here as {} - its photos will not resolve",
                      camera->uuid, *local);
            return true;
        }
    }
    // Reached for a camera already known here, or one that registered under the server's uuid.
    return dbCameraForget(camera->uuid, camera->forgottenAt, camera->forgottenUpdatedAt);
}

bool applyRemoteRating(const json& item)
{
    const std::optional<RatingRow> row = readRemoteRating(item);
    return !row || dbRatingMergeSynced(*row);
}

bool applyRemoteHistogram(const json& item)
{
    const std::optional<HistogramRow> row = readRemoteHistogram(item);
    return !row || dbHistogramRecordSynced(*row);
}

std::vector<RemotePhoto> parsePhotoListing(std::span<const uint8_t> body)
{
    const json items = parseListingReply(body);
    if (!items.is_array()) {
        log(ZQ_LOG_WARNING, "zqsync/pull: photo listing was not an array");
        return {};
    }
    std::vector<RemotePhoto> photos;
    photos.reserve(items.size());
    for (const json& item : items) {
        RemotePhoto photo;
        photo.uuid = uuidMember(item, "uuid");
        photo.cursor = listingCursor(item);
        // Items without a usable uuid or cursor are dropped without a log line.
        if (photo.uuid.empty() || photo.cursor.empty())
            continue;
        photo.cameraUuid = uuidMember(item, "camera_uuid");
        photo.seqnum = unsignedMember<int64_t>(item, "seqnum");
        photo.cameraFilename = jsonString(item, "camera_filename");
        photo.capturedAt = unsignedMember<int64_t>(item, "captured_at");
        photo.recordedAt = unsignedMember<int64_t>(item, "recorded_at");
        photo.width = unsignedMember<uint32_t>(item, "width");
        photo.height = unsignedMember<uint32_t>(item, "height");
        photo.deletedAt = unsignedMember<int64_t>(item, "deleted_at");
        photo.filesDeletedAt = unsignedMember<int64_t>(item, "files_deleted_at");
        const uint64_t origin = jsonUnsigned(item, "origin");
        // Any origin number above storedOrigin(PhotoOrigin::Folder) is stored as 0.
        photo.origin = origin <= storedOrigin(PhotoOrigin::Folder) ? static_cast<uint8_t>(origin) : 0;
        photos.push_back(std::move(photo));
    }
    return photos;
}

bool recordRemotePhoto(const RemotePhoto& photo)
{
    // An empty uuid would have the library make a new one: a second photo, not this one.
    if (!isUuidText(photo.uuid))
        return false;
    // Only these identity and capture fields are copied; the deletion times and the cursor are not
    // carried into the row here.
    PhotoRow row;
    row.uuid = photo.uuid;
    row.cameraUuid = photo.cameraUuid;
    row.seqnum = photo.seqnum;
    row.cameraFilename = photo.cameraFilename;
    row.capturedAt = photo.capturedAt;
    row.recordedAt = photo.recordedAt;
    row.width = photo.width;
    row.height = photo.height;
    row.origin = photo.origin;
    // Success means the library returned a value for the recorded row.
    return dbPhotoRecordSynced(row).has_value();
}

} // namespace zq
