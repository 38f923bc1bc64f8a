// The log context. Every function takes the one log mutex; the sink is called with it held.
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/platform.h"

namespace zq {

namespace {

struct LogContext {
    std::mutex mutex;
    LogSink sink;
    LogObserver observer = nullptr;
    FILE* file = nullptr;
};

LogContext& logCtx()
{
    // Never destroyed: the core may still be open, or be closed from a static destructor, when
    // the process exits.
    static LogContext& ctx = *new LogContext;
    return ctx;
}

// Guarded by the log mutex; never reset, so a thread keeps its number for life.
int32_t g_nextThreadNumber = 1;
thread_local int32_t t_threadNumber = -1;

void writeFileLine(FILE* file, ZqLogLevel level, int64_t micros, int32_t thread, const char* text)
{
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    const int millis = static_cast<int>(micros / 1000 - static_cast<int64_t>(seconds) * 1000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    std::fprintf(file, "%s T%-2d [%-7s] %s\n", stamp, thread, logLevelName(level), text);
    std::fflush(file);
}

} // namespace

const char* logLevelName(int level)
{
    switch (level) {
    case ZQ_LOG_INFO:
        return "INFO";
    case ZQ_LOG_WARNING:
        return "WARNING";
    case ZQ_LOG_ERROR:
        return "ERROR";
    case ZQ_LOG_DEBUG:
        return "DEBUG";
    default:
        return "?";
    }
}

bool logOpen(const String& path, LogSink sink)
{
    LogContext& ctx = logCtx();
    std::lock_guard lock(ctx.mutex);
    if (ctx.sink)
        return false;
    if (!sink) {
        FILE* file = fopenUtf8(path, "w");
        if (!file)
            return false;
        ctx.file = file;
        sink = [file](ZqLogLevel level, int64_t micros, int32_t thread, const char* text) {
            writeFileLine(file, level, micros, thread, text);
        };
    }
    ctx.sink = std::move(sink);
    t_threadNumber = 0;
    return true;
}

void logClose()
{
    LogContext& ctx = logCtx();
    std::lock_guard lock(ctx.mutex);
    ctx.sink = nullptr;
    if (ctx.file) {
        std::fclose(ctx.file);
        ctx.file = nullptr;
    }
}

void log(ZqLogLevel level, const String& text)
{
    LogContext& ctx = logCtx();
    std::lock_guard lock(ctx.mutex);
    if (ctx.observer)
        ctx.observer(level, text.c_str());
    if (!ctx.sink)
        return;
    if (t_threadNumber < 0)
        t_threadNumber = g_nextThreadNumber++;
    ctx.sink(level, nowMicros(), t_threadNumber, text.c_str());
}

void logSetObserver(LogObserver observer)
{
    LogContext& ctx = logCtx();
    std::lock_guard lock(ctx.mutex);
    ctx.observer = observer;
}

void assertFailed(const char* text)
{
    log(ZQ_LOG_ERROR, String(text));
}

} // namespace zq
