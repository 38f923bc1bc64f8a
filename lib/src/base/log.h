// The core's one log: a file sink or the application's callback, one mutex for every thread.
// Threads are numbered in order of their first line; the opening thread is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/string.h"
#include "zqlib.h"

namespace zq {

using LogSink = std::function<void(ZqLogLevel level, int64_t micros, int32_t thread, const char* text)>;

// The file sink's size past which it is moved aside to path + ".1" (the one older file kept).
inline constexpr int64_t LOG_FILE_CAP = 8 * 1024 * 1024;

// Installs the sink (empty: the file at path, appended to, capped at fileCap bytes, LOG_FILE_CAP
// when 0). False when a sink is already installed or the file cannot be created.
bool logOpen(const String& path, LogSink sink, int64_t fileCap = 0);
void logClose();
void log(ZqLogLevel level, const String& text);

template <typename... Args> void logFormat(ZqLogLevel level, fmt::format_string<Args...> format, Args&&... args)
{
    log(level, String(fmt::format(format, std::forward<Args>(args)...)));
}

// The level's name in the log file: INFO, WARNING, ERROR, DEBUG, or "?".
const char* logLevelName(int level);

void assertFailed(const char* text);

// Test seam: sees every line as it is logged, whether or not a sink is installed. Called with the
// log mutex held, so it must not log. Null removes it.
using LogObserver = void (*)(ZqLogLevel level, const char* text);
void logSetObserver(LogObserver observer);

} // namespace zq

#define zq_ASSERT_STR2(x) #x
#define zq_ASSERT_STR(x) zq_ASSERT_STR2(x)
// Logs the failed condition at ERROR and goes on: never for outside input.
#define zq_ASSERT(condition)                                                                                     \
    do {                                                                                                         \
        if (!(condition))                                                                                        \
            ::zq::assertFailed("zq_ASSERT failed: " #condition " (" __FILE__ ":" zq_ASSERT_STR(__LINE__) ")\n"); \
    } while (0)
