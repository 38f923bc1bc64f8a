// Date-time parsing; no state.
#include "base/date.h"

#include <ctime>

namespace zq {

namespace {

// Turns camera date-time text into microseconds since 1970 UTC. parseIsoDateTime reads fixed-width
// digit fields with readDigits, then an optional fraction and zone, checks the ranges and converts
// through daysFromCivil. parseCameraDateTime adds the choice between the zone the text names and
// this computer's zone, which localWallClockToUtc applies.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads n digits at pos; false when any is missing.
bool readDigits(std::string_view text, size_t pos, size_t n, int64_t& out)
{
    // Checking n <= size first and then pos > size - n means pos + n is never computed, so it
    // cannot overflow.
    if (n > text.size() || pos > text.size() - n)
        return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (!isDigit(c))
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

bool isLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Howard Hinnant's days_from_civil.
    year -= month <= 2;
    // Floors the division for negative years: year -1 gives era (-1 - 399) / 400 = -1, not 0, so
    // yoe is 399 and stays in 0..399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // Counts months from March so the leap day falls last: month 3 gives day - 1, and month 1
    // gives (153 * 10 + 2) / 5 = 306 plus day - 1.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<int64_t> parseIsoDateTime(std::string_view text)
{
    int64_t year = 0, month = 0, day = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 4, 2, month) || !readDigits(text, 6, 2, day))
        return std::nullopt;
    size_t pos = 8;

    int64_t hour = 0, minute = 0, second = 0;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't')) {
        if (!readDigits(text, pos + 1, 2, hour) || !readDigits(text, pos + 3, 2, minute) ||
            !readDigits(text, pos + 5, 2, second))
            return std::nullopt;
        pos += 7;
    }

    int64_t micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        // Keeps the first six fraction digits and skips the rest; ".5" becomes 500000 after the
        // padding loop below.
        while (pos < text.size() && isDigit(text[pos])) {
            if (digits < 6) {
                micros = micros * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        for (; digits < 6; ++digits)
            micros *= 10;
    }

    int64_t offsetMinutes = 0;
    if (pos < text.size()) {
        const char c = text[pos];
        if (c == 'Z' || c == 'z') {
            ++pos;
        } else if (c == '+' || c == '-') {
            int64_t oh = 0, om = 0;
            if (!readDigits(text, pos + 1, 2, oh) || !readDigits(text, pos + 3, 2, om))
                return std::nullopt;
            // An offset of -0130 gives -90; subtracting it below turns the local time into UTC.
            offsetMinutes = (oh * 60 + om) * (c == '+' ? 1 : -1);
            pos += 5;
        }
    }
    if (pos != text.size())
        return std::nullopt;

    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return std::nullopt;
    const int64_t monthDays = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (day < 1 || day > monthDays || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t seconds = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second;
    return seconds * 1000000 + micros;
}

std::optional<int64_t> parseCameraDateTime(std::string_view text)
{
    const std::optional<int64_t> parsed = parseIsoDateTime(text);
    if (!parsed)
        return std::nullopt;
    // The search starts at index 8, past the date; since the text has already parsed, any of these
    // characters found there can only be the zone.
    const bool zoned = text.size() > 8 && text.find_first_of("Zz+-", 8) != std::string_view::npos;
    return zoned ? *parsed : localWallClockToUtc(*parsed);
}

int64_t localWallClockToUtc(int64_t wallMicros)
{
    int64_t seconds = wallMicros / 1'000'000;
    // Floors negative times: -1500000 gives seconds -2 and fraction 500000, so the fraction stays
    // in 0..999999.
    int64_t fraction = wallMicros % 1'000'000;
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    const time_t asUtc = static_cast<time_t>(seconds);
    std::tm fields{};
    // Splitting with gmtime_r and rebuilding with mktime reads the same calendar fields as local
    // time; on failure the wall time comes back unchanged.
    if (!gmtime_r(&asUtc, &fields))
        return wallMicros;
    fields.tm_isdst = -1;
    const time_t local = mktime(&fields); // the same fields read in this computer's zone
    if (local == static_cast<time_t>(-1))
        return wallMicros;
    return static_cast<int64_t>(local) * 1'000'000 + fraction;
}

} // namespace zq
