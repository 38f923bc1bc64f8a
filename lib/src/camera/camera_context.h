// The camera context: opens and closes the camera side (photo storage, the thumbnailer, the import
// worker) and keeps the cameras connected now. Open and close run on the thread of zqOpen/zqClose;
// the connected-camera registry has its own mutex.
#pragma once

#include <vector>

#include "base/string.h"

namespace zq {

bool cameraOpen(const String& root, const String& node);
// Stops the import worker and the thumbnailer (its queue is drained first), then forgets root and
// node.
void cameraClose();
bool cameraIsOpen();

// A connected camera's entry; its holder hands it back when the camera goes away.
struct CameraMark {
    String uuid;
};
CameraMark cameraMarkConnected(const String& cameraUuid);
// Removes one entry equal to the mark's uuid (nothing when none is held).
void cameraMarkDisconnected(CameraMark mark);
// Ascending byte order, each uuid once.
std::vector<String> cameraListConnected();

} // namespace zq
