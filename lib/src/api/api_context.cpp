// The api context: opens every core context in order and closes them in the fixed reverse order.
// Its paths are written only by zqOpen/zqClose; the request gate (its own mutex) is shared with
// every thread that sends a request, and close waits at it for the requests in progress.
#include "api/api_context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "api/library_files.h"
#include "api/server_table.h"
#include "base/platform.h"
#include "camera/camera_context.h"
#include "db/db_context.h"
#include "db/db_hooks.h"
#include "db/db_library.h"
#include "db/db_migrate.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "ptp/ptp_context.h"
#include "router/router.h"
#include "storage/thumbnailer.h"
#include "sync/sync_engine.h"
#include "transport/transport_context.h"

namespace zq {

namespace {

struct ApiContext {
    String appName;
    String dataDir;
    String logPath;
    String dbPath;
    std::atomic<bool> open{false};

    // The request gate: requests are admitted only while `open`; close clears it under the
    // mutex and then waits until no admitted request is left.
    std::mutex gateMutex;
    std::condition_variable gateIdle;
    size_t requestsInProgress = 0;
    bool closeWaiting = false;
};

// Requests this thread has been admitted for and not yet ended: a close from inside one of them
// (a log callback, say) would wait for itself.
thread_local int t_requestsOnThisThread = 0;

ApiContext& apiCtx()
{
    // Never destroyed: the application may close the core from a static destructor, or never.
    static ApiContext& ctx = *new ApiContext;
    return ctx;
}

// Runs the shutdown unless disarmed: every failing step of the open, and any exception that
// leaves it, closes what was opened.
class StartGuard {
public:
    ~StartGuard()
    {
        if (m_armed)
            coreShutdown();
    }
    void disarm() { m_armed = false; }

private:
    bool m_armed = true;
};

String chooseServerUrl(const ApiConfig& config)
{
    if (!config.serverUrl.empty() || config.server.empty())
        return config.serverUrl;
    if (config.server.size() == 1) {
        if (const ServerEntry* entry = serverForLetter(config.server.data()[0]))
            return entry->apiUrl;
    }
    logFormat(ZQ_LOG_WARNING, "zqlib: no server goes by '{}' - sync stays off", config.server);
    return String();
}

} // namespace

bool apiIsOpen()
{
    return apiCtx().open.load(std::memory_order_acquire);
}

ApiRequestScope::ApiRequestScope()
{
    ApiContext& ctx = apiCtx();
    std::lock_guard lock(ctx.gateMutex);
    m_admitted = ctx.open.load(std::memory_order_relaxed);
    if (m_admitted) {
        ++ctx.requestsInProgress;
        ++t_requestsOnThisThread;
    }
}

ApiRequestScope::~ApiRequestScope()
{
    if (!m_admitted)
        return;
    --t_requestsOnThisThread;
    ApiContext& ctx = apiCtx();
    std::lock_guard lock(ctx.gateMutex);
    if (--ctx.requestsInProgress == 0)
        ctx.gateIdle.notify_all();
}

ApiGateState apiGateState()
{
    ApiContext& ctx = apiCtx();
    std::lock_guard lock(ctx.gateMutex);
    return {ctx.open.load(std::memory_order_relaxed), ctx.requestsInProgress, ctx.closeWaiting};
}

bool apiOpen(ApiConfig config)
{
    ApiContext& ctx = apiCtx();
    if (!ctx.appName.empty()) {
        // Opening again would tear down the running core; the caller must close first.
        zq_ASSERT(ctx.appName.empty());
        log(ZQ_LOG_WARNING, "zqlib: already open - close before opening again");
        return false;
    }
    if (config.appName.empty() || config.dataDir.empty())
        return false;

    // Armed before anything is stored, so that even a failure while making the paths leaves the
    // core closed and openable again.
    StartGuard guard;
    ctx.appName = config.appName;
    ctx.dataDir = config.dataDir;
    const LibraryFileNames files = libraryFileNames(config.appName);
    ctx.logPath = String(fmt::format("{}/{}", config.dataDir, files.log));
    ctx.dbPath = String(fmt::format("{}/{}", config.dataDir, files.database));

    if (!logOpen(ctx.logPath, std::move(config.logSink)))
        return false;
    logFormat(ZQ_LOG_INFO, "{} starting on {} (zqlib {})", ctx.appName, PLATFORM_NAME, CORE_VERSION);

    if (!dbOpen(ctx.dbPath, dbMigrations(), dbTableIdOf))
        return false;
    if (!ptpOpen())
        return false;

    const Bytes opened = makeEventMessage(EventKind::Opened, 0, 0, 0, RequestStatus::Ok, DbTable::None);
    if (!eventOpen(std::move(config.eventSink), opened))
        return false;
    if (!routerOpen())
        return false;

    String node = config.nodeUuid;
    if (node.empty() && !config.nodeName.empty()) {
        if (auto uuid = dbLibraryNodeUuid())
            node = *uuid;
    }

    if (!cameraOpen(config.photoDir, node))
        return false;
    if (!transportOpen(config.transportFlags))
        return false;

    const String serverUrl = chooseServerUrl(config);
    syncSetConnectedCameras(cameraListConnected);
    if (!syncOpen(serverUrl, config.token, node, config.nodeName, static_cast<SyncLevel>(config.syncLevel),
                  config.server, config.accountId))
        return false;

    thumbnailerStart();

    if (!node.empty() && !config.nodeName.empty()) {
        const int64_t now = nowMicros();
        NodeRow row;
        row.uuid = node;
        row.name = config.nodeName;
        row.platform = PLATFORM_ID;
        row.appVersion = CORE_VERSION;
        row.firstSeenAt = now;
        row.lastSeenAt = now;
        if (!dbNodeUpsert(row))
            logFormat(ZQ_LOG_WARNING, "zqlib: node {} registration failed (local only)", node);
    }

    guard.disarm();
    {
        std::lock_guard lock(ctx.gateMutex);
        ctx.open.store(true, std::memory_order_release);
    }
    return true;
}

void coreShutdown()
{
    ApiContext& ctx = apiCtx();
    {
        // Refuse new requests, then let those in progress finish while every context is open.
        std::unique_lock lock(ctx.gateMutex);
        ctx.open.store(false, std::memory_order_release);
        ctx.closeWaiting = true;
        ctx.gateIdle.wait(lock, [&] { return ctx.requestsInProgress == 0; });
        ctx.closeWaiting = false;
    }
    syncClose();
    transportClose();
    cameraClose();
    routerClose();
    eventClose();
    ptpClose();
    dbClose();
    logClose();
    ctx.appName = String();
    ctx.dataDir = String();
    ctx.logPath = String();
    ctx.dbPath = String();
}

void apiClose()
{
    ApiContext& ctx = apiCtx();
    if (ctx.appName.empty())
        return;
    if (t_requestsOnThisThread != 0) {
        // Possibly inside the log sink: standard error, not the log.
        printError("zqlib: zqClose called from inside a request on the same thread - the core stays open\n");
        return;
    }
    logFormat(ZQ_LOG_INFO, "{} stopping", ctx.appName);
    coreShutdown();
}

} // namespace zq
