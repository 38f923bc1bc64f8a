// The api context: what zqOpen opened, the fixed order in which every core context opens and
// closes, and the gate that lets close wait for requests in progress. zqOpen and zqClose run on
// the application's UI thread (or inside the event callback) and never at the same time.
#pragma once

#include <cstdint>
#include <functional>

#include "base/log.h"
#include "base/string.h"

namespace zq {

using EventSink = std::function<void(const uint8_t* data, size_t size)>;

// The core's own copy of ZqOptions, alive for the open call only.
struct ApiConfig {
    String appName;
    String dataDir;
    String photoDir;
    uint32_t transportFlags = 0;
    LogSink logSink;
    EventSink eventSink;
    String serverUrl;
    String token;
    String nodeUuid;
    String nodeName;
    uint8_t syncLevel = 0;
    String server;
    String accountId;
};

bool apiOpen(ApiConfig config);
void apiClose();
// Closes every context in the fixed order; each close is a no-op for a context that is not open.
void coreShutdown();
bool apiIsOpen();

// Admits one request while the core is open. Close refuses new requests and then waits until
// every admitted request has ended, so nothing a request does lands after zqClose returned.
class ApiRequestScope {
public:
    ApiRequestScope();
    ~ApiRequestScope();
    ApiRequestScope(const ApiRequestScope&) = delete;
    ApiRequestScope& operator=(const ApiRequestScope&) = delete;

    bool admitted() const { return m_admitted; }

private:
    bool m_admitted = false;
};

// A snapshot of the gate, for tests that wait for a close to reach it.
struct ApiGateState {
    bool open = false;
    size_t requestsInProgress = 0;
    // A close waits for the requests in progress to end.
    bool closeWaiting = false;
};
ApiGateState apiGateState();

inline constexpr const char* CORE_VERSION = ZQ_VERSION;
inline constexpr const char* PLATFORM_NAME = "Linux";
inline constexpr const char* PLATFORM_ID = "linux";

} // namespace zq
