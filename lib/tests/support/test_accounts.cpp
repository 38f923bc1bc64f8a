// The account model behind the test server's scripted routes: the server's HTTP API as the sync
// engine meets it (pushes, pull listings with cursors, files, devices, holders, relay fetches).
// Impl::mutex guards the store; it is released before a device is sent to or a responder runs.
#include "test_accounts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace zqtest {

namespace {

using json = nlohmann::json;

// A photo listing's limit query is capped at kMaxListingLimit (limit=5000 gives 1000); with no
// limit given, kDefaultPhotoLimit applies.
constexpr size_t kMaxListingLimit = 1000;
constexpr size_t kDefaultPhotoLimit = 500;
// Record listings take no limit: each reply holds at most this many, the rest after its last cursor.
constexpr size_t kRecordReplyCap = 1000;

// Wall-clock microseconds since the epoch, stored as a device's pairedAt.
int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A Content-Type header is added only when there is a body, so an empty reply carries none.
TestReply reply(int status, std::string body = {}, std::string type = "application/json")
{
    TestReply out;
    out.status = status;
    out.body = std::move(body);
    if (!out.body.empty()) {
        out.headers.emplace_back("Content-Type", std::move(type));
    }
    return out;
}

TestReply jsonReply(const json& value)
{
    return reply(200, value.dump());
}

// The status given, with a JSON body of the form {"error": why}.
TestReply error(int status, const std::string& why)
{
    return reply(status, json{{"error", why}}.dump());
}

// Lowercases only A–Z and leaves every other byte, including UTF-8, as it is. It is used for the
// case-insensitive "Bearer " prefix and for tag keys.
std::string asciiFold(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Standard base64 with '=' padding; none for anything else.
std::optional<std::string> decodeBase64(const std::string& text)
{
    // Input is taken in groups of four characters; a length that is not a multiple of four is
    // refused. An empty input gives an empty result.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int pad = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            uint32_t value = 0;
            if (c == '=') {
                // Padding only at the very end, in the last two places.
                if (i + 4 != text.size() || j < 2) {
                    return std::nullopt;
                }
                ++pad;
            } else {
                if (pad > 0) {
                    return std::nullopt;
                }
                const size_t at = alphabet.find(c);
                if (at == std::string::npos) {
                    return std::nullopt;
                }
                value = static_cast<uint32_t>(at);
            }
            // Each character adds six bits and padding adds zeros, so four characters fill 24
            // bits. A last group with one '=' yields two bytes, and one with two yields one byte.
            group = (group << 6) | value;
        }
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (pad < 2) {
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        }
        if (pad < 1) {
            out.push_back(static_cast<char>(group & 0xFF));
        }
    }
    return out;
}

