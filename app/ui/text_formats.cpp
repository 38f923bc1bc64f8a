// Text formats of the window. Pure; any thread. Locale-sensitive C functions are avoided or given
// the "C" locale explicitly: QApplication switches the process to the user's locale.
#include "ui/text_formats.h"

#include <ctime>
#include <locale.h>

#include <fmt/format.h>

#include "ui/dispatcher.h"

namespace zq::ui {

namespace {

// now - then without overflow: timestamps come from the library and the server.
int64_t ageMicros(int64_t timestamp, int64_t nowMicros)
{
    // Subtracts with the compiler's overflow check. On overflow it saturates instead of wrapping:
    // a timestamp far in the future gives INT64_MIN, and one far in the past gives INT64_MAX.
    int64_t age;
    if (__builtin_sub_overflow(nowMicros, timestamp, &age))
        return timestamp > nowMicros ? INT64_MIN : INT64_MAX;
    return age;
}

locale_t cLocale()
{
    // Created once, on the first call. If newlocale fails it yields (locale_t)0, and formatTime
    // then falls back to the process locale.
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

size_t formatTime(char* buffer, size_t size, const char* format, const struct tm& time)
{
    // strftime_l with the "C" locale keeps month names in English whatever the user's locale. Both
    // calls return 0 when the buffer is too small, and callers treat that as failure.
    if (locale_t c = cLocale())
        return strftime_l(buffer, size, format, &time, c);
    return strftime(buffer, size, format, &time);
}

} // namespace

QString utf8ToHstring(std::string_view text)
{
    // An empty view returns a null QString without touching its data pointer.
    if (text.empty())
        return QString();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string fileUri(std::string_view path)
{
    // An absolute POSIX path brings its own leading "/", which the "///" already holds.
    std::string out = "file:///";
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : path) {
        if ((b >= 0x2D && b <= 0x3A) || (b >= 0x41 && b <= 0x5A) || b == 0x5F || (b >= 0x61 && b <= 0x7A) ||
            b == 0x7E) {
            out.push_back(char(b));
        } else if (b == '\\') {
            out.push_back('/');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

std::string fileNameOf(std::string_view path, std::string_view fallback)
{
    if (path.empty())
        return std::string(fallback);
    // Example: "a/b\\c.jpg" gives "c.jpg". A path ending in a separator gives "".
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(cut + 1));
}

std::string photoNameOf(std::string_view cameraName, std::string_view path)
{
    return cameraName.empty() ? fileNameOf(path, {}) : std::string(cameraName);
}

QString photoNameTip(std::string_view cameraName, std::string_view path)
{
    // The stored name is added only when it exists and differs. When there is no camera name the
    // two are equal, so the tip is the file name alone.
    const std::string name = photoNameOf(cameraName, path), stored = fileNameOf(path, {});
    QString tip = utf8ToHstring(name);
    if (!stored.empty() && stored != name)
        tip += QStringLiteral("\nStored as ") + utf8ToHstring(stored);
    return tip;
}

QString relativeTime(int64_t timestamp, int64_t nowMicros)
{
    // A future timestamp gives a negative age, so s < 2 and the result is "just now".
    const int64_t age = ageMicros(timestamp, nowMicros);
    const int64_t s = age / 1'000'000;
    if (s < 2)
        return QStringLiteral("just now");
    if (s < 60)
        return QString::number(s) + QStringLiteral("s ago");
    // Example: an age of 90 s gives 90'000'000 / 60'000'000 = 1, so "1m ago". Hours run until
    // 172'800 s (48 h), so up to "47h ago", and then days.
    if (s < 3'600)
        return QString::number(age / 60'000'000) + QStringLiteral("m ago");
    if (s < 172'800)
        return QString::number(age / 3'600'000'000LL) + QStringLiteral("h ago");
    // Past a week a count of days is harder to place than the date itself.
    if (s >= 604'800) {
        // The first 10 characters are "YYYY-MM-DD". If dateTimeText gives "" for a timestamp <= 0,
        // the day count is used instead.
        const QString date = dateTimeText(timestamp).left(10);
        if (!date.isEmpty())
            return date;
    }
    return QString::number(age / 86'400'000'000LL) + QStringLiteral("d ago");
}

QString relativeTime(int64_t timestamp)
{
    return relativeTime(timestamp, clock().systemMicros());
}

QString relativeTimeCoarse(int64_t timestamp, int64_t nowMicros)
{
    // Under a minute, and for any future timestamp, the text is "just now". Otherwise it is the
    // same as relativeTime.
    if (ageMicros(timestamp, nowMicros) >= 60'000'000)
        return relativeTime(timestamp, nowMicros);
    return QStringLiteral("just now");
}

QString relativeTimeCoarse(int64_t timestamp)
{
    return relativeTimeCoarse(timestamp, clock().systemMicros());
}

QString connectionWords(bool connected, int64_t closedAt, int64_t nowMicros)
{
    if (connected)
        return QStringLiteral("connected");
    // 0 is read as never closed. A future closedAt gives a negative age and so reads "just
    // closed".
    if (closedAt == 0)
        return QStringLiteral("never started");
    if (ageMicros(closedAt, nowMicros) < 90'000'000)
        return QStringLiteral("just closed");
    return QStringLiteral("offline");
}

QString connectionWords(bool connected, int64_t closedAt)
{
    return connectionWords(connected, closedAt, clock().systemMicros());
}

QString longDate(int64_t seconds)
{
    // The argument is whole seconds, not the microseconds the other functions take.
    if (seconds <= 0)
        return QString();
    const time_t t = time_t(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return QString();
    char buffer[48];
    // "%-d" (a glibc extension) drops the leading zero of the day.
    const size_t n = formatTime(buffer, sizeof buffer, "%-d %B %Y", local);
    if (n == 0)
        return QString();
    return QString::fromUtf8(buffer, qsizetype(n));
}

QString dateTimeText(int64_t timestamp)
{
    if (timestamp <= 0)
        return QString();
    // Microseconds are truncated to whole seconds for localtime_r.
    const time_t t = time_t(timestamp / 1'000'000);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return QString();
    char buffer[32];
    const size_t n = formatTime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local);
    if (n == 0)
        return QString();
    return QString::fromUtf8(buffer, qsizetype(n));
}

QString byteSize(int64_t bytes)
{
    if (bytes <= 0)
        return QString();
    // Example: 1'572'864 bytes gives mb = 1.5, so "1.5 MB". 50'000 bytes gives mb ≈ 0.048, so
    // 50'000 / 1024 = 48, shown as "48 KB".
    const double mb = double(bytes) / 1'048'576.0;
    // fmt formats without the process locale: always a "." decimal point. A no-break space keeps
    // the number and its unit on one line where a value wraps.
    if (mb >= 1024)
        return QString::fromStdString(fmt::format("{:.1f}\u00A0GB", mb / 1024));
    if (mb >= 0.1)
        return QString::fromStdString(fmt::format("{:.1f}\u00A0MB", mb));
    // "0 KB" read as an empty file.
    if (bytes < 1024)
        return QString::number(bytes) +
               (bytes == 1 ? QString::fromUtf8("\u00A0byte") : QString::fromUtf8("\u00A0bytes"));
    return QString::number(bytes / 1024) + QString::fromUtf8("\u00A0KB");
}

QString withThousands(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before digit i when the digits left from i form a multiple of three.
        // Example: 1234567 gets commas at i = 1 and i = 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString transferStateName(std::string_view state)
{
    static const std::pair<std::string_view, const char*> kNames[] = {
        {"downloading", "Downloading"},   {"uploading", "Uploading"}, {"queued", "Queued"},
        {"waiting", "Waiting"},           {"failed", "Failed"},       {"stopped", "Stopped"},
        {"not uploaded", "Not uploaded"}, {"gone", "Deleted"},
    };
    // A linear scan. An unknown state gives an empty QString.
    for (const auto& [key, name] : kNames)
        if (key == state)
            return QString::fromLatin1(name);
    return QString();
}

std::string sortOrderKey(int index)
{
    // 0 and any index outside 1–5 map to "newest".
    switch (index) {
    case 1:
        return "oldest";
    case 2:
        return "imported-newest";
    case 3:
        return "imported-oldest";
    case 4:
        return "best";
    case 5:
        return "camera";
    default:
        return "newest";
    }
}

std::vector<std::string> splitUnits(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // "<=" lets the loop take the piece after the last separator. Skipping empty pieces turns
    // "a\x1f\x1fb" into {"a","b"} and "" into an empty vector.
    while (start <= text.size()) {
        size_t end = text.find('\x1f', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string jsonStringArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out.push_back('"');
        for (unsigned char b : items[i]) {
            if (b == '"' || b == '\\') {
                out.push_back('\\');
                out.push_back(char(b));
            } else if (b < 0x20) {
                out.push_back(' ');
            } else {
                out.push_back(char(b));
            }
        }
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

} // namespace zq::ui
