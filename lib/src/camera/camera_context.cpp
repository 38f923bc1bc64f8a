// Camera context state, guarded by its mutex. Photo storage, the thumbnailer and the import
// worker are not built yet: their operations report that they did nothing.
#include "camera/camera_context.h"

#include <mutex>

#include "base/log.h"

namespace zq {

namespace {
struct CameraContext {
    std::mutex mutex;
    bool opened = false;
    String root;
    String node;
};
CameraContext ctx;
} // namespace

bool cameraOpen(const String& root, const String& node)
{
    std::lock_guard lock(ctx.mutex);
    zq_ASSERT(ctx.opened == false);
    ctx.root = root;
    ctx.node = node;
    ctx.opened = true;
    return true;
}

void cameraClose()
{
    std::lock_guard lock(ctx.mutex);
    ctx.root = String();
    ctx.node = String();
    ctx.opened = false;
}

bool cameraIsOpen()
{
    std::lock_guard lock(ctx.mutex);
    return ctx.opened;
}

void thumbnailerStart() {}

bool cameraDeletePhotoFiles(const String&)
{
    return false;
}

bool cameraRequestRenditions(const String&)
{
    return false;
}

bool cameraScanFiles(const String&, bool)
{
    return false;
}

bool cameraImportFiles(const String&, const std::vector<String>&, bool, const String&, bool)
{
    return false;
}

bool cameraRequestFileThumbnails(const String&, const std::vector<String>&)
{
    return false;
}

void cameraStopFileSource(const String&) {}

void cameraForgetFileSource(const String&) {}

} // namespace zq