// A member that is a non-empty string, or none.
std::optional<std::string> textMember(const json& object, const char* key)
{
    auto it = object.find(key);
    // An empty string counts as absent, so a push with "uuid": "" is refused with 400 rather than
    // stored under an empty key.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<int64_t> integerMember(const json& object, const char* key)
{
    auto it = object.find(key);
    // Only JSON integers qualify; a number written with a fraction or exponent reads as absent.
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<int64_t>();
}

// The first character (the leading '/') is skipped and the rest is split on '/'.
// "/api/photos/P/holders" gives ["api","photos","P","holders"]. A trailing slash leaves an empty
// last part, so "/thumbnails/" gives ["thumbnails",""], which the route checks refuse.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 1;
    while (at <= path.size()) {
        const size_t end = path.find('/', at);
        parts.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return parts;
}

// One query member of a target ("a=1&b=2"), undecoded; none when absent.
std::optional<std::string> queryMember(const std::string& target, const std::string& name)
{
    // Members are checked in order and the first with the name wins. A name with no '=' yields an
    // empty string, and values are not percent-decoded. Example: "/api/photos?since=5&limit=2"
    // with "limit" gives "2".
    const size_t q = target.find('?');
    if (q == std::string::npos) {
        return std::nullopt;
    }
    size_t at = q + 1;
    while (at <= target.size()) {
        size_t end = target.find('&', at);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string pair = target.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<uint64_t> parseDecimal(const std::string& text)
{
    // Cursors are handed out zero-padded; the zeros carry nothing.
    size_t start = 0;
    // Leading zeros are skipped but the last digit is always kept, so "000" parses as 0 rather
    // than failing as empty.
    while (start + 1 < text.size() && text[start] == '0') {
        ++start;
    }
    const std::string digits = text.substr(start);
    // At most 19 digits, so value * 10 + digit always stays within uint64_t. Signs, spaces and any
    // other characters are refused.
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// What each push path stores, keyed by which members, and whose uuid it claims or must not touch.
enum class Owned { None, Photo, Session, Node, TagTarget };

// keys are the body members whose values, joined by '|', form the record's key within its push
// path; owned picks the namespace of the owner entry checked before storing.
struct PushPath {
    const char* path;
    std::vector<const char*> keys;
    Owned owned;
    const char* ownerMember; // the member naming the owned uuid
    bool claims;             // a first push makes the uuid this account's
};

// Only /nodes, /photos and /capture-sessions claim a free uuid. The other owned paths are refused
// when another account holds the uuid, but a push for an unclaimed one is stored without claiming
// it.
const std::vector<PushPath>& pushPaths()
{
    static const std::vector<PushPath> paths = {
        {"/camera-models", {"uuid"}, Owned::None, nullptr, false},
        {"/cameras", {"uuid"}, Owned::None, nullptr, false},
        {"/camera-seqnums", {"camera_uuid"}, Owned::None, nullptr, false},
        {"/nodes", {"uuid"}, Owned::Node, "uuid", true},
        {"/photos", {"uuid"}, Owned::Photo, "uuid", true},
        {"/photo-sessions", {"photo_uuid"}, Owned::Photo, "photo_uuid", false},
        {"/ratings", {"photo_uuid"}, Owned::Photo, "photo_uuid", false},
        {"/photo-histograms", {"photo_uuid"}, Owned::Photo, "photo_uuid", false},
        {"/renditions", {"photo_uuid", "kind"}, Owned::Photo, "photo_uuid", false},
        {"/rendition-releases", {"photo_uuid"}, Owned::Photo, "photo_uuid", false},
        {"/capture-sessions", {"uuid"}, Owned::Session, "uuid", true},
        {"/tags", {"target_uuid", "tag"}, Owned::TagTarget, "target_uuid", false},
    };
    return paths;
}

// Record listings: listing path -> the push path whose records it lists.
const std::map<std::string, std::string>& listingPaths()
{
    // Only these push paths can be listed; records of camera models, seqnums, nodes, renditions
    // and photo sessions are reached only through other routes.
    static const std::map<std::string, std::string> paths = {
        {"/api/capture-sessions", "/capture-sessions"},
        {"/api/tags", "/tags"},
        {"/api/cameras", "/cameras"},
        {"/api/ratings", "/ratings"},
        {"/api/photo-histograms", "/photo-histograms"},
        {"/api/photos", "/photos"},
    };
    return paths;
}

// The same "photo|kind" form as a rendition record's key (photo_uuid, then kind), so files,
// holdings and rendition records of one file share a key.
std::string fileKey(const std::string& photo, const std::string& kind)
{
    return photo + "|" + kind;
}

// seq is the account's sequence number at the record's last change; 0 marks a slot that map access
// has just made and nothing has been stored in yet.
struct Record {
    json body;
    std::string bytes; // a rendition's decoded "bytes"
    uint64_t seq = 0;
};

// seq counts every stored change in the account; a listing returns the records whose seq is above
// its since cursor.
struct Account {
    uint64_t seq = 0;
    std::map<std::string, std::map<std::string, Record>> records; // push path -> key -> record
    std::map<std::string, std::set<std::string>> holdings;        // photo|kind -> device uuids
    std::map<std::string, std::string> files;                     // photo|kind -> bytes put by the test
};

// Kept in the devices map by token. A revoked device stays there, so its holdings remain, but its
// token is refused.
struct Device {
    std::string account;
    std::string uuid;
    std::string name;
    std::string token;
    int64_t pairedAt = 0;
    bool revoked = false;
};

// A fetch sent to a holder and not yet answered.
struct Pending {
    std::string account;
    std::string fileKey;
    size_t fetchIndex = 0;
    std::set<std::string> askers; // device uuids told {"type":"changed"} once the file is here
};

} // namespace

struct TestAccounts::Impl {
    explicit Impl(TestRelayPort& port) : relay(port) {}

    // Everything below is guarded by mutex.
    const Device* deviceOf(const TestRequest& request) const
    {
        const auto header = request.header("Authorization");
        if (!header || header->size() < 7 || asciiFold(header->substr(0, 7)) != "bearer ") {
            return nullptr;
        }
        auto it = devices.find(header->substr(7));
        if (it == devices.end() || it->second.revoked) {
            return nullptr;
        }
        return &it->second;
    }

    // Photo-owned paths use photo_uuid and fall back to uuid for a /photos push itself. A tag with
    // target 2 belongs to a session and any other target to a photo:
    // {"target":2,"target_uuid":"S"} gives "session:S".
    std::string ownerKey(Owned owned, const json& body) const
    {
        switch (owned) {
        case Owned::Photo:
            return "photo:" + body.value("photo_uuid", body.value("uuid", std::string()));
        case Owned::Session:
            return "session:" + body.value("uuid", std::string());
        case Owned::Node:
            return "node:" + body.value("uuid", std::string());
        case Owned::TagTarget:
            return std::string(integerMember(body, "target").value_or(0) == 2 ? "session:" : "photo:") +
                   body.value("target_uuid", std::string());
        case Owned::None:
            break;
        }
        return {};
    }

    // The connected devices of an account other than `except`, by their relay connection number.
    std::vector<uint64_t> connectionsOf(const std::vector<std::pair<uint64_t, std::string>>& connected,
                                        const std::string& account, const std::string& exceptToken) const
    {
        // Connections of the same account are listed unless they use the pusher's token, so every
        // connection holding that token is left out, while other devices are told of the change.
        std::vector<uint64_t> out;
        for (const auto& [id, authorization] : connected) {
            if (authorization.size() < 7 || asciiFold(authorization.substr(0, 7)) != "bearer ") {
                continue;
            }
            const std::string token = authorization.substr(7);
            auto it = devices.find(token);
            if (it != devices.end() && !it->second.revoked && it->second.account == account && token != exceptToken) {
                out.push_back(id);
            }
        }
        return out;
    }

    struct Outcome {
        TestReply reply;
        std::vector<uint64_t> notify; // connections to tell {"type":"changed"}
    };

    // Values two computers may change keep the later write, each by its own stamp (ties go to the
    // incoming one), and soft deletions the later time: a push made offline with older values
    // does not undo a newer one already stored.
    static void mergeStamped(const std::string& path, const json& stored, json& incoming)
    {
        // Example: stored rating 5 with updated_at 200 and an incoming rating 3 with updated_at
        // 100 leave the incoming body with rating 5 and updated_at 200. When either stamp is
        // missing or they are equal, the incoming values stand.
        const auto keepNewer = [&](std::initializer_list<const char*> values, const char* stamp) {
            const auto was = integerMember(stored, stamp);
            const auto now = integerMember(incoming, stamp);
            if (!was || !now || *now >= *was) {
                return;
            }
            for (const char* value : values) {
                if (stored.contains(value)) {
                    incoming[value] = stored[value];
                }
            }
            incoming[stamp] = *was;
        };
        // Only raises an incoming time to the stored one when both are present; an incoming time
        // that is later or equal is kept.
        const auto keepLater = [&](const char* time) {
            const auto was = integerMember(stored, time);
            const auto now = integerMember(incoming, time);
            if (was && now && *was > *now) {
                incoming[time] = *was;
            }
        };
        if (path == "/ratings") {
            keepNewer({"rating"}, "updated_at");
            keepNewer({"culled_at"}, "culled_updated_at");
        } else if (path == "/photo-sessions") {
            keepNewer({"session_uuid"}, "updated_at");
        } else if (path == "/photos") {
            keepLater("deleted_at");
            keepLater("files_deleted_at");
        } else if (path == "/capture-sessions") {
            keepLater("deleted_at");
        } else if (path == "/tags") {
            keepLater("created_at");
            keepLater("deleted_at");
        }
    }

    Outcome push(const PushPath& route, const TestRequest& request, const Device& device,
                 const std::vector<std::pair<uint64_t, std::string>>& connected)
    {
        // A body the server kept only in part (the declared size exceeds what was read) gets 413
        // before any parsing.
        if (request.bodySize > request.body.size()) {
            return {error(413, "body too large"), {}};
        }
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            return {error(400, "not a JSON object"), {}};
        }
        std::string key;
        // A tag's key is its target number, its target uuid and the tag lowercased, so "Red" and
        // "red" on the same target share one record.
        if (std::string(route.path) == "/tags") {
            const auto target = integerMember(body, "target");
            const auto targetUuid = textMember(body, "target_uuid");
            const auto tag = textMember(body, "tag");
            if (!target || !targetUuid || !tag) {
                return {error(400, "missing target, target_uuid or tag"), {}};
            }
            key = std::to_string(*target) + "|" + *targetUuid + "|" + asciiFold(*tag);
        } else {
            for (const char* member : route.keys) {
                const auto value = textMember(body, member);
                if (!value) {
                    return {error(400, std::string("missing ") + member), {}};
                }
                key += (key.empty() ? "" : "|") + *value;
            }
        }
        // Creates the account when this is its first push.
        Account& account = accounts[device.account];

        // Ownership is checked before anything is stored, so a 409 leaves the account unchanged. A
        // claim is made only when no account holds the uuid yet.
        if (route.owned != Owned::None) {
            const std::string owner = ownerKey(route.owned, body);
            auto it = owners.find(owner);
            if (it != owners.end() && it->second != device.account) {
                return {error(409, "held by another account"), {}};
            }
            if (it == owners.end() && route.claims) {
                owners[owner] = device.account;
            }
        }

        std::string bytes;
        const std::string path = route.path;
        // The "bytes" member is decoded and kept apart in Record.bytes and removed from the body,
        // so listings and record() carry no file data. The pusher becomes a holder of photo|kind
        // even when it sent no bytes.
        if (path == "/renditions") {
            if (body.contains("bytes")) {
                const auto decoded =
                    body["bytes"].is_string() ? decodeBase64(body["bytes"].get<std::string>()) : std::nullopt;
                if (!decoded) {
                    return {error(400, "bytes are not base64"), {}};
                }
                bytes = *decoded;
                body.erase("bytes");
            }
            account.holdings[key].insert(device.uuid);
        }
        // Here the key is the photo uuid alone, joined with each kind string into a holding key.
        // The route returns before any record is stored, so a release never bumps seq and is never
        // listed.
        if (path == "/rendition-releases") {
            const auto kinds = body.find("kinds");
            if (kinds == body.end() || !kinds->is_array()) {
                return {error(400, "missing kinds"), {}};
            }
            for (const auto& kind : *kinds) {
                if (kind.is_string()) {
                    account.holdings[fileKey(key, kind.get<std::string>())].erase(device.uuid);
                }
            }
            return {jsonReply(json{{"ok", true}}), {}};
        }
        // Example: stored next_seqnum 10 with updated_at 500 and an incoming 7 with 600 store 10
        // with 600, and that stored body is the reply.
        if (path == "/camera-seqnums") {
            const auto next = integerMember(body, "next_seqnum");
            const auto updated = integerMember(body, "updated_at");
            if (!next || !updated) {
                return {error(400, "missing next_seqnum or updated_at"), {}};
            }
            // The server keeps the larger of each, and tells the pusher what it holds now.
            auto it = account.records[path].find(key);
            if (it != account.records[path].end()) {
                body["next_seqnum"] = std::max(*next, it->second.body.value("next_seqnum", int64_t{0}));
                body["updated_at"] = std::max(*updated, it->second.body.value("updated_at", int64_t{0}));
            }
        }

        // Map access creates an empty slot with seq 0; only an existing record is merged with the
        // push.
        auto& slot = account.records[path][key];
        if (slot.seq != 0) {
            mergeStamped(path, slot.body, body);
        }
        // The comparison is made after merging, so an identical re-push keeps its seq and tells
        // nobody, and cursors do not move for it.
        const bool changed = slot.seq == 0 || slot.body != body || slot.bytes != bytes;
        std::vector<uint64_t> notify;
        if (changed) {
            slot.body = body;
            slot.bytes = std::move(bytes);
            slot.seq = ++account.seq;
            notify = connectionsOf(connected, device.account, device.token);
        }
        // Wakes waitForRelayFetches on every push; its predicate on the fetch count decides
        // whether it returns.
        changes.notify_all();
        if (path == "/camera-seqnums") {
            return {jsonReply(slot.body), notify};
        }
        return {jsonReply(json{{"ok", true}}), notify};
    }

    TestReply listing(const std::string& path, const TestRequest& request, const Device& device) const
    {
        const std::string& pushPath = listingPaths().at(path);
        uint64_t since = 0;
        // A since that does not parse is refused; an absent one lists from the start.
        if (auto text = queryMember(request.target, "since")) {
            auto parsed = parseDecimal(*text);
            if (!parsed) {
                return error(400, "since is not a cursor of this server");
            }
            since = *parsed;
        }
        size_t limit = kRecordReplyCap;
        bool newest = false;
        // Only photo listings take a limit and "order=newest"; every other listing runs oldest
        // first and caps each reply at kRecordReplyCap.
        if (pushPath == "/photos") {
            limit = kDefaultPhotoLimit;
            if (auto text = queryMember(request.target, "limit")) {
                auto parsed = parseDecimal(*text);
                if (!parsed || *parsed == 0) {
                    return error(400, "bad limit");
                }
                limit = static_cast<size_t>(std::min<uint64_t>(*parsed, kMaxListingLimit));
            }
            newest = queryMember(request.target, "order").value_or("oldest") == "newest";
        }
        std::vector<const Record*> rows;
        auto account = accounts.find(device.account);
        if (account != accounts.end()) {
            auto records = account->second.records.find(pushPath);
            if (records != account->second.records.end()) {
                for (const auto& entry : records->second) {
                    // Strictly greater, so a client passing the last cursor it was given sees only
                    // later changes.
                    if (entry.second.seq > since) {
                        rows.push_back(&entry.second);
                    }
                }
            }
        }
        // Each seq in an account is unique, so the order is total. The cut to the limit comes
        // after sorting: with 1500 changed tags and since 0, the reply holds the first 1000 by
        // seq, and the next call continues from the 1000th's cursor.
        std::sort(rows.begin(), rows.end(),
                  [newest](const Record* a, const Record* b) { return newest ? a->seq > b->seq : a->seq < b->seq; });
        json out = json::array();
        for (const Record* row : rows) {
            if (out.size() >= limit) {
                break;
            }
            json item = row->body;
            if (pushPath == "/cameras") {
                // A camera is listed with its model's names, which another library registers it by.
                const std::string modelUuid = item.value("model_uuid", std::string());
                // Rows exist only when the account was found, so account is valid here.
                auto models = account->second.records.find("/camera-models");
                if (models != account->second.records.end()) {
                    auto model = models->second.find(modelUuid);
                    if (model != models->second.end()) {
                        item["make"] = model->second.body.value("make", std::string());
                        item["model"] = model->second.body.value("model", std::string());
                    }
                }
            }
            // Zero-padded, so that cursors also sort as text.
            std::string cursor = std::to_string(row->seq);
            // Padded to 20 digits: seq 42 becomes "00000000000000000042", which parseDecimal turns
            // back into 42.
            item["cursor"] = std::string(20 - std::min<size_t>(cursor.size(), 20), '0') + cursor;
            out.push_back(std::move(item));
        }
        return jsonReply(out);
    }

    // A photo is known to an account only once a /photos push from it has claimed the uuid.
    bool photoKnown(const std::string& account, const std::string& photo) const
    {
        auto it = owners.find("photo:" + photo);
        return it != owners.end() && it->second == account;
    }

    // A device posts the uuids of its cameras and is listed with their names, as its model's
    // records give them; a camera the account has no record of keeps its uuid.
    static std::string cameraName(const std::map<std::string, std::map<std::string, Record>>& records,
                                  const std::string& uuid)
    {
        const auto find = [&](const char* path, const std::string& key) -> const json* {
            auto table = records.find(path);
            if (table == records.end()) {
                return nullptr;
            }
            auto row = table->second.find(key);
            return row == table->second.end() ? nullptr : &row->second.body;
        };
        const json* camera = find("/cameras", uuid);
        const json* model = camera ? find("/camera-models", camera->value("model_uuid", std::string())) : nullptr;
        const std::string name = model ? model->value("model", std::string()) : std::string();
        return name.empty() ? uuid : name;
    }

    // The node record pushed under the device's own uuid fills platform, last_seen_at and the
    // camera names, and marks reports_cameras. It supplies the name only when the device was added
    // without one.
    json deviceObject(const Device& device, const std::set<std::string>& live) const
    {
        json out{{"id", device.uuid},
                 {"name", device.name},
                 {"platform", ""},
                 {"is_live", live.count(device.uuid) > 0},
                 {"reports_cameras", false},
                 {"cameras", json::array()},
                 {"paired_at", device.pairedAt},
                 {"last_seen_at", 0}};
        auto account = accounts.find(device.account);
        if (account == accounts.end()) {
            return out;
        }
        const auto& nodes = account->second.records;
        if (auto table = nodes.find("/nodes"); table != nodes.end()) {
            if (auto node = table->second.find(device.uuid); node != table->second.end()) {
                const json& body = node->second.body;
                if (device.name.empty()) {
                    out["name"] = body.value("name", std::string());
                }
                out["platform"] = body.value("platform", std::string());
                out["last_seen_at"] = body.value("last_seen_at", int64_t{0});
                out["reports_cameras"] = true;
                if (body.contains("cameras") && body["cameras"].is_array()) {
                    json names = json::array();
                    for (const json& camera : body["cameras"]) {
                        if (camera.is_string()) {
                            names.push_back(cameraName(nodes, camera.get<std::string>()));
                        }
                    }
                    out["cameras"] = names;
                }
            }
        }
        int64_t originals = 0;
        int64_t originalBytes = 0;
        int64_t displays = 0;
        const auto& renditions = account->second.records;
        auto table = renditions.find("/renditions");
        // The held counts come from the holdings this device is in; the kind is the text after the
        // first '|'. An original's size comes from the byte_size of the rendition record with the
        // same key.
        for (const auto& [key, holders] : account->second.holdings) {
            if (!holders.count(device.uuid)) {
                continue;
            }
            const std::string kind = key.substr(key.find('|') + 1);
            if (kind == "original") {
                ++originals;
                if (table != renditions.end()) {
                    if (auto row = table->second.find(key); row != table->second.end()) {
                        originalBytes += row->second.body.value("byte_size", int64_t{0});
                    }
                }
            } else if (kind == "original-display") {
                ++displays;
            }
        }
        out["held_originals"] = originals;
        out["held_original_bytes"] = originalBytes;
        out["held_displays"] = displays;
        return out;
    }

    std::set<std::string> liveDevices(const std::vector<std::pair<uint64_t, std::string>>& connected) const
    {
        std::set<std::string> live;
        for (const auto& entry : connected) {
            // The token is taken as everything after the first seven characters; a header of seven
            // characters or fewer names no device.
            if (entry.second.size() > 7) {
                auto it = devices.find(entry.second.substr(7));
                if (it != devices.end() && !it->second.revoked) {
                    live.insert(it->second.uuid);
                }
            }
        }
        return live;
    }

    TestReply holdersOf(const std::string& photo, const Device& device,
                        const std::vector<std::pair<uint64_t, std::string>>& connected) const
    {
        // Refused with 404 unless the asker's account owns the photo.
        if (!photoKnown(device.account, photo)) {
            return error(404, "no such photo");
        }
        const auto live = liveDevices(connected);
        json holders = json::object();
        const auto& account = accounts.at(device.account);
        const std::string prefix = photo + "|";
        // Each kind of this photo with at least one holder maps to a list of them. A kind whose
        // holders have all released it is left out rather than given an empty list. Example:
        // holdings "P|original" {A, B} give {"original": [A, B]}.
        for (const auto& [key, uuids] : account.holdings) {
            if (key.compare(0, prefix.size(), prefix) != 0 || uuids.empty()) {
                continue;
            }
            json list = json::array();
            for (const auto& uuid : uuids) {
                const Device* holder = nullptr;
                // The name is found by scanning every device of the account, revoked ones
                // included; the last match wins.
                for (const auto& entry : devices) {
                    if (entry.second.uuid == uuid && entry.second.account == device.account) {
                        holder = &entry.second;
                    }
                }
                json item{{"id", uuid},
                          {"name", holder ? holder->name : std::string()},
                          {"is_live", live.count(uuid) > 0},
                          {"is_you", uuid == device.uuid},
                          {"last_seen_at", 0}};
                list.push_back(std::move(item));
            }
            holders[key.substr(prefix.size())] = std::move(list);
        }
        return jsonReply(json{{"holders", holders}});
    }

    TestRelayPort& relay;
    mutable std::mutex mutex;
    mutable std::condition_variable changes;
    std::map<std::string, Account> accounts;
    std::map<std::string, Device> devices;     // by token
    std::map<std::string, std::string> owners; // "photo:uuid", "session:uuid", "node:uuid" -> account
    std::vector<TestRelayFetch> fetches;
    std::map<std::string, Pending> pending; // by request id
    // How long a holder has to answer a relay fetch before it is marked "timeout".
    std::chrono::milliseconds relayTimeout{10000};
    uint64_t nextToken = 1;
    uint64_t nextRequest = 1;
    // Set by shutdown; no relay fetch is started once it is set.
    bool stopped = false;
};

TestAccounts::TestAccounts(TestRelayPort& relay) : m_impl(std::make_unique<Impl>(relay)) {}

TestAccounts::~TestAccounts() = default;

void TestAccounts::addAccount(const std::string& account)
{
    std::lock_guard lock(m_impl->mutex);
    // Map access makes an empty account and leaves an existing one as it is. Once any account
    // exists, checkUpgrade demands a valid token.
    m_impl->accounts[account];
}

std::string TestAccounts::addDevice(const std::string& account, const std::string& deviceUuid, const std::string& name)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[account];
    // Distinct per server and per device, and nothing a test would type by chance.
    const std::string token = "tok-" + std::to_string(m_impl->nextToken++) + "-" + deviceUuid;
    m_impl->devices[token] = Device{account, deviceUuid, name, token, nowMicros(), false};
    return token;
}

// An unknown token is ignored. The device stays in the map, so its holdings and its place in the
// holders lists remain.
void TestAccounts::revoke(const std::string& token)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->devices.find(token);
    if (it != m_impl->devices.end()) {
        it->second.revoked = true;
    }
}

