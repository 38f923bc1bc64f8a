// Platform utilities over POSIX; no state.
#include "base/platform.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zq {

// Wall-clock time, so it moves when the system clock is set; the value counts microseconds since
// the Unix epoch.
int64_t nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t steadyNanos()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

size_t coresOfProcess()
{
    // With pid 0, sched_getaffinity asks about the calling thread. A failed call or an empty set
    // falls back to hardware_concurrency, which may itself report 0, hence the max with 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

String getEnv(const char* name)
{
    // A null name counts as unset without calling getenv. String treats a null pointer and ""
    // alike, so an unset variable and an empty one give the same empty String.
    const char* value = name ? std::getenv(name) : nullptr;
    return String(value);
}

void printError(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

FILE* fopenUtf8(const String& path, const char* mode)
{
    // An empty path yields null without calling fopen, the same answer as for any file that cannot
    // be opened.
    if (path.empty())
        return nullptr;
    return std::fopen(path.c_str(), mode);
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes how many continuation bytes follow and the range allowed for the
        // first of them. E0 needs A0..BF, which refuses overlong three-byte forms. ED stops at 9F,
        // which refuses surrogates. F0 starts at 90, which refuses overlong four-byte forms. F4
        // stops at 8F, which keeps the code point at or below U+10FFFF. C0, C1 and F5..FF are
        // refused outright.
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2, hi = 0x9F;
        } else if (c == 0xF0) {
            need = 3, lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            return false;
        }
        // Written this way so the subtraction cannot wrap, because i < n holds here. For example,
        // a lone E2 as the last byte needs 2 continuation bytes but has 0 left, so the result is
        // false.
        if (need > n - i - 1)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        // The first continuation byte was held to lo..hi above; the remaining ones only need
        // 80..BF.
        for (size_t k = 2; k <= need; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += need + 1;
    }
    return true;
}

String toUtf8(std::u16string_view text)
{
    std::string out;
    // One byte per unit is the least the output can take; longer sequences grow the string.
    out.reserve(text.size());
    auto put = [&out](uint32_t cp) { appendUtf8(out, cp); };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t u = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end or before a
        // non-low unit, and any lone low surrogate, fall to the next branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return String(std::move(out));
}

std::filesystem::path pathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::string(text));
}

String pathToUtf8(const std::filesystem::path& path)
{
    return String(path.native());
}

} // namespace zq
