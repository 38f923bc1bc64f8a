// The push operations: each reads one library record, posts first what the server needs before
// it, posts the record's body and stamps the row when the server takes it. They run on the pusher
// thread, one at a time, on that thread's own connection; they keep no state of their own (the
// memo of accepted bodies is the pusher's, handed in).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "db/db_tags.h"
#include "net/http_client.h"
#include "sync/push_memo.h"
#include "sync/push_queue.h"

namespace zq {

struct PostResult {
    int32_t status = 0; // 0: the exchange failed
    String body;        // only when ok
    bool ok = false;    // 2xx
};

enum class PushOutcome : uint8_t {
    Sent = 0,
    Missing = 1,            // the record, or a file it needs, is not in the library
    Failed = 2,             // refused, or something it depends on failed
    Unreachable = 3,        // no answer at all (only rendition releases tell it apart)
    HeldByOtherAccount = 5, // 409
};

// What the operations need of the engine that runs them, copied by the pusher for one item so
// that no operation reaches for the engine's lock or a global.
struct PushContext {
    HttpClient& client;
    String baseUrl;
    String token;
    // 401 or 403: the engine stops syncing. Called once for each post refused so.
    std::function<void()> onTokenRefused;
    // The server keeps this computer's node for another account: no more node pushes or
    // heartbeats until the next open.
    std::function<void()> onNodeHeldElsewhere;
    // Uuids of the cameras connected now. Handed in because the camera layer sits above sync.
    std::function<std::vector<String>()> connectedCameras;
    // What this run has had accepted: a cascade leaves out a prerequisite whose very bytes it
    // holds. Every post that is not accepted empties it. None: every cascade posts in full.
    PushMemo* memo = nullptr;
};

// The base without one trailing '/', then the path.
std::string joinServerUrl(const String& base, std::string_view path);

// POSTs the JSON body to base + path and logs the exchange; the reply body reaches the log only
// as an excerpt.
PostResult postToServer(const PushContext& ctx, std::string_view path, std::string_view body);

// The operation of one queued item, with what the pusher does after it.
PushOutcome runPushItem(const PushContext& ctx, const PushItem& item);

// Each operation always posts its own record; the records it needs first (camera model, camera,
// capture session, and the photo of a rendition or histogram) and a photo's session link are left
// out when the memo holds them as they stand. A post left out stamps nothing: the record's own
// push does.

// Cameras have no sync stamp: every photo push posts its camera again unless the memo holds it.
PushOutcome pushCamera(const PushContext& ctx, const String& cameraUuid, bool withCounter);
// The camera's photo counter; the server's reply is merged back so that the library's counter
// never falls behind the server's.
PushOutcome pushCameraSeqnum(const PushContext& ctx, const String& cameraUuid);
PushOutcome pushNode(const PushContext& ctx, const String& nodeUuid);
PushOutcome pushPhoto(const PushContext& ctx, const String& photoUuid);
PushOutcome pushPhotoSession(const PushContext& ctx, const String& photoUuid);
// A session that is gone counts as Sent, so that a photo push depending on it goes on.
PushOutcome pushCaptureSession(const PushContext& ctx, const String& sessionUuid);
PushOutcome pushRating(const PushContext& ctx, const String& photoUuid);
PushOutcome pushHistogram(const PushContext& ctx, const String& photoUuid);
// The rendition's own stamp is the pusher's to write.
PushOutcome pushRendition(const PushContext& ctx, int64_t renditionId);
PushOutcome pushRenditionReleases(const PushContext& ctx, const String& photoUuid);
PushOutcome pushTag(const PushContext& ctx, const TagRow& row);

// A release the server will never take, however often it is posted.
bool releaseRefusedForGood(int32_t status);

// The largest thumbnail file read whole for its upload.
inline constexpr uint64_t MAX_THUMBNAIL_UPLOAD_BYTES = 32ull << 20;

} // namespace zq
