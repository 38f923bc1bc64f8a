// The camera context: photo storage root and this computer's node, the thumbnailer and the
// import worker. Opened and closed by the api context; the operations run on their caller's thread.
#pragma once

#include <vector>

#include "base/string.h"

namespace zq {

bool cameraOpen(const String& root, const String& node);
void cameraClose();
bool cameraIsOpen();

// Queues the histogram backfill on the thumbnailer.
void thumbnailerStart();

// Removes this computer's files of a photo and their rendition rows.
bool cameraDeletePhotoFiles(const String& photoUuid);
// Queues a viewing copy made from this computer's own original; false when there is none.
bool cameraRequestRenditions(const String& photoUuid);

// Import worker requests; the bool ones are true once the work is queued.
bool cameraScanFiles(const String& source, bool card);
bool cameraImportFiles(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                       const String& session, bool leaveInPlace);
bool cameraRequestFileThumbnails(const String& source, const std::vector<String>& keys);
void cameraStopFileSource(const String& source);
void cameraForgetFileSource(const String& source);

} // namespace zq
