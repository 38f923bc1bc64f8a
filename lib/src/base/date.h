// The compact ISO 8601 date-time that cameras report (YYYYMMDD[Thhmmss][.f][Z|±hhmm]) and the
// one time basis of capture times: UTC, a camera's wall clock read in this computer's zone when
// it names none. No state of its own; any thread (the zone is the process's, read by mktime).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zq {

// Microseconds since 1970-01-01 UTC; nothing when the text is not in that form.
std::optional<int64_t> parseIsoDateTime(std::string_view text);

// A camera's date-time as a stored capture time: a text with a zone is taken as it says, one
// without (a camera's wall clock) is read in this computer's zone.
std::optional<int64_t> parseCameraDateTime(std::string_view text);

// A wall-clock time (microseconds since 1970 as if it were UTC) read in this computer's zone.
int64_t localWallClockToUtc(int64_t wallMicros);

// Days from 1970-01-01 to a proleptic Gregorian date (negative before).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

} // namespace zq
