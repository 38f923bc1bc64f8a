// Opening and closing the sync engine, its event listener, the relay's callbacks, resync and the
// stop after a refused token. Open and close hold the lifecycle mutex (they run on the api
// context's thread); everything shared lives in SyncContext under its lock.
#include "sync/sync_engine.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "base/hash.h"
#include "base/log.h"
#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_sync_tables.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "event/event_queue.h"
#include "net/url.h"
#include "sync/download_stops.h"
#include "sync/relay_notice.h"
#include "sync/server_reach.h"
#include "sync/sync_context.h"
#include "sync/sync_listener.h"

namespace zq {

namespace {

// Serialises open and close, and holds the listener registration: its destructor waits for a
// call in progress, which may be waiting for the context's lock, so it is never run under it.
struct SyncLifecycle {
    std::mutex mutex;
    std::unique_ptr<EventListener> listener;
};

SyncLifecycle& lifecycle()
{
    // Never destroyed: the core may be closed from a static destructor.
    static SyncLifecycle& life = *new SyncLifecycle;
    return life;
}

bool acceptsWork(const SyncContext& c)
{
    return c.opened && !c.closing && !c.tokenRefused;
}

void onLibraryEvent(void*, const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return;
    SyncContext& c = syncCtx();
    // The sync mutex only when there is work: most events bring none, and while a resync queues
    // the library slice after slice the pusher takes the mutex again at once, so a waiter on every
    // event stalled delivery to the window for a hundred milliseconds and more.
    const EventWork work = syncWorkOfEvent(std::span(data, size));
    if (work.heartbeat) {
        std::lock_guard lock(c.lock);
        // After a refused token a heartbeat would carry no node.
        if (acceptsWork(c)) {
            c.heartbeatNow = true;
            c.pushCond.notify_one();
        }
    }
    if (work.item)
        enqueuePush(*work.item);
}

// The relay's callbacks run on its connection thread; close joins that thread before it drops
// anything they touch.
void onRelayMessage(std::string_view text)
{
    SyncContext& c = syncCtx();
    if (isChangeNotice(text)) {
        std::lock_guard lock(c.lock);
        c.pullWake = true;
        c.pullRetryNow = true;
        c.pullCond.notify_one();
        return;
    }
    EnvelopeReading reading = readFetchEnvelope(text);
    if (reading.read == EnvelopeRead::NotFetch)
        return;
    if (reading.read == EnvelopeRead::Malformed) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: malformed fetch envelope: {}", logExcerpt(text));
        return;
    }
    bool dropped = false;
    {
        std::lock_guard lock(c.lock);
        if (!acceptsWork(c))
            return;
        if (c.relayFetches.size() >= MAX_RELAY_QUEUED) {
            dropped = true;
        } else {
            c.relayFetches.push_back(std::move(reading.envelope));
            c.relayCond.notify_one();
        }
    }
    if (dropped)
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: {} fetches already waiting - photo {} dropped", MAX_RELAY_QUEUED,
                  reading.envelope.photoUuid);
}

void onRelayState(bool connected)
{
    if (connected)
        log(ZQ_LOG_INFO, "zqsync: relay WS connected");
    else
        log(ZQ_LOG_WARNING, "zqsync: relay WS disconnected");
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    // The server took the upgrade: after an outage the files waited for are due at once. The
    // puller's next exchange, which this wakes, records the server as reached.
    if (connected && !c.serverReached)
        c.pullRetryNow = true;
    if (connected == c.relayConnected)
        return;
    c.relayConnected = connected;
    if (connected)
        c.pullWake = true;
    c.pullCond.notify_one();
}

std::unique_ptr<HttpClient> makeHttp(const SyncClients& makers, HttpClientOptions options)
{
    return reachReportingClient(makers.http ? makers.http(std::move(options)) : makeHttpClient(std::move(options)));
}

std::unique_ptr<WsClient> openRelay(const SyncClients& makers, WsClientOptions options, std::string_view serverUrl,
                                    const String& token)
{
    std::unique_ptr<WsClient> relay = makers.ws ? makers.ws(std::move(options)) : makeWsClient(std::move(options));
    if (!relay) {
        log(ZQ_LOG_WARNING, "zqsync: ws client init failed - relay disabled");
        return nullptr;
    }
    const std::string url = syncRelayUrl(serverUrl);
    if (!relay->open(url, token.view(), onRelayMessage, onRelayState)) {
        logFormat(ZQ_LOG_WARNING, "zqsync: ws open({}) failed - relay disabled", logExcerpt(url));
        return nullptr;
    }
    return relay;
}

