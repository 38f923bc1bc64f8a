// Camera context state: open and close order the layers below (storage root first, then the
// thumbnailer and the import worker), the connected-camera registry is under its own mutex and is
// never destroyed, since the core may be closed from a static destructor.
#include "camera/camera_context.h"

#include <algorithm>
#include <mutex>

#include "base/platform.h"
#include "camera/unfinished_downloads.h"
#include "db/db_context.h"
#include "import/import_worker.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"

namespace zq {

namespace {

struct CameraRegistry {
    std::mutex mutex;
    std::vector<String> connected; // kept sorted; a uuid marked twice is held twice
};

CameraRegistry& cameraRegistry()
{
    static CameraRegistry& registry = *new CameraRegistry;
    return registry;
}

} // namespace

bool cameraOpen(const String& root, const String& node)
{
    storageOpen(root, node);
    removeStaleTemporaryFiles(pathFromUtf8(root.view())); // what a crash left half written
    thumbnailerOpen();
    if (dbTableIdFunction()) // with a library open: settle imports a crash cut off
        importRecoverInterrupted();
    return true;
}

void cameraClose()
{
    unfinishedDownloadsForget();
    importStop();
    thumbnailerStop();
    storageClose();
}

bool cameraIsOpen()
{
    return storageIsOpen();
}

CameraMark cameraMarkConnected(const String& cameraUuid)
{
    CameraRegistry& registry = cameraRegistry();
    {
        std::lock_guard lock(registry.mutex);
        registry.connected.insert(std::upper_bound(registry.connected.begin(), registry.connected.end(), cameraUuid),
                                  cameraUuid);
    }
    return CameraMark{cameraUuid};
}

void cameraMarkDisconnected(CameraMark mark)
{
    CameraRegistry& registry = cameraRegistry();
    {
        std::lock_guard lock(registry.mutex);
        const auto it = std::lower_bound(registry.connected.begin(), registry.connected.end(), mark.uuid);
        if (it != registry.connected.end() && *it == mark.uuid)
            registry.connected.erase(it);
    }
    mark.uuid = String();
}

std::vector<String> cameraListConnected()
{
    CameraRegistry& registry = cameraRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<String> out;
    for (const String& uuid : registry.connected) {
        if (out.empty() || !(out.back() == uuid))
            out.push_back(uuid);
    }
    return out;
}

} // namespace zq
