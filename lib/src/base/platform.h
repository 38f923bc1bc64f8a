// Clock, environment, the processor's cores, files by UTF-8 name and UTF-8 checks. Paths are UTF-8 bytes on Linux and
// pass through unchanged: a name that is not UTF-8 still names its file. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/string.h"

namespace zq {

// System clock, microseconds since 1970-01-01 UTC.
int64_t nowMicros();
// Steady clock, nanoseconds from an unspecified start: for intervals and deadlines, never dates.
int64_t steadyNanos();

// Empty when unset or empty.
String getEnv(const char* name);

// The cores this process may run on (its affinity), at least 1.
size_t coresOfProcess();

// Standard error, flushed.
void printError(std::string_view text);

FILE* fopenUtf8(const String& path, const char* mode);

bool isValidUtf8(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
inline void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
String toUtf8(std::u16string_view text);

std::filesystem::path pathFromUtf8(std::string_view text);
String pathToUtf8(const std::filesystem::path& path);

} // namespace zq
