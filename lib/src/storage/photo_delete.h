// Deleting a photo's stored files: this computer's files of the photo and their rendition rows.
// Stateless; runs on the caller's thread with its own database connection.
#pragma once

#include "base/string.h"

namespace zq {

// Removes this computer's files of a photo and their rendition rows. Referenced files are left
// where they are; a file outside the storage root is refused and its row kept. True when every
// row was dealt with.
bool cameraDeletePhotoFiles(const String& photoUuid);

} // namespace zq