// False, and logged once, for an address the clients would refuse on every request.
bool serverUrlUsable(std::string_view url)
{
    const std::optional<Url> parsed = parseUrl(url);
    if (parsed && urlAllowed(*parsed))
        return true;
    if (parsed)
        logFormat(ZQ_LOG_WARNING,
                  "zqsync: {} is plain http to another computer; the token goes only over TLS - sync stays off",
                  logExcerpt(url));
    else
        logFormat(ZQ_LOG_WARNING, "zqsync: the server address {} cannot be used - sync stays off", logExcerpt(url));
    return false;
}

// Whether sync may run for this library on that server and account, state written when not.
bool claimLibrary(const String& server, const String& accountId)
{
    if (server.empty() || accountId.empty())
        return true;
    switch (dbLibraryClaim(server, accountId)) {
    case LibraryClaim::ClaimedNow:
        logFormat(ZQ_LOG_INFO, "zqsync: this library now belongs to account {} on {}", accountId, server);
        return true;
    case LibraryClaim::AlreadyOurs:
        return true;
    case LibraryClaim::OtherAccount:
        log(ZQ_LOG_WARNING, "zqsync: this library belongs to another account - sync stays off");
        break;
    default:
        log(ZQ_LOG_WARNING, "zqsync: could not tell whose library this is - sync stays off");
        break;
    }
    dbLibrarySetSyncState(SyncState::OtherAccount);
    return false;
}

// The fingerprint of the token when the server has not been told this library's files under it;
// empty otherwise. A library paired before fingerprints were kept and syncing then has told the
// server under this very token: its fingerprint is only recorded.
String holdingsOwedFor(const String& token)
{
    if (token.empty())
        return String();
    const String fingerprint = sha256Hex(std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
    const std::optional<String> told = dbLibraryHoldingsToken();
    const std::optional<SyncState> state = dbLibrarySyncState();
    if (!told || !state) {
        log(ZQ_LOG_WARNING, "zqsync: could not read which pairing this library's files were announced under");
        return String();
    }
    if (*told == fingerprint)
        return String();
    if (told->empty() && *state == SyncState::On) {
        if (!dbLibrarySetHoldingsToken(fingerprint))
            log(ZQ_LOG_WARNING, "zqsync: could not record which pairing this library's files were announced under");
        return String();
    }
    return fingerprint;
}

} // namespace

SyncContext& syncCtx()
{
    static SyncContext& ctx = *new SyncContext;
    return ctx;
}

bool enqueuePush(PushItem item)
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    if (!acceptsWork(c) || !c.queue.push(std::move(item)))
        return false;
    c.pushCond.notify_one();
    return true;
}

void onTokenRefused()
{
    SyncContext& c = syncCtx();
    {
        std::lock_guard lock(c.lock);
        if (c.tokenRefused || !c.opened)
            return;
        c.tokenRefused = true;
        c.queue.clear();
        c.pushCond.notify_one();
    }
    // The state before the line, so that whoever reads the line finds the state written.
    dbLibrarySetSyncState(SyncState::Unauthorized);
    log(ZQ_LOG_WARNING, "zqsync: the server refused this device's token - syncing stopped until it is paired again");
}

UnsentWork readUnsent()
{
    UnsentWork work;
    auto add = [&](PushKind kind, const String& uuid, int64_t row = 0) { work.items.push_back({kind, uuid, row}); };
    for (const String& uuid : dbCaptureSessionUnsynced()) {
        add(PushKind::CaptureSession, uuid);
        ++work.sessions;
    }
    for (const String& uuid : dbPhotoUnsynced()) {
        add(PushKind::Photo, uuid);
        ++work.photos;
    }
    for (const PhotoSessionRow& link : dbPhotoSessionUnsynced())
        add(PushKind::PhotoSession, link.photoUuid);
    for (int64_t row : dbTagUnsyncedRows())
        add(PushKind::Tag, String(), row);
    for (const String& uuid : dbRatingUnsynced())
        add(PushKind::Rating, uuid);
    for (int64_t row : dbRenditionUnsynced()) {
        add(PushKind::Rendition, String(), row);
        ++work.renditions;
    }
    for (const String& uuid : dbHistogramUnsynced())
        add(PushKind::Histogram, uuid);
    for (const String& uuid : dbRenditionReleasePhotos())
        add(PushKind::RenditionReleases, uuid);
    // Counters carry no sync stamp, so one drawn while the server was out of reach would never
    // be sent again, and another computer would hand out the same numbers. Cameras are few, and
    // the server keeps the larger counter.
    for (const String& camera : dbCameraSeqnumCameras())
        add(PushKind::Camera, camera);
    return work;
}

