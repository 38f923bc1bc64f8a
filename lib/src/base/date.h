// The compact ISO 8601 date-time that cameras report (YYYYMMDD[Thhmmss][.f][Z|±hhmm]).
// No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zq {

// Microseconds since 1970-01-01 UTC; nothing when the text is not in that form.
std::optional<int64_t> parseIsoDateTime(std::string_view text);

// Days from 1970-01-01 to a proleptic Gregorian date (negative before).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

} // namespace zq