// The stored body as JSON text; a rendition's bytes are not part of it.
std::optional<std::string> TestAccounts::record(const std::string& account, const std::string& path,
                                                const std::string& key) const
{
    std::lock_guard lock(m_impl->mutex);
    auto a = m_impl->accounts.find(account);
    if (a == m_impl->accounts.end()) {
        return std::nullopt;
    }
    auto table = a->second.records.find(path);
    if (table == a->second.records.end()) {
        return std::nullopt;
    }
    auto row = table->second.find(key);
    if (row == table->second.end()) {
        return std::nullopt;
    }
    return row->second.body.dump();
}

std::vector<std::string> TestAccounts::recordKeys(const std::string& account, const std::string& path) const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> keys;
    auto a = m_impl->accounts.find(account);
    if (a != m_impl->accounts.end()) {
        auto table = a->second.records.find(path);
        if (table != a->second.records.end()) {
            for (const auto& entry : table->second) {
                keys.push_back(entry.first);
            }
        }
    }
    return keys;
}

// 0 for an unknown account or one with no stored change yet.
uint64_t TestAccounts::changeSequence(const std::string& account) const
{
    std::lock_guard lock(m_impl->mutex);
    auto a = m_impl->accounts.find(account);
    return a == m_impl->accounts.end() ? 0 : a->second.seq;
}