void queueUnsent(const UnsentWork& work)
{
    SyncContext& c = syncCtx();
    // In slices, the lock let go between them: the listener takes it for every event, and a whole
    // library queued at once held the event thread up for seconds.
    constexpr size_t SLICE = 1024;
    for (size_t from = 0; from < work.items.size(); from += SLICE) {
        std::lock_guard lock(c.lock);
        if (!acceptsWork(c))
            return;
        const size_t end = std::min(work.items.size(), from + SLICE);
        for (size_t i = from; i < end; ++i)
            c.queue.push(work.items[i]);
        c.pushCond.notify_one();
    }
    if (work.sessions + work.photos + work.renditions > 0)
        logFormat(ZQ_LOG_INFO,
                  "zqsync: enqueued {} session(s), {} photo(s) and {} rendition(s) the server has not accepted",
                  work.sessions, work.photos, work.renditions);
}

std::string syncRelayUrl(std::string_view serverUrl)
{
    std::string url;
    if (serverUrl.starts_with("https://"))
        url = "wss://" + std::string(serverUrl.substr(8));
    else if (serverUrl.starts_with("http://"))
        url = "ws://" + std::string(serverUrl.substr(7));
    else
        url = serverUrl;
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/ws/device";
}

void syncSetClients(SyncClients clients)
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    c.makers = std::move(clients);
}

void syncSetConnectedCameras(std::function<std::vector<String>()> list)
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    c.cameraSource = std::move(list);
}

bool syncOpen(std::string_view url, const String& token, const String& nodeUuid, const String& nodeName,
              SyncLevel level, const String& server, const String& accountId)
{
    SyncLifecycle& life = lifecycle();
    std::lock_guard lifeLock(life.mutex);
    SyncContext& c = syncCtx();
    SyncClients makers;
    std::function<std::vector<String>()> cameras;
    bool running = false;
    {
        std::lock_guard lock(c.lock);
        running = c.opened;
        makers = c.makers;
        cameras = c.cameraSource;
    }
    // Refused before anything is cleared: a second open must leave the running engine's
    // transfers, holder checks and devices as they are.
    if (running) {
        log(ZQ_LOG_WARNING, "zqsync: already open; close first");
        return false;
    }

    if (!dbReplaceAccountDevices({}))
        log(ZQ_LOG_WARNING, "zqsync: could not clear the account's devices");
    // Transfers cut off by the last run can never finish now.
    dbTransfersInterrupt(nowMicros());
    if (!dbHoldersClear())
        log(ZQ_LOG_WARNING, "zqsync: could not clear the holder checks");

    if (url.empty() || !serverUrlUsable(url)) {
        dbLibrarySetSyncState(SyncState::Off);
        return true;
    }
    if (!claimLibrary(server, accountId))
        return true;

    const AbortFlag abort = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<HttpClient> pushClient = makeHttp(makers, HttpClientOptions{String(), abort, makers.timings});
    if (!pushClient) {
        log(ZQ_LOG_ERROR, "zqsync: HTTP client init failed");
        return false;
    }
    // With an empty token the server knows nobody to relay to, and the puller would be refused.
    std::unique_ptr<HttpClient> pullClient;
    std::unique_ptr<HttpClient> relayClient;
    std::unique_ptr<WsClient> relay;
    if (!token.empty()) {
        pullClient = makeHttp(makers, HttpClientOptions{String(), abort, makers.timings});
        if (!pullClient)
            log(ZQ_LOG_WARNING, "zqsync: HTTP client init failed - nothing is pulled");
        relayClient = makeHttp(makers, HttpClientOptions{String(), abort, makers.timings});
        if (!relayClient)
            log(ZQ_LOG_WARNING, "zqsync: HTTP client init failed - relay disabled");
        else
            relay = openRelay(makers, WsClientOptions{String(), abort, makers.timings}, url, token);
    }
    const String holdingsOwed = holdingsOwedFor(token);
    // Written before the pusher starts, so that a refusal it meets is never overwritten by "on".
    dbLibrarySetSyncState(token.empty() ? SyncState::Off : SyncState::On);
    // Nothing tried yet: no outage to tell until an exchange goes unanswered.
    dbLibrarySetServerReached(true);

    bool started = false;
    std::thread pusher;
    std::thread puller;
    {
        std::lock_guard lock(c.lock);
        c.abort = abort;
        c.pushClient = std::move(pushClient);
        c.pullClient = std::move(pullClient);
        c.relay = std::move(relay);
        c.relayClient = c.relay ? std::move(relayClient) : nullptr;
        c.relayFetches.clear();
        c.baseUrl = String(url);
        c.serverId = server.empty() ? String(url) : server;
        c.token = token;
        c.nodeUuid = !nodeUuid.empty() && !nodeName.empty() ? nodeUuid : String();
        c.level = level;
        c.timings = makers.timings;
        c.connectedCameras = std::move(cameras);
        c.tokenRefused = false;
        c.closing = false;
        c.forgetAccepted = false;
        c.holdingsOwed = holdingsOwed;
        c.opened = true;
        c.wantedDisplays.clear();
        c.wantedSeq = 0;
        c.serverReached = true;
        try {
            c.pusher = std::thread(pusherLoop);
            if (c.pullClient)
                c.puller = std::thread(pullerLoop);
            if (c.relayClient)
                c.relayWorker = std::thread(relayWorkerLoop);
            started = true;
        } catch (const std::system_error&) {
            c.opened = false;
            c.closing = true;
            c.pushCond.notify_all();
            c.pullCond.notify_all();
            pusher = std::move(c.pusher);
            puller = std::move(c.puller);
            relay = std::move(c.relay);
        }
    }
    if (!started) {
        // Joined and closed outside the lock, which both take; the error goes on to the entry
        // point's guard.
        if (pusher.joinable())
            pusher.join();
        if (puller.joinable())
            puller.join();
        if (relay)
            relay->close();
        {
            std::lock_guard lock(c.lock);
            c.pushClient.reset();
            c.pullClient.reset();
            c.relayClient.reset();
            c.abort.reset();
            c.closing = false;
        }
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "zqsync: the sync threads could not start");
    }

    // Registered before the unsent rows are read: a change committed in between is either in the
    // read or reaches the listener, and the queue holds it once either way.
    life.listener.reset();
    life.listener = std::make_unique<EventListener>(onLibraryEvent, nullptr);
    queueUnsent(readUnsent());

    logFormat(ZQ_LOG_INFO, "zqsync: opened against {}", logExcerpt(url));
    return true;
}

