// A photo's renditions: storing its arriving file (the original, or a file in its place) and
// recording it, queuing its thumbnail and display copy, and a display copy made on demand from the
// stored original. Callers hand in what they know of the photo (its row, the file's facts), so
// nothing here reads it again. Runs on the caller's thread with its own database connection; the
// smaller renditions are then made on the thumbnailer thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/bytes.h"
#include "base/string.h"
#include "db/db_photos.h"
#include "storage/photo_facts.h"

namespace zq {

class StagedFile;

// One file arriving for storage.
struct StoredPhotoFile {
    String photoUuid;
    int64_t seqnum = 0; // the photo row's, which names the file (0 when there is no row)
    String cameraUuid;
    String cameraFilename; // gives the extension and camera_filename
    Bytes bytes;
    bool isOriginal = true; // false: a file in the original's place ("original-preview")
    uint8_t format = 0;     // zq::FileFormat
    uint32_t width = 0;     // used when the bytes give no size
    uint32_t height = 0;
    String contentHash;
    String existingPath;             // set: recorded where it lies, nothing is written
    std::optional<PhotoFacts> facts; // read from the bytes already: they are not parsed again
    StagedFile* staged = nullptr;    // set: holds these bytes, written as they arrived; renamed into place
};

// Writes (or adopts) the file, records its rendition row and posts RenditionMade. False, with
// nothing recorded, when the file cannot be written or recorded.
bool storePhotoFile(const StoredPhotoFile& file, const String& root, int32_t camera);
// Where the file goes under the root.
std::filesystem::path storedFilePath(const StoredPhotoFile& file, const String& root);
// Records a file already written where storedFilePath says (or lying at its existing path)
// and posts RenditionMade: the second half of storePhotoFile, for callers that write and
// sync many files together.
bool recordPhotoFile(const StoredPhotoFile& file, const String& path, int32_t camera);
// Asks the thumbnailer for the photo's thumbnail and display copy from the arriving bytes, named
// by the photo's row; `facts`, when given, were read from these bytes (null: they are read here).
// A capture's (`capture`) go ahead of an import's backlog.
bool queueRenditions(const PhotoRow& photo, const String& root, int32_t camera, const Bytes& bytes,
                     const PhotoFacts* facts = nullptr, bool capture = false);
String renditionPath(const std::filesystem::path& cameraFolder, const String& photoUuid, uint64_t seqnum,
                     const String& suffix);
// WantDisplay: true when a display copy exists or one was queued from the local original.
bool requestRenditions(const String& photoUuid);

} // namespace zq