// A file put by the test or delivered through the relay takes precedence over a rendition's pushed
// bytes; empty rendition bytes count as none.
std::optional<std::string> TestAccounts::fileBytes(const std::string& account, const std::string& photoUuid,
                                                   const std::string& kind) const
{
    std::lock_guard lock(m_impl->mutex);
    auto a = m_impl->accounts.find(account);
    if (a == m_impl->accounts.end()) {
        return std::nullopt;
    }
    const std::string key = fileKey(photoUuid, kind);
    if (auto file = a->second.files.find(key); file != a->second.files.end()) {
        return file->second;
    }
    auto table = a->second.records.find("/renditions");
    if (table != a->second.records.end()) {
        auto row = table->second.find(key);
        if (row != table->second.end() && !row->second.bytes.empty()) {
            return row->second.bytes;
        }
    }
    return std::nullopt;
}

std::vector<std::string> TestAccounts::holders(const std::string& account, const std::string& photoUuid,
                                               const std::string& kind) const
{
    std::lock_guard lock(m_impl->mutex);
    auto a = m_impl->accounts.find(account);
    if (a == m_impl->accounts.end()) {
        return {};
    }
    auto it = a->second.holdings.find(fileKey(photoUuid, kind));
    if (it == a->second.holdings.end()) {
        return {};
    }
    return {it->second.begin(), it->second.end()};
}

