// Downloads a body cut off (unplugged in the middle of a buffered file), kept so that when the
// body offers the same file again after a replug, the photo left waiting for it gets the file
// instead of a second photo being recorded. Shared by every device thread, under its own mutex;
// kept in memory only, so a photo whose file never comes back stays without one.
#pragma once

#include <cstdint>
#include <optional>

#include "base/string.h"

namespace zq {

struct UnfinishedDownload {
    String cameraUuid;
    String photoUuid;
    String fileName;
    uint64_t size = 0;
    int64_t captureTime = 0; // 0: the camera gave none
    bool primary = true;     // the shot's original, not its preview
};

// The oldest is dropped past a few hundred.
void unfinishedDownloadRemember(UnfinishedDownload download);
// Takes out the camera's download of the same file: the name's stem (ASCII case aside) and the
// size agree, and the capture time too where both know one. Several: the latest remembered.
std::optional<UnfinishedDownload> unfinishedDownloadTake(const String& cameraUuid, const String& fileName,
                                                         uint64_t size, int64_t captureTime);
void unfinishedDownloadsForget();

} // namespace zq
