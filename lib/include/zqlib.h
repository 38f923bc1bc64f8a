/* zqlib: the core's five entry points. Requests and events are flatbuffers messages; everything
 * else the core does runs on its own threads behind these calls. */
#ifndef ZQLIB_H
#define ZQLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

typedef enum ZqLogLevel {
    ZQ_LOG_INFO = 0,
    ZQ_LOG_WARNING = 1,
    ZQ_LOG_ERROR = 2,
    ZQ_LOG_DEBUG = 3,
    ZQ_LOG_LEVEL_FORCE_INT32 = 0x7fffffff /* other values may reach a sink; they print "?" */
} ZqLogLevel;

typedef void (*ZqLogFn)(void* user, ZqLogLevel level, int64_t micros, int32_t thread, const char* text);
typedef void (*ZqEventFn)(void* user, const uint8_t* data, size_t size);

/* ZqOptions.transportFlags: which camera backends the core opens. 0: the USB cameras. */
#define ZQ_TRANSPORT_USB 0u
#define ZQ_TRANSPORT_NO_BACKENDS 1u    /* no backend at all; wins over the virtual camera */
#define ZQ_TRANSPORT_VIRTUAL_CAMERA 2u /* the virtual backend only, one virtual camera attached */

typedef struct ZqOptions {
    const char* appName;
    const char* dataDir;
    ZqLogFn logFn;
    void* logUser;
    ZqEventFn eventFn;
    void* eventUser;
    const char* serverUrl;
    const char* token;
    const char* nodeUuid;
    const char* nodeName;
    const char* photoDir;
    uint32_t transportFlags;
    uint8_t syncLevel;
    const char* server;
    const char* accountId;
} ZqOptions;

typedef struct ZqServer {
    char letter;
    const char* apiUrl;
    const char* webUrl;
} ZqServer;

bool zqOpen(const ZqOptions* options);
/* Refuses new requests, waits until the requests other threads have in progress have ended,
 * then closes everything. May be called from inside eventFn: the core
 * then closes at once, no further event is delivered, and the event thread ends when eventFn
 * returns; the callback's own data must stay valid until then. Not from inside logFn while
 * a request runs on that thread: that call is refused and the core stays open. */
void zqClose(void);
uint64_t zqSendRequest(const uint8_t* data, size_t size);
bool zqServerForLetter(char letter, ZqServer* out);
/* rest must hold at least 7 bytes. */
bool zqPairCodeServer(const char* code, ZqServer* out, char* rest);

#ifdef __cplusplus
}
#endif

#endif
