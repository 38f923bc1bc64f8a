// The log context. Every function takes the one log mutex; the sink is called with it held.
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/platform.h"

namespace zq {

namespace {

// The file sink: appended to across starts, so a report of a fault keeps the runs before it;
// past its cap it becomes the one kept older file and a new one begins.
struct LogFile {
    String path;
    int64_t cap = 0;
    FILE* file = nullptr;
    int64_t size = 0;
};

struct LogContext {
    std::mutex mutex;
    LogSink sink;
    LogObserver observer = nullptr;
    LogFile file;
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

String rotatedPath(const String& path)
{
    return String(path.str() + ".1");
}

// Opens the file for appending, first moving it aside when it has reached its cap. Log mutex held.
bool openLogFile(LogFile& log)
{
    std::error_code error;
    const std::filesystem::path path = pathFromUtf8(log.path);
    const auto size = std::filesystem::file_size(path, error);
    if (!error && static_cast<int64_t>(size) >= log.cap) {
        std::filesystem::rename(path, pathFromUtf8(rotatedPath(log.path)), error);
        if (error)
            std::filesystem::remove(path, error);
    }
    log.file = fopenUtf8(log.path, "a");
    if (!log.file)
        return false;
    std::fseek(log.file, 0, SEEK_END);
    log.size = std::ftell(log.file);
    return true;
}

void closeLogFile(LogFile& log)
{
    if (log.file) {
        std::fclose(log.file);
        log.file = nullptr;
    }
}

void writeFileLine(LogFile& log, ZqLogLevel level, int64_t micros, int32_t thread, const char* text)
{
    if (log.size >= log.cap) {
        closeLogFile(log);
        if (!openLogFile(log))
            return;
    }
    FILE* file = log.file;
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    const int millis = static_cast<int>(micros / 1000 - static_cast<int64_t>(seconds) * 1000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    const int written = std::fprintf(file, "%s T%-2d [%-7s] %s\n", stamp, thread, logLevelName(level), text);
    std::fflush(file);
    if (written > 0)
        log.size += written;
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

bool logOpen(const String& path, LogSink sink, int64_t fileCap)
{
    LogContext& ctx = logCtx();
    std::lock_guard lock(ctx.mutex);
    if (ctx.sink)
        return false;
    if (!sink) {
        ctx.file = LogFile{path, fileCap > 0 ? fileCap : LOG_FILE_CAP};
        if (!openLogFile(ctx.file))
            return false;
        LogFile* file = &ctx.file;
        sink = [file](ZqLogLevel level, int64_t micros, int32_t thread, const char* text) {
            writeFileLine(*file, level, micros, thread, text);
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
    closeLogFile(ctx.file);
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
