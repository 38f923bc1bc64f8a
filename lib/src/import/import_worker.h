// The import worker: one thread, started by the first task, that scans cards and folders into the
// import store, imports chosen files as library photos and makes thumbnails for the import page.
// Its queue and stop set are guarded by the worker mutex; tasks use the worker's own connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"
#include "imaging/image_types.h"
#include "import/import_store.h"

namespace zq {

// Requests; the bool ones are true once the work is queued.
bool cameraScanFiles(const String& source, bool card);
bool cameraImportFiles(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                       const String& session, bool leaveInPlace);
// The same, telling `done` once the run has ended (true) or found its source not ready (false). A
// task dropped because the worker stops never tells.
bool cameraImportFilesThen(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                           const String& session, bool leaveInPlace, std::function<void(bool ran)> done);
bool cameraRequestFileThumbnails(const String& source, const std::vector<String>& keys);
void cameraStopFileSource(const String& source);
void cameraForgetFileSource(const String& source);

// Stops the worker: queued tasks are dropped, the running one ends at its next file.
void importStop();
bool importStopped(const String& source);
// Settles objects left "importing" by a run that was cut off (a crash): a photo row without its
// original is removed and the object becomes importable again. Caller's thread.
void importRecoverInterrupted();

// Test seam: called by a scan after each file it lists, with the number listed so far (a test
// stops the scan there). Null: none.
using ImportScanHook = void (*)(size_t listed);
void setImportScanHookForTest(ImportScanHook hook);

// Tasks; each runs on the worker (tests may call them directly on their own thread).
void importScanSource(const String& source, bool card);
void importRunSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                     const String& sessionUuid, bool leaveInPlace);
void importFileThumbnails(const String& source, const std::vector<String>& keys);

using ImportCameraCache = std::map<String, String>;
String importResolveCamera(ImportCameraCache& cache, const std::optional<ExifIdentity>& identity);
std::pair<String, String> normalizeMaker(const String& make, const String& model);
String trimBlanks(std::string_view text);
// The camera's wall-clock time, read as if it were UTC.
std::optional<int64_t> exifCaptureTime(std::string_view date, std::string_view subSecond);
// A wall-clock time moved to UTC by the OffsetTimeOriginal text ("+02:00") when it has one,
// else by this computer's time zone, which is the one a camera's clock is normally set to.
int64_t wallClockToUtc(int64_t wallMicros, std::string_view offset);
bool isPathInside(const std::filesystem::path& folder, const std::filesystem::path& path);
String relativePathUtf8(const std::filesystem::path& path, const std::filesystem::path& base);
std::optional<Bytes> readFilePrefix(const std::filesystem::path& path, uint64_t count);

} // namespace zq