std::vector<TestRelayFetch> TestAccounts::relayFetches() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->fetches;
}

// Counts every fetch ever started, whatever its outcome.
bool TestAccounts::waitForRelayFetches(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changes.wait_for(lock, timeout, [&] { return m_impl->fetches.size() >= n; });
}

// Replaces any bytes already held under that key, including ones delivered through the relay.
void TestAccounts::putFile(const std::string& account, const std::string& photoUuid, const std::string& kind,
                           std::string bytes)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[account].files[fileKey(photoUuid, kind)] = std::move(bytes);
}

// Applies to fetches started afterwards; each fetch's timer is armed with the value in force when
// it starts.
void TestAccounts::setRelayTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->relayTimeout = timeout;
}

// Returns false, without touching the model, for any request that matches none of its routes, so
// another handler may take it. Every matched request is answered through respond only after the
// model's lock is released.
bool TestAccounts::handle(const TestRequest& request, TestResponder respond)
{
    const std::string path = request.path();
    const auto parts = splitPath(path);
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    // Which route of the model this is, before anything else: unknown ones are not ours.
    const PushPath* pushRoute = nullptr;
    // Push paths are distinct, so at most one route matches.
    for (const auto& route : pushPaths()) {
        if (post && path == route.path) {
            pushRoute = &route;
        }
    }
    const bool isListing = get && listingPaths().count(path) > 0;
    const bool isDevices = get && path == "/api/devices";
    const bool isHolders = get && parts.size() == 4 && parts[0] == "api" && parts[1] == "photos" &&
                           parts[3] == "holders" && !parts[2].empty();
    std::optional<std::pair<std::string, std::string>> file; // photo, kind
    // Three shapes name a file: /photos/P/download for the original, /thumbnails/P for its
    // thumbnail, and /photos/P/renditions/K for any kind K.
    if (get && parts.size() == 3 && parts[0] == "photos" && parts[2] == "download" && !parts[1].empty()) {
        file.emplace(parts[1], "original");
    } else if (get && parts.size() == 2 && parts[0] == "thumbnails" && !parts[1].empty()) {
        file.emplace(parts[1], "original-thumbnail");
    } else if (get && parts.size() == 4 && parts[0] == "photos" && parts[2] == "renditions" && !parts[1].empty() &&
               !parts[3].empty()) {
        file.emplace(parts[1], parts[3]);
    }
    const bool isFetchResult = post && path == "/api/device/fetch-result";
    if (!pushRoute && !isListing && !isDevices && !isHolders && !file && !isFetchResult) {
        return false;
    }

    // Who is connected, asked before the model's lock (the server's lock never comes after it).
    const auto connected = m_impl->relay.deviceAuthorizations();
    std::vector<uint64_t> notify;
    std::optional<std::pair<uint64_t, std::string>> envelope; // relay connection, text
    TestReply out;
    {
        std::lock_guard lock(m_impl->mutex);
        const Device* devicePtr = m_impl->deviceOf(request);
        if (!devicePtr) {
            out = error(401, "no valid token");
        } else if (pushRoute) {
            auto outcome = m_impl->push(*pushRoute, request, *devicePtr, connected);
            out = std::move(outcome.reply);
            notify = std::move(outcome.notify);
        } else if (isListing) {
            out = m_impl->listing(path, request, *devicePtr);
        } else if (isDevices) {
            const auto live = m_impl->liveDevices(connected);
            json list = json::array();
            for (const auto& entry : m_impl->devices) {
                if (entry.second.account == devicePtr->account && !entry.second.revoked) {
                    list.push_back(m_impl->deviceObject(entry.second, live));
                }
            }
            out = jsonReply(list);
        } else if (isHolders) {
            out = m_impl->holdersOf(parts[2], *devicePtr, connected);
        } else if (file) {
            const Device device = *devicePtr;
            const auto& [photo, kind] = *file;
            Account& account = m_impl->accounts[device.account];
            const std::string key = fileKey(photo, kind);
            std::optional<std::string> bytes;
            if (auto held = account.files.find(key); held != account.files.end()) {
                bytes = held->second;
            } else if (auto table = account.records.find("/renditions"); table != account.records.end()) {
                if (auto row = table->second.find(key); row != table->second.end() && !row->second.bytes.empty()) {
                    bytes = row->second.bytes;
                }
            }
            if (bytes) {
                out = reply(200, *bytes, kind == "original" ? "application/octet-stream" : "image/jpeg");
            } else {
                // Not here: 404 now, and a live holder (another than the asker when there is one) is
                // asked for it once; the asker is told when it arrives.
                out = error(404, "not cached");
                // When a fetch for the same file is already pending, the asker joins its askers
                // and no second fetch starts.
                auto waiting = std::find_if(m_impl->pending.begin(), m_impl->pending.end(), [&](const auto& entry) {
                    return entry.second.account == device.account && entry.second.fileKey == key;
                });
                std::optional<std::pair<uint64_t, std::string>> chosen; // connection, device uuid
                const auto& holders = account.holdings[key];
                for (const auto& [id, authorization] : connected) {
                    auto it = m_impl->devices.find(authorization.size() > 7 ? authorization.substr(7) : "");
                    if (it == m_impl->devices.end() || it->second.revoked || it->second.account != device.account ||
                        !holders.count(it->second.uuid)) {
                        continue;
                    }
                    // The first live holder is taken, then replaced by any holder other than the
                    // asker. The asker is chosen only when it is the sole live holder; among the
                    // others, the last in connection order wins.
                    if (!chosen || it->second.uuid != device.uuid) {
                        chosen.emplace(id, it->second.uuid);
                    }
                }
                if (waiting != m_impl->pending.end()) {
                    waiting->second.askers.insert(device.uuid);
                } else if (chosen && !m_impl->stopped) {
                    const std::string requestId = "req-" + std::to_string(m_impl->nextRequest++);
                    // A fetch starts as "pending" with 0 bytes; its pending entry holds the asker
                    // and the fetch's index in the log.
                    m_impl->fetches.push_back({requestId, photo, kind, chosen->second, "pending", 0});
                    m_impl->pending[requestId] =
                        Pending{device.account, key, m_impl->fetches.size() - 1, {device.uuid}};
                    envelope.emplace(
                        chosen->first,
                        json{{"type", "fetch"}, {"request_id", requestId}, {"photo_uuid", photo}, {"kind", kind}}
                            .dump());
                    const auto timeout = m_impl->relayTimeout;
                    Impl* impl = m_impl.get();
                    m_impl->changes.notify_all();
                    // A holder that never answers: the fetch is given up, and asked again by the next GET.
                    m_impl->relay.after(timeout, [impl, requestId] {
                        std::lock_guard lock(impl->mutex);
                        auto it = impl->pending.find(requestId);
                        if (it == impl->pending.end()) {
                            return;
                        }
                        impl->fetches[it->second.fetchIndex].outcome = "timeout";
                        impl->pending.erase(it);
                        impl->changes.notify_all();
                    });
                }
            }
        } else if (isFetchResult) {
            // An unknown or timed-out request id gets 404. Once a result is taken, the pending
            // entry is erased whatever the outcome.
            const auto requestId = request.header("X-Relay-Request-Id");
            auto it = requestId ? m_impl->pending.find(*requestId) : m_impl->pending.end();
            if (it == m_impl->pending.end()) {
                out = error(404, "no such request");
            } else if (request.bodySize > request.body.size()) {
                out = error(413, "body too large");
            } else {
                TestRelayFetch& fetch = m_impl->fetches[it->second.fetchIndex];
                // An error result records "error:" with the code; nothing is stored and the askers
                // are not told.
                if (auto code = request.header("X-Relay-Error")) {
                    fetch.outcome = "error:" + *code;
                } else {
                    fetch.outcome = "served";
                    fetch.bytes = request.bodySize;
                    // The delivered body becomes the account's file, which later GETs serve ahead
                    // of any rendition bytes. Only askers connected at this moment are told of it.
                    m_impl->accounts[it->second.account].files[it->second.fileKey] = request.body;
                    for (const auto& [id, authorization] : connected) {
                        auto asker = m_impl->devices.find(authorization.size() > 7 ? authorization.substr(7) : "");
                        if (asker != m_impl->devices.end() && !asker->second.revoked &&
                            asker->second.account == it->second.account &&
                            it->second.askers.count(asker->second.uuid)) {
                            notify.push_back(id);
                        }
                    }
                }
                m_impl->pending.erase(it);
                m_impl->changes.notify_all();
                out = jsonReply(json{{"ok", true}});
            }
        }
    }

    // Change notices go out before a new fetch envelope, all after the lock was released.
    for (uint64_t id : notify) {
        m_impl->relay.sendToDevice(id, json{{"type", "changed"}}.dump());
    }
    if (envelope) {
        m_impl->relay.sendToDevice(envelope->first, envelope->second);
    }
    respond(std::move(out));
    return true;
}

// A model with no account accepts any upgrade; once one exists, an upgrade without a valid,
// unrevoked token gets 401.
std::optional<int> TestAccounts::checkUpgrade(const TestRequest& upgrade) const
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->accounts.empty()) {
        return std::nullopt; // no model in use: the scripted relay takes anyone
    }
    return m_impl->deviceOf(upgrade) ? std::nullopt : std::optional<int>(401);
}

// Pending requests are dropped, so a late result gets 404 and any timer finds nothing. The fetch
// log is kept, and fetches still in flight keep the outcome "pending".
void TestAccounts::shutdown()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopped = true;
    m_impl->pending.clear();
}

} // namespace zqtest
