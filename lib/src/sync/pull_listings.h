// Readers of the server's pull listings: the member readers every reply reader uses, the walk of
// one record listing under its cursor, the adapters that merge listed records into the library,
// and the photo listing's reader. Called on the puller thread with that thread's connection;
// nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/string.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"

namespace zq {

class HttpClient;

// A reply body as JSON, without comments; bytes that are not JSON give the discarded value, which
// is neither an array nor an object.
nlohmann::json parseListingReply(std::span<const uint8_t> body);

// A cursor holding one is not sent back: no cursor the server hands out holds them.
bool hasControlCharacter(std::string_view text);

// Member readers. A missing member, or a container that is not an object, gives the default.
// The text of a JSON string; "" reads as the null String, so it counts as absent.
String jsonString(const nlohmann::json& object, std::string_view key);
// A non-negative integer; a negative number, a fraction, an exponent, a boolean or a text give 0.
uint64_t jsonUnsigned(const nlohmann::json& object, std::string_view key);
// True only for the JSON boolean true.
bool jsonBool(const nlohmann::json& object, std::string_view key);
// An item's place in its listing: its "cursor" text, else its "changed_at" text; null when neither.
String listingCursor(const nlohmann::json& item);

// Merges one listed item. True: applied or skipped, the listing goes on. False: it could not be
// stored, and the listing stops before it.
using ListingAdapter = std::function<bool(const nlohmann::json& item)>;

// GETs serverUrl + path, since the stored cursor of (serverKey, kind), and hands every listed
// object to the adapter in order. A page is applied in one transaction together with the cursor
// of the last item applied, so an interrupted page is listed again from where it stood and a long
// page costs one commit. True when the whole page was applied; false after no reply, a status
// other than 200, a reply that is not an array (a warning), an item without a cursor or an
// adapter's false (the items before it stay applied), or a stored cursor holding control
// characters (a warning; nothing is requested). `applied`, when given, receives the number of items
// whose cursor was stored (skipped ones included): 0 when nothing of the page was committed.
bool pullListing(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& serverKey,
                 std::string_view kind, std::string_view path, const ListingAdapter& adapter,
                 size_t* applied = nullptr);

// What a listed item would merge; none for an item to skip: its key missing or not a uuid text,
// or, for a histogram, a shape that is not a whole histogram.
struct RemoteCamera {
    String uuid;
    String make;
    String model;
    String serial;
    int64_t forgottenAt = 0;
    int64_t forgottenUpdatedAt = 0;
};
std::optional<CaptureSessionRow> readRemoteSession(const nlohmann::json& item);
// Also skipped: a tag without text, or on a target other than a photo or a session.
std::optional<TagRow> readRemoteTag(const nlohmann::json& item);
std::optional<RemoteCamera> readRemoteCamera(const nlohmann::json& item);
std::optional<RatingRow> readRemoteRating(const nlohmann::json& item);
std::optional<HistogramRow> readRemoteHistogram(const nlohmann::json& item);

// The adapters of the five record listings.
bool applyRemoteSession(const nlohmann::json& item);
bool applyRemoteTag(const nlohmann::json& item);
// A camera not known here is registered from its make, model and serial; when this library
// derives another uuid for it, that is logged and nothing more is applied.
bool applyRemoteCamera(const nlohmann::json& item);
// Stored as sent unless the rating or mark held here is newer; kept also for a photo not here.
bool applyRemoteRating(const nlohmann::json& item);
bool applyRemoteHistogram(const nlohmann::json& item);

// One photo of the photo listing. Numbers too large for their field read as 0.
struct RemotePhoto {
    String uuid;
    String cameraUuid; // null when the listing's is not a uuid text
    int64_t seqnum = 0;
    String cameraFilename;
    int64_t capturedAt = 0;
    int64_t recordedAt = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    String cursor;
    int64_t deletedAt = 0;      // 0: not deleted
    int64_t filesDeletedAt = 0; // 0: files not erased
    uint8_t origin = 0;         // a PhotoOrigin; an unknown one reads as 0

    bool operator==(const RemotePhoto&) const = default;
};

// The listed photos in reply order; an element that is not an object, or lacks a uuid text or a
// cursor, is dropped. A reply that is not an array gives none (a warning).
std::vector<RemotePhoto> parsePhotoListing(std::span<const uint8_t> body);

// Records the photo as known to the server (an existing one is left as it is). False when its
// camera is not in this library or the write failed.
bool recordRemotePhoto(const RemotePhoto& photo);

} // namespace zq
