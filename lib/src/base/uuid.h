// UUID identities: version 5 (name-based, so every device derives the same camera id) and
// version 7 (time-ordered) for photos, sessions, nodes and the library. No state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/string.h"

namespace zq {

using UuidBytes = std::array<uint8_t, 16>;

// b9e4f1a2-7c3d-4e5f-8a1b-2c3d4e5f6a7b: shared with the server and the account's other devices.
inline constexpr UuidBytes CAMERA_UUID_NAMESPACE = {0xb9, 0xe4, 0xf1, 0xa2, 0x7c, 0x3d, 0x4e, 0x5f,
                                                    0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x6a, 0x7b};

String uuidToString(const UuidBytes& bytes);
String uuidV5(const UuidBytes& nameSpace, const String& name);
String uuidV7();

// The text form uuidToString writes: 36 characters, lower-case hexadecimal in groups of 8, 4, 4, 4
// and 12 joined by hyphens. Rows are keyed by that text, so no other spelling names the same row.
bool isUuidText(std::string_view text);

// What follows the last hyphen (a uuid's last group, 12 hexadecimal digits), the part that names a
// camera's folder and a photo's files; the whole text when it holds no hyphen.
std::string_view uuidTail(std::string_view uuid);

} // namespace zq
