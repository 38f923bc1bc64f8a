// Deleting a photo's stored files, never one outside the storage root. Stateless; the caller's
// thread and its connection.
#include "storage/photo_delete.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/log.h"
#include "base/platform.h"
#include "db/db_renditions.h"
#include "storage/storage_paths.h"

namespace zq {

std::mutex& photoFilesMutex(const String& photoUuid)
{
    constexpr size_t kStripes = 64;
    static auto& mutexes = *new std::array<std::mutex, kStripes>; // the core may close from a static destructor
    return mutexes[std::hash<std::string_view>{}(photoUuid.view()) % kStripes];
}

bool deletePhotoFiles(const String& photoUuid)
{
    const std::lock_guard lock(photoFilesMutex(photoUuid));
    const String root = storageRoot();
    const auto rows = dbRenditionsOfPhotoTry(photoUuid);
    if (!rows)
        return false;
    bool ok = true;
    for (const RenditionRow& row : *rows) {
        if (!row.referenced && !row.path.empty()) {
            const std::filesystem::path path = pathFromUtf8(row.path.view());
            if (!pathInsideRoot(path, root)) {
                logFormat(ZQ_LOG_WARNING, "camera: not deleting \"{}\" - outside the photo storage folder", row.path);
                ok = false;
                continue;
            }
            std::error_code ec;
            std::filesystem::remove(path, ec); // a missing file is no error
            if (ec) {
                logFormat(ZQ_LOG_WARNING, "camera: could not delete \"{}\" - {}", row.path, ec.message());
                ok = false;
                continue;
            }
        }
        if (!dbRenditionRelease(photoUuid, row.path, nowMicros()))
            ok = false;
    }
    return ok;
}

} // namespace zq
