// The five C entry points. Each runs inside a guard so that no exception crosses into the
// application; the guard reports on standard error and returns the failure value.
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "api/api_context.h"
#include "api/request_dispatch.h"
#include "api/server_table.h"
#include "base/platform.h"
#include "zqlib.h"

namespace {

// Returns what body returns; if body throws, prints the name and, for a std::exception, its what()
// text to standard error, then returns failure. Result comes from the type of failure, so body
// must yield a value that converts to it.
template <typename Result, typename Body> Result guarded(const char* name, Result failure, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        zq::printError(fmt::format("zqlib: uncaught exception in {}: {}\n", name, e.what()));
    } catch (...) {
        zq::printError(fmt::format("zqlib: uncaught non-standard exception in {}\n", name));
    }
    return failure;
}

// out borrows the c_str() pointers of the entry's strings, so it stays usable only while those
// strings live.
void fillServer(const zq::ServerEntry& entry, ZqServer* out)
{
    out->letter = entry.letter;
    out->apiUrl = entry.apiUrl.c_str();
    out->webUrl = entry.webUrl.c_str();
}

} // namespace

extern "C" bool zqOpen(const ZqOptions* options)
{
    return guarded("zqOpen", false, [&] {
        // A null options pointer is refused before anything is read from it.
        if (!options)
            return false;
        zq::ApiConfig config;
        config.appName = options->appName;
        config.dataDir = options->dataDir;
        config.photoDir = options->photoDir;
        config.transportFlags = options->transportFlags;
        // A sink is set only when its callback is given; each lambda captures the function and
        // user pointers by value, so it still works after options is gone.
        if (ZqLogFn fn = options->logFn) {
            void* user = options->logUser;
            config.logSink = [fn, user](ZqLogLevel level, int64_t micros, int32_t thread, const char* text) {
                fn(user, level, micros, thread, text);
            };
        }
        if (ZqEventFn fn = options->eventFn) {
            void* user = options->eventUser;
            config.eventSink = [fn, user](const uint8_t* data, size_t size) { fn(user, data, size); };
        }
        config.serverUrl = options->serverUrl;
        config.token = options->token;
        config.nodeUuid = options->nodeUuid;
        config.nodeName = options->nodeName;
        config.syncLevel = options->syncLevel;
        config.server = options->server;
        config.accountId = options->accountId;
        // apiOpen takes the config by value, so moving hands it the sinks and strings without
        // copies.
        return zq::apiOpen(std::move(config));
    });
}

extern "C" void zqClose(void)
{
    // guarded needs a result type, so the lambda returns 0, which is thrown away.
    guarded("zqClose", 0, [] {
        zq::apiClose();
        return 0;
    });
}

extern "C" uint64_t zqSendRequest(const uint8_t* data, size_t size)
{
    return guarded("zqSendRequest", uint64_t(0), [&]() -> uint64_t {
        // Null or empty input gets 0 without reaching the core; 0 is also what guarded returns
        // when an exception escapes.
        if (!data || size == 0)
            return 0;
        return zq::apiHandleRequest(zq::Bytes(data, size));
    });
}

extern "C" bool zqServerForLetter(char letter, ZqServer* out)
{
    return guarded("zqServerForLetter", false, [&] {
        // With a null out, no lookup happens and the call returns false.
        const zq::ServerEntry* entry = out ? zq::serverForLetter(letter) : nullptr;
        if (!entry)
            return false;
        fillServer(*entry, out);
        return true;
    });
}

extern "C" bool zqPairCodeServer(const char* code, ZqServer* out, char* rest)
{
    return guarded("zqPairCodeServer", false, [&] {
        if (!code || !out || !rest)
            return false;
        const auto parsed = zq::pairCodeServer(code);
        if (!parsed)
            return false;
        fillServer(*parsed->server, out);
        // Copies rest together with its terminating null, size() + 1 bytes; the header requires
        // the caller's buffer to hold at least 7 bytes.
        std::memcpy(rest, parsed->rest.c_str(), parsed->rest.size() + 1);
        return true;
    });
}
