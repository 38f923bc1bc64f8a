// The two-step prefix read behind the import scan's identity.
#include "imaging/identity_file.h"

#include <cstdio>
#include <vector>

#include "imaging/exif.h"

namespace zq {

namespace {

// Up to `limit` bytes from the file's start; fewer when the file is shorter.
bool readPrefix(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out, bool& whole)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.resize(static_cast<size_t>(limit));
    const size_t got = std::fread(out.data(), 1, out.size(), f);
    const bool failed = std::ferror(f) != 0;
    whole = got < out.size() || std::fgetc(f) == EOF;
    std::fclose(f);
    out.resize(got);
    return !failed;
}

} // namespace

bool identityWantsMore(const ExifIdentity& identity)
{
    return !identity.found || identity.serial.empty() || identity.captureTime.empty();
}

ExifIdentity readExifIdentityOfFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    bool whole = false;
    if (!readPrefix(path, kIdentityFirstRead, bytes, whole))
        return {};
    ExifIdentity first = readExifIdentity(bytes);
    if (!identityWantsMore(first) || whole)
        return first;
    if (!readPrefix(path, kIdentitySecondRead, bytes, whole))
        return first;
    ExifIdentity second = readExifIdentity(bytes);
    return second.found ? second : first;
}

} // namespace zq
