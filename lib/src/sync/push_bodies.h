// The JSON bodies the pusher posts, one writer per server path, and the one integer reader of a
// reply. Written by hand so that every body is the same bytes for the same row: fixed member
// order, no white space, every member present. Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/string.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"

namespace zq {

// The platform a node reports for itself on this build.
inline constexpr std::string_view NODE_PLATFORM = "linux";

// A JSON string of UTF-8 text. Bytes that are not UTF-8 become U+FFFD, one for each maximal
// subpart, so that a stray byte from a file name cannot make a body the server refuses for ever.
void appendJsonString(std::string& out, std::string_view text);
// '[' the strings ']', joined by ','.
void appendJsonStringArray(std::string& out, std::span<const String> texts);
// A JSON string of the bytes in standard base64 with '=' padding.
void appendBase64(std::string& out, std::span<const uint8_t> bytes);

// Columns stored as signed integers are sent as the widths the server reads: a 64-bit counter
// as the unsigned value of its bits, a 32-bit member as its low 32 bits.
String cameraModelJson(const CameraModelRow& row);
String cameraJson(const CameraRow& row);
String cameraSeqnumJson(const CameraSeqnumRow& row);
String nodeJson(const NodeRow& row, std::span<const String> cameraUuids);
String photoJson(const PhotoRow& row, std::span<const String> tags);
String photoSessionJson(const PhotoSessionRow& row);
String ratingJson(const RatingRow& row);
String histogramJson(const HistogramRow& row);
// The "bytes" member is written only when bytes are given.
String renditionJson(const RenditionRow& row, std::span<const uint8_t> bytes);
String renditionReleaseJson(const String& photoUuid, std::span<const String> kinds);
String captureSessionJson(const CaptureSessionRow& row, std::span<const String> tags);
String tagJson(const TagRow& row);

// The first `"key"` in the text, then ':' and a run of decimal digits, blanks allowed around
// the colon. No value for a missing key, a sign, a non-digit or a number above INT64_MAX; later
// occurrences of the key are not tried.
std::optional<int64_t> jsonIntegerField(std::string_view text, std::string_view key);

} // namespace zq
