// Arbitrary bytes as a request to the virtual camera: the backend's control handler and the
// driver's InjectPhoto must answer anything without crashing, and never read a file the bytes
// did not name. Single-threaded; each run has its own faults, so none carries over.
#include <cstddef>
#include <cstdint>

#include "camera/camera_virtual_driver.h"
#include "transport/virtual_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto faults = std::make_shared<zq::VirtualFaults>();
    auto cancel = std::make_shared<zq::FaultDelayCancel>();
    zq::CameraVirtualDriver driver(std::make_unique<zq::VirtualSlot>(faults, cancel), 0, zq::String());
    if (driver.injectPhoto(1, {data, size})) {
        for (const zq::CameraDriverEvent& event : driver.tick(0)) {
            if (event.kind == zq::CameraDriverEventKind::ObjectAdded)
                (void)driver.downloadObject(event.handle);
        }
    }
    zq::VirtualBackend backend;
    (void)backend.handleRequest(data, size);
    return 0;
}
