// The puller thread: it sleeps until something asks for a cycle (the relay's news, a display copy
// or holder list asked for, a full page behind the last one) or its wait runs out, then fetches
// the wanted display copies, answers the holder checks, lists the account's devices and runs one
// pull pass. The fields it reads are guarded by the sync lock, which is never held across a
// request; the pass's memory and the last logged counts belong to this thread alone.
#include <chrono>
#include <optional>
#include <set>
#include <tuple>

#include "base/log.h"
#include "base/platform.h"
#include "db/db_context.h"
#include "db/db_sync_tables.h"
#include "storage/storage_paths.h"
#include "sync/pull_devices.h"
#include "sync/pull_files.h"
#include "sync/pull_pass.h"
#include "sync/sync_context.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

bool closingNow()
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    return c.closing;
}

// A pass also ends once the pusher has met a refused token: each request after it would be refused.
bool closingOrRefused()
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    return c.closing || c.tokenRefused;
}

// The newest asked display copy not yet tried in this cycle and still within its time.
std::optional<String> nextWantedDisplay(const std::set<String>& tried)
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    if (c.closing)
        return std::nullopt;
    const int64_t now = nowMicros();
    std::optional<String> best;
    uint64_t bestSeq = 0;
    for (const auto& [photo, wanted] : c.wantedDisplays) {
        if (wanted.deadline > now && !tried.contains(photo) && (!best || wanted.seq > bestSeq)) {
            best = photo;
            bestSeq = wanted.seq;
        }
    }
    return best;
}

void fetchWantedDisplays(HttpClient& client, const String& baseUrl, const String& token, const String& root)
{
    std::set<String> tried;
    while (const std::optional<String> photo = nextWantedDisplay(tried)) {
        tried.insert(*photo);
        if (!fetchWantedDisplay(client, baseUrl, token, root, *photo))
            continue; // tried again in a later cycle until its deadline
        SyncContext& c = syncCtx();
        std::lock_guard lock(c.lock);
        c.wantedDisplays.erase(*photo);
    }
}

} // namespace

void pullerLoop()
{
    SyncContext& c = syncCtx();
    PullMemory memory;
    bool devicesListed = true;
    std::optional<std::tuple<uint64_t, uint64_t, uint64_t>> logged; // fetched, deletions, erasures
    std::unique_lock lock(c.lock);
    const SyncTimings timings = c.timings;
    memory.retryFirst = std::chrono::duration_cast<std::chrono::microseconds>(timings.pullRetryFirst).count();
    memory.retryMost = std::chrono::duration_cast<std::chrono::microseconds>(timings.pullRetryMax).count();
    for (;;) {
        const Clock::time_point t0 = Clock::now();
        // The relay's state is read at every wake-up: its going down shortens the wait in progress.
        while (!c.closing && !c.pullWake) {
            const Clock::time_point until = t0 + (c.relayConnected ? timings.pullerIdleRelay : timings.pullerIdle);
            if (Clock::now() >= until)
                break;
            c.pullCond.wait_until(lock, until);
        }
        if (c.closing)
            break;
        c.pullWake = false;
        memory.retryNow = c.pullRetryNow;
        c.pullRetryNow = false;
        const String baseUrl = c.baseUrl;
        const String token = c.token;
        const String serverId = c.serverId;
        HttpClient* client = c.pullClient.get();
        const SyncLevel level = c.level;
        const int64_t now = nowMicros();
        std::erase_if(c.wantedDisplays, [now](const auto& entry) { return entry.second.deadline <= now; });
        const bool refused = c.tokenRefused;
        lock.unlock();

        if (refused)
            break;
        if (!client || baseUrl.empty() || token.empty()) {
            lock.lock();
            continue;
        }
        const String root = storageRoot();
        fetchWantedDisplays(*client, baseUrl, token, root);

        for (const String& photo : dbHolderChecksPending()) {
            if (closingNow())
                break;
            pullHolders(*client, baseUrl.view(), token.view(), photo);
        }

        const bool listed = pullDevices(*client, baseUrl.view(), token.view());
        if (listed != devicesListed) {
            if (listed)
                log(ZQ_LOG_INFO, "zqsync: the account's devices are listed");
            else
                log(ZQ_LOG_WARNING, "zqsync: the account's devices could not be listed");
        }
        devicesListed = listed;

        const PullReport report =
            pullOnce(*client, baseUrl.view(), token.view(), root, level, closingOrRefused, serverId, memory);
        if (report.credentialsRefused) {
            onTokenRefused();
            clearAccountDevices();
            lock.lock();
            break;
        }
        const auto counts = std::make_tuple(report.fetched, report.deletions, report.erasures);
        if (counts != logged) {
            logFormat(ZQ_LOG_INFO,
                      "zqsync: {} photo(s) up to date, {} deletion(s), {} file erasure(s), {} still waiting",
                      report.fetched, report.deletions, report.erasures, report.waiting);
            logged = counts;
        }

        lock.lock();
        // A full page has more behind it: the first sync of a large account is not paced by waits.
        if (report.more)
            c.pullWake = true;
    }
    if (lock.owns_lock())
        lock.unlock();
    dbReleaseConnection();
}

} // namespace zq
