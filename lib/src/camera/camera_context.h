// The camera context: the photo storage root, this computer's node, the cameras connected now,
// the naming rules of photo storage and the deletion of a photo's files. Root and node are
// written by open and close (the thread of zqOpen/zqClose); the registry has its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/string.h"

namespace zq {

bool cameraOpen(const String& root, const String& node);
// Stops the thumbnailer (its queue is drained first), then forgets root and node.
void cameraClose();
bool cameraIsOpen();
// Empty while closed.
String cameraStorageRoot();
String cameraNodeUuid();

// A connected camera's entry; its holder hands it back when the camera goes away.
struct CameraMark {
    String uuid;
};
CameraMark cameraMarkConnected(const String& cameraUuid);
// Removes one entry equal to the mark's uuid (nothing when none is held).
void cameraMarkDisconnected(CameraMark mark);
// Ascending byte order, each uuid once.
std::vector<String> cameraListConnected();

// Naming. Every part that comes from a camera goes through sanitizeNamePart, so no name made
// here can hold a separator or be "." or "..".
String sanitizeNamePart(std::string_view text);
String cameraFolderName(const String& cameraUuid);
// An empty root means the current working folder.
std::filesystem::path cameraFolderPath(const String& cameraUuid, const String& root);
String cameraPhotoFileName(uint64_t seqnum, const String& idUuid, const String& extension, const String& suffix);
String fileExtension(const String& name);
String replaceExtension(const String& name, const String& extension);
String lowerAscii(const String& text);
bool sameFileName(const String& first, const String& second, bool extensionOnly);

// True when `path` names an entry inside the storage root (any depth), judged with the symbolic
// links of its folders resolved; the entry itself may be a link.
bool cameraPathInsideRoot(const std::filesystem::path& path, const String& root);

// Removes this computer's files of a photo and their rendition rows. Referenced files are left
// where they are; a file outside the storage root is refused and its row kept. True when every
// row was dealt with.
bool cameraDeletePhotoFiles(const String& photoUuid);

// Served by the thumbnailer and the renditions (thumbnailer.h, renditions.h); declared here too
// because the api context reaches the camera side through this header.
void thumbnailerStart();
bool cameraRequestRenditions(const String& photoUuid);

// Import worker requests; the bool ones are true once the work is queued.
bool cameraScanFiles(const String& source, bool card);
bool cameraImportFiles(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                       const String& session, bool leaveInPlace);
bool cameraRequestFileThumbnails(const String& source, const std::vector<String>& keys);
void cameraStopFileSource(const String& source);
void cameraForgetFileSource(const String& source);

} // namespace zq