void syncClose()
{
    SyncLifecycle& life = lifecycle();
    std::lock_guard lifeLock(life.mutex);
    SyncContext& c = syncCtx();
    bool onOwnThread = false;
    {
        std::lock_guard lock(c.lock);
        const std::thread::id self = std::this_thread::get_id();
        onOwnThread =
            c.opened && (c.pusher.get_id() == self || c.puller.get_id() == self || c.relayWorker.get_id() == self);
    }
    if (onOwnThread) {
        log(ZQ_LOG_ERROR, "zqsync: close called on a sync thread - it cannot join itself");
        return;
    }
    life.listener.reset();

    std::thread pusher;
    std::thread puller;
    std::thread relayWorker;
    {
        std::lock_guard lock(c.lock);
        if (!c.opened)
            return;
        // First of all, so that no exchange in flight holds the close up.
        if (c.abort)
            c.abort->store(true);
        c.closing = true;
        c.pushCond.notify_all();
        c.pullCond.notify_all();
        c.relayCond.notify_all();
        pusher = std::move(c.pusher);
        puller = std::move(c.puller);
        relayWorker = std::move(c.relayWorker);
    }
    if (pusher.joinable())
        pusher.join();
    if (puller.joinable())
        puller.join();
    if (relayWorker.joinable())
        relayWorker.join();

    std::unique_ptr<WsClient> relay;
    std::vector<std::function<void(bool)>> unanswered;
    {
        std::lock_guard lock(c.lock);
        relay = std::move(c.relay);
        unanswered.swap(c.resyncsWaiting);
    }
    for (auto& done : unanswered)
        done(false);
    // Joins the connection thread: no relay callback runs after this.
    if (relay) {
        relay->close();
        relay.reset();
    }

    {
        std::lock_guard lock(c.lock);
        c.pushClient.reset();
        c.pullClient.reset();
        c.relayClient.reset();
        c.relayFetches.clear();
        c.abort.reset();
        c.wantedDisplays.clear();
        c.baseUrl = String();
        c.token = String();
        c.nodeUuid = String();
        c.serverId = String();
        c.connectedCameras = {};
        c.heartbeatNow = false;
        c.holdingsOwed = String();
        c.queue.clear();
        c.pullWake = false;
        c.pullRetryNow = false;
        c.relayConnected = false;
        c.opened = false;
        c.closing = false;
    }
    log(ZQ_LOG_INFO, "zqsync: closed");
}

