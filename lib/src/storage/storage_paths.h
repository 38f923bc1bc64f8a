// Where photo storage puts files: its root, this computer's node, the naming rules of stored files
// and the check that a path stays inside the root. Root and node are written by open and close
// (the thread of zqOpen/zqClose) under one mutex and copied by readers on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/string.h"

namespace zq {

// Set by the camera context's open and close.
void storageOpen(const String& root, const String& node);
void storageClose();
bool storageIsOpen();
// Empty while closed.
String storageRoot();
String storageNodeUuid();

// Naming. Every part that comes from a camera goes through sanitizeNamePart, so no name made
// here can hold a separator or be "." or "..".
String sanitizeNamePart(std::string_view text);
String cameraFolderName(const String& cameraUuid);
// An empty root means the current working folder.
std::filesystem::path cameraFolderPath(const String& cameraUuid, const String& root);
String photoFileName(uint64_t seqnum, const String& idUuid, const String& extension, const String& suffix);
String fileExtension(const String& name);
String replaceExtension(const String& name, const String& extension);
bool sameFileName(const String& first, const String& second, bool extensionOnly);

// True when `path` names an entry inside the storage root (any depth), judged with the symbolic
// links of its folders resolved; the entry itself may be a link.
bool pathInsideRoot(const std::filesystem::path& path, const String& root);

} // namespace zq
