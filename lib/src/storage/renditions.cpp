// Storing arriving photo files and asking for their renditions. Stateless: every call runs on its
// caller's thread (a camera device thread, the import worker or the api caller).
#include "storage/renditions.h"

#include "base/log.h"
#include "base/platform.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/image_size.h"
#include "imaging/orientation.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"

namespace zq {

namespace {

// The number that names the photo's files: 0 when it has no row, none when the read failed (a
// name made from a failed read would differ from the one every later call makes).
std::optional<uint64_t> seqnumOf(const String& photoUuid)
{
    const DbRead<PhotoRow> photo = dbPhotoTryGet(photoUuid);
    if (!photo.ok()) {
        logFormat(ZQ_LOG_WARNING, "storage: could not read photo {} - its files are not named", photoUuid);
        return std::nullopt;
    }
    return photo.found() && photo->seqnum > 0 ? static_cast<uint64_t>(photo->seqnum) : 0;
}

} // namespace

std::filesystem::path cameraStoredFilePath(const StoredPhotoFile& file, const String& root, uint64_t seqnum)
{
    const String suffix = file.isOriginal ? String() : String("preview");
    const String name = cameraPhotoFileName(seqnum, file.photoUuid, fileExtension(file.cameraFilename), suffix);
    return cameraFolderPath(file.cameraUuid, root) / pathFromUtf8(name.view());
}

bool cameraStorePhotoFile(const StoredPhotoFile& file, const String& root, int32_t camera)
{
    const std::optional<uint64_t> seqnum = seqnumOf(file.photoUuid);
    if (!seqnum)
        return false;
    String path;
    if (!file.existingPath.empty()) {
        path = file.existingPath;
    } else {
        const std::filesystem::path target = cameraStoredFilePath(file, root, *seqnum);
        path = pathToUtf8(target);
        // The camera may drop its copy once it is downloaded: this file must survive a crash.
        const bool written = file.staged ? file.staged->commit(target, FileDurability::ContentsAndName)
                                         : writeFileAtomic(target, file.bytes.span(), FileDurability::ContentsAndName);
        if (!written) {
            logFormat(ZQ_LOG_WARNING, "camera {}: could not write photo to \"{}\"", camera, path);
            return false;
        }
    }
    return cameraRecordPhotoFile(file, path, camera);
}

bool cameraRecordPhotoFile(const StoredPhotoFile& file, const String& path, int32_t camera)
{
    // The photo's size as a photographer reads it (a portrait taller than wide); the rendition
    // row keeps the file's own.
    const ImageSize probed = file.facts ? file.facts->size : probeImageSize(file.bytes.span());
    const ImageSize shown = shownSize(probed, file.bytes.span());
    const uint32_t width = probed.found ? probed.width : file.width;
    const uint32_t height = probed.found ? probed.height : file.height;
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
    row.referenced = !file.existingPath.empty();
    if (!dbRenditionInsert(row))
        return false; // the file stays: it may be the only copy, and a retry finds it in place

    eventPost(makeEventMessage(EventKind::RenditionMade, camera, 0, 0, RequestStatus::Ok, DbTable::Renditions));
    return true;
}

String renditionPath(const std::filesystem::path& cameraFolder, const String& photoUuid, uint64_t seqnum,
                     const String& suffix)
{
    return pathToUtf8(cameraFolder / pathFromUtf8(cameraPhotoFileName(seqnum, photoUuid, "jpg", suffix).view()));
}

bool cameraQueueRenditions(const String& photoUuid, const String& cameraUuid, const String& root, int32_t camera,
                           const Bytes& bytes, const PhotoFacts* facts, bool capture)
{
    const std::optional<uint64_t> seqnum = seqnumOf(photoUuid);
    if (!seqnum)
        return false;
    const std::filesystem::path folder = cameraFolderPath(cameraUuid, root);
    return thumbnailerRequest(camera, photoUuid, renditionPath(folder, photoUuid, *seqnum, "thumbnail"),
                              renditionPath(folder, photoUuid, *seqnum, "display"), bytes, facts, capture);
}

bool cameraRequestRenditions(const String& photoUuid)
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
    if (original.empty() || !photo)
        return false;
    const uint64_t seqnum = photo->seqnum > 0 ? static_cast<uint64_t>(photo->seqnum) : 0;
    const String displayPath =
        renditionPath(cameraFolderPath(photo->cameraUuid, cameraStorageRoot()), photoUuid, seqnum, "display");
    return thumbnailerRequestDisplayFromFile(photoUuid, displayPath, original);
}

void cameraAttachToSession(const String& photoUuid, const String& sessionUuid, int64_t at)
{
    PhotoSessionRow link;
    link.photoUuid = photoUuid;
    link.sessionUuid = sessionUuid;
    link.updatedAt = at;
    dbPhotoSessionSet(link);
    dbTagCopy(TagTarget::Session, sessionUuid, TagTarget::Photo, photoUuid, at);
}

} // namespace zq