bool resyncNow()
{
    {
        // A resync is asked for when the server may have lost what it was sent.
        SyncContext& c = syncCtx();
        std::lock_guard lock(c.lock);
        c.forgetAccepted = true;
    }
    // The resets run without the lock: over a large library they take a while, and the listener
    // and the pusher go on meanwhile. Each reset is a bulk write, announced once per table
    // rather than per row, so the rows are queued here.
    const bool reset = dbRenditionResetSynced() && dbPhotoResetSynced() && dbCaptureSessionResetSynced() &&
                       dbTagResetSynced() && dbPhotoSessionResetSynced();
    if (!reset) {
        log(ZQ_LOG_WARNING, "zqsync: resync could not clear the sync record - nothing re-queued");
        return false;
    }
    log(ZQ_LOG_INFO, "zqsync: resync - re-pushing the whole library");
    queueUnsent(readUnsent());
    return true;
}

bool announceHoldings(const String& fingerprint)
{
    // A bulk write announced once, so the rows are queued here; the fingerprint only after the
    // reset, so that a close part way tells again at the next open.
    if (!dbRenditionResetSynced() || !dbLibrarySetHoldingsToken(fingerprint)) {
        log(ZQ_LOG_WARNING, "zqsync: could not mark this library's files to be announced again");
        return false;
    }
    log(ZQ_LOG_INFO, "zqsync: paired anew - telling the server again which files this library holds");
    queueUnsent(readUnsent());
    return true;
}

namespace {

bool runningOrWarn(SyncContext& c)
{
    if (c.opened && !c.closing)
        return true;
    log(ZQ_LOG_WARNING, "zqsync: resync requested but sync is not running");
    return false;
}

} // namespace

bool syncResync()
{
    SyncContext& c = syncCtx();
    {
        std::lock_guard lock(c.lock);
        if (!runningOrWarn(c))
            return false;
    }
    return resyncNow();
}

void syncResyncThen(std::function<void(bool)> done)
{
    SyncContext& c = syncCtx();
    {
        std::lock_guard lock(c.lock);
        if (runningOrWarn(c)) {
            c.resyncsWaiting.push_back(std::move(done));
            c.pushCond.notify_one();
            return;
        }
    }
    done(false);
}

bool syncAskHolders(const String& photoUuid)
{
    if (photoUuid.empty())
        return false;
    SyncContext& c = syncCtx();
    {
        std::lock_guard lock(c.lock);
        if (!acceptsWork(c) || c.token.empty())
            return false;
    }
    if (!dbHolderCheckAsk(photoUuid, nowMicros()))
        return false;
    std::lock_guard lock(c.lock);
    c.pullWake = true;
    c.pullCond.notify_one();
    return true;
}

bool syncWantDisplay(const String& photoUuid, int32_t seconds)
{
    if (photoUuid.empty())
        return false;
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    if (!c.opened || c.closing)
        return false;
    const int64_t span = seconds > 0
                             ? int64_t{seconds} * 1'000'000
                             : std::chrono::duration_cast<std::chrono::microseconds>(c.timings.displayDeadline).count();
    c.wantedDisplays[photoUuid] = {++c.wantedSeq, nowMicros() + span};
    while (c.wantedDisplays.size() > MAX_WANTED_DISPLAYS) {
        const auto oldest = std::min_element(c.wantedDisplays.begin(), c.wantedDisplays.end(),
                                             [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
        c.wantedDisplays.erase(oldest);
    }
    c.pullWake = true;
    c.pullCond.notify_one();
    return true;
}

void syncWantOriginal()
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    if (!c.opened || c.closing)
        return;
    c.pullWake = true;
    c.pullCond.notify_one();
}

void syncStopDownloads(const String& photoUuid)
{
    stopDownloadsInFlight(photoUuid);
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    if (photoUuid.empty())
        c.wantedDisplays.clear();
    else
        c.wantedDisplays.erase(photoUuid);
}

} // namespace zq
