// Deleting a photo's stored files: this computer's files of the photo and their rendition rows.
// Runs on the caller's thread with its own database connection; a mutex per photo orders freeing
// against the thumbnailer's writes.
#pragma once

#include <mutex>

#include "base/string.h"

namespace zq {

// Removes this computer's files of a photo and their rendition rows. Referenced files are left
// where they are; a file outside the storage root is refused and its row kept. True when every
// row was dealt with.
bool deletePhotoFiles(const String& photoUuid);

// Held while a photo's files are freed and while the thumbnailer writes and records a rendition,
// so that a rendition being made while its photo is freed is dropped, never left behind. One of
// a few mutexes chosen by the photo, so that workers writing other photos do not wait.
std::mutex& photoFilesMutex(const String& photoUuid);

} // namespace zq
