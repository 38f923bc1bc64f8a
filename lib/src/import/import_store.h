// The database side of import: file sources and their listed objects (import_sources,
// import_objects), file kinds by extension, and the reconciliation of a fresh listing with the
// library. Stateless; every query runs on the calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"
#include "db/db_photos.h"
#include "db/db_steps.h"
#include "db/library_codes.h"

namespace zq {

enum class FileFormat : uint8_t { Other = 0, Jpeg = 1, Raw = 2, Heif = 3 };

struct ImportObjectRow {
    String source;
    String key;
    String cameraUuid;
    String volume;
    String folder;
    String filename;
    uint8_t format = 0;
    int64_t byteSize = 0;
    int64_t capturedAt = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    String pairKey;
    String state;
    String photoUuid;
    int64_t modifiedAt = 0;

    bool operator==(const ImportObjectRow&) const = default;
};

String formatToString(std::string_view format, std::string_view argument);
String cameraSourceKey(const String& cameraUuid);

String upperExtension(const String& name);
FileFormat fileFormatOfName(const String& name);
bool isVideoName(const String& name);
bool sameStemNoCase(std::string_view first, std::string_view second);

bool dbImportSourceScanning(const String& source, const String& kind, const String& cameraUuid, const String& path,
                            int64_t scannedAt);
bool dbImportReplaceListing(std::span<const ImportObjectRow> rows);
bool dbImportSourceSetState(const String& source, const String& state);
bool dbImportSourceSetKept(const String& source, int kept);
std::optional<String> dbImportSourceState(const String& source);
// A failed read is told apart from no source: callers decide writes on the kind.
DbRead<String> dbImportSourceKind(const String& source);
bool dbImportSourceDelete(const String& source);
std::vector<ImportObjectRow> dbImportObjects(const String& source);
std::optional<ImportObjectRow> dbImportObjectGet(const String& source, const String& key);
bool dbImportObjectSetState(const String& source, const String& key, const String& state, const String& photoUuid);
bool dbImportObjectSetThumbnail(const String& source, const String& key, std::span<const uint8_t> jpeg);
// The source's listing counter; none when the source has no row or the read failed.
std::optional<int64_t> dbImportSourceListing(const String& source);

struct CameraPhotoMatch {
    String photoUuid;
    bool gone = false;
};
// The library photo a listed file is: same camera, capture time within 10 s (any time when
// capturedAt is 0), same stem ignoring case; live photos first, then the newest.
DbRead<CameraPhotoMatch> dbPhotosOfCamera(const String& cameraUuid, const String& fileName, int64_t capturedAt);

// Removes a photo row that never got its original, with the rows that point at it. Used when
// an import fails after the row was recorded, and for runs cut off by a crash.
bool dbImportDiscardPhoto(const String& photoUuid);
// None when the read failed: a photo is never discarded on a failed read.
std::optional<bool> dbPhotoHasOriginal(const String& photoUuid);
// Whether the photo has a file of this camera file name (its original or the companion kept
// with it); none when the read failed.
std::optional<bool> dbPhotoHasFileNamed(const String& photoUuid, const String& cameraFilename);
// Objects left "importing" by a run that never finished (every source).
std::vector<ImportObjectRow> dbImportObjectsImporting();

// Records the library photo of an imported original under the given uuid: camera, name, size
// and capture time from the object (now when it has none), linked to the session when one is
// named, with PhotoAdded posted for the camera number. `seqnum`: the number already taken for
// its files (0: the camera's next). The row as recorded; none when it cannot be written.
std::optional<PhotoRow> importRecordPhoto(const ImportObjectRow& object, const String& photoUuid,
                                          const String& sessionUuid, PhotoOrigin origin, bool hasCompanion,
                                          int32_t camera, int64_t seqnum = 0);

// Sets pair_key, state and photo_uuid of every row of a fresh listing, in listing order. False
// when a library read failed: the states are then not to be stored.
bool importReconcileListing(std::vector<ImportObjectRow>& rows);

} // namespace zq
