// Storing arriving photo files and asking for their renditions. Stateless: every call runs on its
// caller's thread (a camera device thread, the import worker or the api caller).
#include "storage/renditions.h"

#include "base/log.h"
#include "base/platform.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/image_size.h"
#include "imaging/orientation.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"

namespace zq {

namespace {

// A stored seqnum of zero or below names the file as 0, so a photo with no row (seqnum 0) or a
// negative value gives "QN_000000-…".
uint64_t seqnumOf(int64_t stored)
{
    return stored > 0 ? static_cast<uint64_t>(stored) : 0;
}

} // namespace

// Originals take no suffix and a file in the original's place takes "preview". The extension comes
// from the camera's filename, so "IMG_1.CR3" gives a name ending ".cr3", since photoFileName
// lowercases it. The file lies in the camera's folder under the root.
std::filesystem::path storedFilePath(const StoredPhotoFile& file, const String& root)
{
    const String suffix = file.isOriginal ? String() : String("preview");
    const String name =
        photoFileName(seqnumOf(file.seqnum), file.photoUuid, fileExtension(file.cameraFilename), suffix);
    return cameraFolderPath(file.cameraUuid, root) / pathFromUtf8(name.view());
}

// With existingPath set, nothing is written and that path is recorded as it is. Otherwise the
// staged file is committed, or the bytes are written whole, before anything reaches the database.
bool storePhotoFile(const StoredPhotoFile& file, const String& root, int32_t camera)
{
    String path;
    if (!file.existingPath.empty()) {
        path = file.existingPath;
    } else {
        const std::filesystem::path target = storedFilePath(file, root);
        path = pathToUtf8(target);
        // The camera may drop its copy once it is downloaded: this file must survive a crash.
        const bool written = file.staged ? file.staged->commit(target, FileDurability::ContentsAndName)
                                         : writeFileAtomic(target, file.bytes.span(), FileDurability::ContentsAndName);
        // Nothing is recorded when the write fails, so no rendition row ever points at a missing
        // or partial file.
        if (!written) {
            logFormat(ZQ_LOG_WARNING, "camera {}: could not write photo to \"{}\"", camera, path);
            return false;
        }
    }
    return recordPhotoFile(file, path, camera);
}

// Facts handed in spare a second parse of the bytes.
bool recordPhotoFile(const StoredPhotoFile& file, const String& path, int32_t camera)
{
    // The photo's size as a photographer reads it (a portrait taller than wide); the rendition
    // row keeps the file's own.
    const ImageSize probed = file.facts ? file.facts->size : probeImageSize(file.bytes.span());
    const ImageSize shown = file.facts ? file.facts->shown : shownSize(probed, file.bytes.span());
    // When the bytes give no size, the caller's width and height stand in. For example, a probe
    // that finds nothing uses file.width and file.height as they are.
    const uint32_t width = probed.found ? probed.width : file.width;
    const uint32_t height = probed.found ? probed.height : file.height;
    // Only an original sets the photo row's size, and it prefers the shown size. A 6000x4000 file
    // shown upright as 4000x6000 puts 4000x6000 on the photo and 6000x4000 on the rendition row.
    if (file.isOriginal)
        dbPhotoSetSize(file.photoUuid, shown.found ? shown.width : width, shown.found ? shown.height : height);

    RenditionRow row;
    row.photoUuid = file.photoUuid;
    row.kind = file.isOriginal ? RENDITION_ORIGINAL : RENDITION_PREVIEW;
    row.byteSize = static_cast<int64_t>(file.bytes.size());
    row.width = width;
    row.height = height;
    row.contentHash = file.contentHash;
    row.path = path;
    row.format = file.format;
    row.cameraFilename = file.cameraFilename;
    // An adopted file is marked as referenced rather than owned by the storage.
    row.referenced = !file.existingPath.empty();
    if (!dbRenditionInsert(row))
        return false; // the file stays: it may be the only copy, and a retry finds it in place

    // The event is posted only once the row is in, so listeners never see a rendition that is not
    // yet recorded.
    eventPost(makeEventMessage(EventKind::RenditionMade, camera, 0, 0, RequestStatus::Ok, DbTable::Renditions));
    return true;
}

String renditionPath(const std::filesystem::path& cameraFolder, const String& photoUuid, uint64_t seqnum,
                     const String& suffix)
{
    return pathToUtf8(cameraFolder / pathFromUtf8(photoFileName(seqnum, photoUuid, "jpg", suffix).view()));
}

// Both names share the camera folder and seqnum and differ only by suffix. Their extension is
// always "jpg", whatever the original's format.
bool queueRenditions(const PhotoRow& photo, const String& root, int32_t camera, const Bytes& bytes,
                     const PhotoFacts* facts, bool capture)
{
    const std::filesystem::path folder = cameraFolderPath(photo.cameraUuid, root);
    const uint64_t seqnum = seqnumOf(photo.seqnum);
    return thumbnailerRequest(camera, photo.uuid, renditionPath(folder, photo.uuid, seqnum, "thumbnail"),
                              renditionPath(folder, photo.uuid, seqnum, "display"), bytes, facts, capture);
}

// Rows without a path are skipped. Any display row with a path ends the scan with true, and
// nothing is queued. If several originals have paths, the last one seen is used.
bool requestRenditions(const String& photoUuid)
{
    String original;
    for (const RenditionRow& row : dbRenditionsOfPhoto(photoUuid)) {
        if (row.path.empty())
            continue;
        if (row.kind.view() == RENDITION_DISPLAY)
            return true;
        if (row.kind.view() == RENDITION_ORIGINAL)
            original = row.path;
    }
    const std::optional<PhotoRow> photo = dbPhotoGet(photoUuid);
    // With no local original or no photo row, there is nothing to make the display copy from.
    if (original.empty() || !photo)
        return false;
    // The current storage root is read here, so this fails to find the folder if storage is
    // closed, because the root is then empty.
    const String displayPath = renditionPath(cameraFolderPath(photo->cameraUuid, storageRoot()), photoUuid,
                                             seqnumOf(photo->seqnum), "display");
    return thumbnailerRequestDisplayFromFile(photoUuid, displayPath, original);
}

} // namespace zq
