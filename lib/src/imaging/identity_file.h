// Reading a photo file's identity from its first bytes only: 64 KiB, then 512 KiB when the first
// read lacks the identity, the serial or the capture time. Runs on the caller's thread (the
// import worker), touching only the file it is given.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/image_types.h"

namespace zq {

constexpr uint64_t kIdentityFirstRead = 64 * 1024;
constexpr uint64_t kIdentitySecondRead = 512 * 1024;

// True when a read of more bytes could add something: no identity, no serial or no capture time.
bool identityWantsMore(const ExifIdentity& identity);

// Not found when the file cannot be read.
ExifIdentity readExifIdentityOfFile(const std::filesystem::path& path);

} // namespace zq
