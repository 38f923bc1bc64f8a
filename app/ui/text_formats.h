// The fixed wordings of the window: ages, dates, sizes, counts, transfer states, sort keys, and
// the packing of lists in query columns. Pure functions, any thread, except the overloads without
// a "now", which read the window clock (UI thread). Screen texts are QString; texts for queries
// and the core stay UTF-8 std::string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace zq::ui {

// Malformed bytes become U+FFFD.
QString utf8ToHstring(std::string_view text);
// "file://" address text of a local path: unreserved bytes kept, "\" as "/", the rest %XX.
std::string fileUri(std::string_view path);
// The part after the last "/" or "\", the whole path without either, `fallback` for "".
std::string fileNameOf(std::string_view path, std::string_view fallback);
// The name a photographer knows a photo by: the one its camera gave it ("DSC_1029.JPG"), else its
// stored file's (stored names share a long prefix and tell photos apart only at their end).
std::string photoNameOf(std::string_view cameraName, std::string_view path);
// Its tooltip: that name, and the stored file's name under it when they differ.
QString photoNameTip(std::string_view cameraName, std::string_view path);

// Ages of a timestamp (microseconds since 1970) against `nowMicros`, or the window clock's now.
QString relativeTime(int64_t timestamp, int64_t nowMicros);
QString relativeTime(int64_t timestamp);
QString relativeTimeCoarse(int64_t timestamp, int64_t nowMicros);
QString relativeTimeCoarse(int64_t timestamp);
QString connectionWords(bool connected, int64_t closedAt, int64_t nowMicros);
QString connectionWords(bool connected, int64_t closedAt);

// "7 March 2025" in local time, English month names whatever the locale; "" for <= 0.
QString longDate(int64_t seconds);
// "2025-03-07 14:05:09" in local time; "" for <= 0 or a time that cannot be converted.
QString dateTimeText(int64_t timestamp);
QString byteSize(int64_t bytes);
QString withThousands(uint64_t value);
QString transferStateName(std::string_view state);
std::string sortOrderKey(int index);
// The non-empty pieces between 0x1F separators.
std::vector<std::string> splitUnits(std::string_view text);
std::string jsonStringArray(const std::vector<std::string>& items);

} // namespace zq::ui
