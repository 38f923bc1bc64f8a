// Import sources and objects in the library database, file kinds by name and the reconciliation
// of a listing. Runs on the calling thread (the import worker, or a camera's device thread) with
// that thread's connection.
#include "import/import_store.h"

#include <array>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_text.h"
#include "base/platform.h"
#include "base/raw_extensions.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/db_sessions.h"
#include "db/db_steps.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// Half-width of the capture-time window that dbPhotosOfCamera searches, in the same microsecond
// units as capturedAt. For a capture at T, photos from T - 10 s to T + 10 s qualify.
constexpr int64_t kMatchWindow = 10'000'000;
// A raw and a JPEG or HEIF pair only when their capture times are at most 2 s apart, in either
// direction, with both ends included.
constexpr int64_t kPairWindow = 2'000'000;

// Compared exactly against the upper-cased extension, so entries must stay upper-case.
constexpr std::array<std::string_view, 7> kVideoExtensions = {"MOV", "MP4", "M4V", "AVI", "MTS", "M2TS", "MXF"};

// Shifts only ASCII a-z. Every other byte, including those of multibyte UTF-8 characters, passes
// through unchanged, so non-ASCII names keep their bytes.
char upperByte(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = upperByte(c);
    return out;
}

// Returns the text before the last dot, or the whole name when there is no dot. "a.b.jpg" gives
// "a.b", and ".hidden" gives an empty stem.
std::string_view stemOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The order here fixes the column indices that readObject reads, 0 to 14. Both must change
// together.
#define ZQ_IMPORT_OBJECT_COLUMNS                                                                          \
    "source, key, camera_uuid, volume, folder, filename, format, byte_size, captured_at, width, height, " \
    "pair_key, state, photo_uuid, modified_at"

// format, width and height are narrowed from the 64-bit column values.
ImportObjectRow readObject(const DbCursor& c)
{
    ImportObjectRow row;
    row.source = c.columnText(0);
    row.key = c.columnText(1);
    row.cameraUuid = c.columnText(2);
    row.volume = c.columnText(3);
    row.folder = c.columnText(4);
    row.filename = c.columnText(5);
    row.format = static_cast<uint8_t>(c.columnInt64(6));
    row.byteSize = c.columnInt64(7);
    row.capturedAt = c.columnInt64(8);
    row.width = static_cast<uint32_t>(c.columnInt64(9));
    row.height = static_cast<uint32_t>(c.columnInt64(10));
    row.pairKey = c.columnText(11);
    row.state = c.columnText(12);
    row.photoUuid = c.columnText(13);
    row.modifiedAt = c.columnInt64(14);
    return row;
}

// Bumps the source's listing counter inside the caller's transaction. On a source with no row the
// UPDATE changes nothing, and listingIn then reports 0.
bool raiseListing(const String& source, DbTransaction& transaction)
{
    static thread_local DbStatementKey key("UPDATE import_sources SET listing = listing + 1 WHERE source = ?;");
    DbCursor cursor = key.useInTransaction(transaction);
    cursor.bindText(1, source);
    return stepCompleted(cursor);
}

// 0 when the source has no row; none when the read failed.
std::optional<int64_t> listingIn(const String& source, DbTransaction& transaction)
{
    static thread_local DbStatementKey key("SELECT listing FROM import_sources WHERE source = ?;");
    DbCursor cursor = key.useInTransaction(transaction);
    cursor.bindText(1, source);
    // An Error step is kept apart from Done, so the caller never stamps rows after a failed read.
    const DbStep step = cursor.step();
    if (step == DbStep::Error)
        return std::nullopt;
    return step == DbStep::Row ? cursor.columnInt64(0) : 0;
}

// Shared one-column lookup: `key` must hold a statement with the source as its only parameter and
// a text column first.
DbRead<String> sourceColumn(const String& source, DbStatementKey& key)
{
    DbCursor cursor = key.use();
    cursor.bindText(1, source);
    return stepOne(cursor, firstColumnText);
}

} // namespace

// fmt::runtime is needed because the format arrives at runtime. A format whose placeholders do not
// fit one argument throws fmt::format_error instead of failing to compile.
String formatToString(std::string_view format, std::string_view argument)
{
    return String(fmt::format(fmt::runtime(format), argument));
}

// The source key of a camera, "camera:" followed by its uuid.
String cameraSourceKey(const String& cameraUuid)
{
    return formatToString("camera:{}", cameraUuid.view());
}

String upperExtension(const String& name)
{
    return String(upperAscii(fileExtension(name).view()));
}

// The extension is upper-cased first, so "a.jpeg" and "A.JPG" are both Jpeg. A name without an
// extension is Other before any raw lookup. Raw extensions come from isRawExtension.
FileFormat fileFormatOfName(const String& name)
{
    const String ext = upperExtension(name);
    const std::string_view e = ext.view();
    if (e.empty())
        return FileFormat::Other;
    if (e == "JPG" || e == "JPEG")
        return FileFormat::Jpeg;
    if (e == "HIF" || e == "HEIF" || e == "HEIC")
        return FileFormat::Heif;
    return isRawExtension(e) ? FileFormat::Raw : FileFormat::Other;
}

// A linear scan over the seven video extensions.
bool isVideoName(const String& name)
{
    const String ext = upperExtension(name);
    for (std::string_view video : kVideoExtensions) {
        if (ext.view() == video)
            return true;
    }
    return false;
}

// Compares stems byte by byte after ASCII lower-casing, and stems of different byte lengths fail
// at once. "DSC_0042.ARW" and "dsc_0042.jpg" match, while "DSC_0042" and "DSC_0042.ARW.xmp" do
// not.
bool sameStemNoCase(std::string_view first, std::string_view second)
{
    const std::string_view a = stemOf(first);
    const std::string_view b = stemOf(second);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLowerByte(a[i]) != asciiLowerByte(b[i]))
            return false;
    }
    return true;
}

// Deletes the source's old objects and puts its row into 'scanning' in one transaction. The commit
// is reached only when both statements complete. A new row starts with listing 0. An existing row
// keeps its kind, camera, path and kept, has objects, new_objects and folders reset to 0, and has
// listing raised by one.
bool dbImportSourceScanning(const String& source, const String& kind, const String& cameraUuid, const String& path,
                            int64_t scannedAt)
{
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        static thread_local DbStatementKey key("DELETE FROM import_objects WHERE source = ?;");
        DbCursor cursor = key.useInTransaction(transaction);
        cursor.bindText(1, source);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        static thread_local DbStatementKey key(
            "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects, kept, listing) "
            "VALUES (?, ?, ?, ?, 'scanning', ?, 0, 0, 0) "
            "ON CONFLICT(source) DO UPDATE SET state = 'scanning', scanned_at = excluded.scanned_at, objects = 0, "
            "new_objects = 0, folders = 0, listing = import_sources.listing + 1;");
        DbCursor cursor = key.useInTransaction(transaction);
        cursor.bindText(1, source).bindText(2, kind).bindText(3, cameraUuid).bindText(4, path).bindInt64(5, scannedAt);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

// Every row is taken to belong to the source of the first row. An empty span returns true without
// opening a transaction.
bool dbImportReplaceListing(std::span<const ImportObjectRow> rows)
{
    if (rows.empty())
        return true;
    const String& source = rows.front().source;
    DbTransaction transaction(dbConnection());
    // The counter is raised before it is read, so this batch's stamp differs from every earlier
    // one. For example, listing 3 becomes 4, and each row written below gets changed = 4.
    if (!transaction.isOpen() || !raiseListing(source, transaction))
        return false;
    // When the source has no row, listing is 0, the rows are stamped 0, and the count update below
    // matches nothing.
    const std::optional<int64_t> listing = listingIn(source, transaction);
    if (!listing)
        return false;
    static thread_local DbStatementKey insert(
        "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
        "captured_at, width, height, pair_key, state, photo_uuid, modified_at, changed) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(source, key) DO UPDATE SET camera_uuid = excluded.camera_uuid, volume = excluded.volume, "
        "folder = excluded.folder, filename = excluded.filename, format = excluded.format, "
        "byte_size = excluded.byte_size, captured_at = excluded.captured_at, width = excluded.width, "
        "height = excluded.height, pair_key = excluded.pair_key, state = excluded.state, "
        "photo_uuid = excluded.photo_uuid, modified_at = excluded.modified_at, changed = excluded.changed;");
    // Upserts on (source, key). Rows already stored but absent from `rows` are left in place, so
    // replacing a whole listing relies on dbImportSourceScanning having cleared the source first.
    for (const ImportObjectRow& row : rows) {
        DbCursor cursor = insert.useInTransaction(transaction);
        cursor.bindText(1, row.source)
            .bindText(2, row.key)
            .bindText(3, row.cameraUuid)
            .bindText(4, row.volume)
            .bindText(5, row.folder)
            .bindText(6, row.filename)
            .bindInt64(7, row.format)
            .bindInt64(8, row.byteSize)
            .bindInt64(9, row.capturedAt)
            .bindInt64(10, row.width)
            .bindInt64(11, row.height)
            .bindText(12, row.pairKey)
            .bindText(13, row.state)
            .bindText(14, row.photoUuid)
            .bindInt64(15, row.modifiedAt)
            .bindInt64(16, *listing);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        // A pair counts as one new object, on its raw.
        static thread_local DbStatementKey count(
            "UPDATE import_sources SET objects = (SELECT COUNT(*) FROM import_objects WHERE source = ?1), "
            "new_objects = (SELECT COUNT(*) FROM import_objects WHERE source = ?1 AND pair_key = '' AND state = 'new'), "
            "folders = (SELECT COUNT(DISTINCT folder) FROM import_objects WHERE source = ?1) "
            "WHERE source = ?1;");
        DbCursor cursor = count.useInTransaction(transaction);
        cursor.bindText(1, source);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

// Creates a bare row with an empty kind, camera and path when the source is unknown. On an
// existing row it changes only state.
bool dbImportSourceSetState(const String& source, const String& state)
{
    static thread_local DbStatementKey key(
        "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) "
        "VALUES (?, '', '', '', ?, 0, 0) ON CONFLICT(source) DO UPDATE SET state = excluded.state;");
    DbCursor cursor = key.use();
    cursor.bindText(1, source).bindText(2, state);
    return stepCompleted(cursor);
}

// Any non-zero `kept` is stored as 1; for example, 5 becomes 1.
bool dbImportSourceSetKept(const String& source, int kept)
{
    static thread_local DbStatementKey key("UPDATE import_sources SET kept = ? WHERE source = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, kept != 0 ? 1 : 0).bindText(2, source);
    return stepCompleted(cursor);
}

// Uses the same one-column lookup as dbImportSourceKind but returns only the optional row of the
// read.
std::optional<String> dbImportSourceState(const String& source)
{
    static thread_local DbStatementKey key("SELECT state FROM import_sources WHERE source = ?;");
    return sourceColumn(source, key).row();
}

DbRead<String> dbImportSourceKind(const String& source)
{
    static thread_local DbStatementKey key("SELECT kind FROM import_sources WHERE source = ?;");
    return sourceColumn(source, key);
}

// Unlike listingIn, which reports 0 for a missing row, this reports none for both a missing row
// and a failed step.
std::optional<int64_t> dbImportSourceListing(const String& source)
{
    static thread_local DbStatementKey key("SELECT listing FROM import_sources WHERE source = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, source);
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return cursor.columnInt64(0);
}

// Objects are deleted before their source row, in one transaction, and the commit happens only if
// both deletes complete.
bool dbImportSourceDelete(const String& source)
{
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    static thread_local DbStatementKey objects("DELETE FROM import_objects WHERE source = ?;");
    static thread_local DbStatementKey sources("DELETE FROM import_sources WHERE source = ?;");
    for (DbStatementKey* key : {&objects, &sources}) {
        DbCursor cursor = key->useInTransaction(transaction);
        cursor.bindText(1, source);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

// Casting to BLOB sorts by raw bytes, so the order ignores collation and case; "B" sorts before
// "a". Reading stops at the first step that is not a row.
std::vector<ImportObjectRow> dbImportObjects(const String& source)
{
    static thread_local DbStatementKey key(
        "SELECT " ZQ_IMPORT_OBJECT_COLUMNS " FROM import_objects WHERE source = ? "
        "ORDER BY CAST(volume AS BLOB), CAST(folder AS BLOB), CAST(filename AS BLOB);");
    std::vector<ImportObjectRow> out;
    DbCursor cursor = key.use();
    cursor.bindText(1, source);
    while (cursor.step() == DbStep::Row)
        out.push_back(readObject(cursor));
    return out;
}

std::optional<ImportObjectRow> dbImportObjectGet(const String& source, const String& key)
{
    static thread_local DbStatementKey statement("SELECT " ZQ_IMPORT_OBJECT_COLUMNS
                                                 " FROM import_objects WHERE source = ? AND key = ?;");
    DbCursor cursor = statement.use();
    cursor.bindText(1, source).bindText(2, key);
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return readObject(cursor);
}

// Spans every source, unlike the other object reads.
std::vector<ImportObjectRow> dbImportObjectsImporting()
{
    static thread_local DbStatementKey key("SELECT " ZQ_IMPORT_OBJECT_COLUMNS
                                           " FROM import_objects WHERE state = 'importing';");
    std::vector<ImportObjectRow> out;
    DbCursor cursor = key.use();
    while (cursor.step() == DbStep::Row)
        out.push_back(readObject(cursor));
    return out;
}

// Raises listing, adjusts new_objects, then rewrites the object, all in one transaction.
bool dbImportObjectSetState(const String& source, const String& key, const String& state, const String& photoUuid)
{
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    // Read before the object changes: its old state leaves the count, the new one enters it.
    static thread_local DbStatementKey raise(
        "UPDATE import_sources SET listing = listing + 1, new_objects = new_objects "
        "- (SELECT COUNT(*) FROM import_objects WHERE source = ?1 AND key = ?2 AND pair_key = '' AND state = 'new') "
        "+ (SELECT COUNT(*) FROM import_objects WHERE source = ?1 AND key = ?2 AND pair_key = '' AND ?3 = 'new') "
        "WHERE source = ?1;");
    {
        // Worked cases: an unpaired 'new' object set to 'importing' gives -1 + 0, one fewer new
        // object. Set to 'new' again, it gives -1 + 1, no change. A paired object or an unknown
        // key gives 0 + 0.
        DbCursor cursor = raise.useInTransaction(transaction);
        cursor.bindText(1, source).bindText(2, key).bindText(3, state);
        if (!stepCompleted(cursor))
            return false;
    }
    // Runs after the raise, so changed receives the raised listing value. When the source row is
    // absent, COALESCE stamps 0.
    static thread_local DbStatementKey update(
        "UPDATE import_objects SET state = ?, photo_uuid = ?, "
        "changed = COALESCE((SELECT listing FROM import_sources WHERE source = ?3), 0) "
        "WHERE source = ?3 AND key = ?4;");
    {
        DbCursor cursor = update.useInTransaction(transaction);
        // The two unnumbered parameters take indices 1 and 2, ahead of the numbered ?3 and ?4.
        cursor.bindText(1, state).bindText(2, photoUuid).bindText(3, source).bindText(4, key);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

// A single statement outside a transaction. It neither raises listing nor stamps changed.
bool dbImportObjectSetThumbnail(const String& source, const String& key, std::span<const uint8_t> jpeg)
{
    static thread_local DbStatementKey statement(
        "UPDATE import_objects SET thumbnail = ? WHERE source = ? AND key = ?;");
    DbCursor cursor = statement.use();
    cursor.bindBlob(1, jpeg).bindText(2, source).bindText(3, key);
    return stepCompleted(cursor);
}

// A capturedAt of 0 turns the time filter off. The stem test runs here rather than in SQL, over
// rows ordered live before gone and then newest id first, so the first matching row wins. Running
// out of rows gives none; any other step gives failed.
DbRead<CameraPhotoMatch> dbPhotosOfCamera(const String& cameraUuid, const String& fileName, int64_t capturedAt)
{
    static thread_local DbStatementKey key(
        "SELECT p.uuid, p.camera_filename, (p.deleted_at != 0 OR p.files_deleted_at != 0) AS gone "
        "FROM photos p JOIN cameras c ON c.id = p.camera_id "
        "WHERE c.uuid = ?1 AND (?2 = 0 OR p.captured_at BETWEEN ?2 - ?3 AND ?2 + ?3) "
        "ORDER BY gone ASC, p.id DESC;");
    DbCursor cursor = key.use();
    cursor.bindText(1, cameraUuid).bindInt64(2, capturedAt).bindInt64(3, kMatchWindow);
    DbStep step;
    while ((step = cursor.step()) == DbStep::Row) {
        if (sameStemNoCase(cursor.columnText(1).view(), fileName.view()))
            return DbRead<CameraPhotoMatch>::of(CameraPhotoMatch{cursor.columnText(0), cursor.columnInt64(2) != 0});
    }
    return step == DbStep::Done ? DbRead<CameraPhotoMatch>::none() : DbRead<CameraPhotoMatch>::failed();
}

// Answers from a single `LIMIT 1` probe: any rendition of kind 'original' counts.
std::optional<bool> dbPhotoHasOriginal(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT 1 FROM renditions WHERE photo_uuid = ? AND kind = 'original' LIMIT 1;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    const DbRead<int64_t> read = stepOne(cursor, firstColumnInt64);
    if (!read.ok())
        return std::nullopt;
    return read.found();
}

// Counts the 'original-preview' kind as well as 'original', and both must carry the given camera
// file name.
std::optional<bool> dbPhotoHasFileNamed(const String& photoUuid, const String& cameraFilename)
{
    static thread_local DbStatementKey key("SELECT 1 FROM renditions WHERE photo_uuid = ? AND camera_filename = ? "
                                           "AND kind IN ('original', 'original-preview') LIMIT 1;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid).bindText(2, cameraFilename);
    const DbRead<int64_t> read = stepOne(cursor, firstColumnInt64);
    if (!read.ok())
        return std::nullopt;
    return read.found();
}

// Session links and renditions are removed before the photo row they point at, all in one
// transaction, and the commit happens only if every delete completes.
bool dbImportDiscardPhoto(const String& photoUuid)
{
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    static thread_local DbStatementKey sessions("DELETE FROM photo_sessions WHERE photo_uuid = ?;");
    static thread_local DbStatementKey renditions("DELETE FROM renditions WHERE photo_uuid = ?;");
    static thread_local DbStatementKey photos("DELETE FROM photos WHERE uuid = ?;");
    for (DbStatementKey* key : {&sessions, &renditions, &photos}) {
        DbCursor cursor = key->useInTransaction(transaction);
        cursor.bindText(1, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

std::optional<PhotoRow> importRecordPhoto(const ImportObjectRow& object, const String& photoUuid,
                                          const String& sessionUuid, PhotoOrigin origin, bool hasCompanion,
                                          int32_t camera, int64_t seqnum)
{
    const int64_t now = nowMicros();
    PhotoRow row;
    row.uuid = photoUuid;
    row.cameraUuid = object.cameraUuid;
    row.cameraFilename = object.filename;
    // An object without a capture time is dated at the moment of recording.
    row.capturedAt = object.capturedAt != 0 ? object.capturedAt : now;
    row.recordedAt = now;
    row.width = object.width;
    row.height = object.height;
    row.source = 0;
    row.format = object.format;
    // captureMode is 1 when a companion file is imported with the original, and 0 otherwise.
    row.captureMode = hasCompanion ? 1 : 0;
    row.captureGroup = 0;
    row.origin = storedOrigin(origin);
    row.seqnum = seqnum;
    // Everything after this point runs only once the photo row is written.
    std::optional<PhotoRow> photo = dbPhotoRecord(row);
    if (!photo)
        return std::nullopt;
    // The result of joining the session is not checked, so the photo stays recorded even if the
    // join fails.
    if (!sessionUuid.empty())
        dbPhotoJoinSession(photoUuid, sessionUuid, now);
    // PhotoAdded is posted only after the row exists, tagged with the camera number given.
    eventPost(makeEventMessage(EventKind::PhotoAdded, camera, 0, 0, RequestStatus(0), DbTable::Photos));
    return photo;
}

// Runs in stages over the listing: clear, mark unsupported, mark copies, pair, then match the
// library.
bool importReconcileListing(std::vector<ImportObjectRow>& rows)
{
    // Clearing first makes a second run over the same rows give the same result.
    for (ImportObjectRow& row : rows) {
        row.pairKey = String();
        row.state = String();
        row.photoUuid = String();
    }
    for (ImportObjectRow& row : rows) {
        // Format 0 is FileFormat::Other. Such rows are skipped by every later stage.
        if (row.format == 0)
            row.state = "unsupported";
    }

    // Copies: the same file met again at another place.
    using CopyKey = std::tuple<int64_t, int64_t, std::string, std::string>;
    // Keeps the first place, volume and folder, where each key was met; later meetings are
    // compared against it.
    std::map<CopyKey, std::pair<std::string, std::string>> firstSeen;
    for (ImportObjectRow& row : rows) {
        if (!row.state.empty())
            continue;
        CopyKey key{row.capturedAt, row.byteSize, upperAscii(row.filename.view()), row.cameraUuid.str()};
        const std::pair<std::string, std::string> place{row.volume.str(), row.folder.str()};
        const auto [it, inserted] = firstSeen.emplace(std::move(key), place);
        // Listing order decides which place is the original. For example, IMG_1.JPG in DCIM/100 on
        // volume A and img_1.jpg in Backup on volume A, with the same camera, time and size, make
        // the second one a copy. The same key met again in the same folder is not a copy.
        if (!inserted && it->second != place)
            row.state = "copy";
    }

    // Groups by stem, folder and volume: the first raw takes the first JPEG or HEIF near it.
    using GroupKey = std::tuple<std::string, std::string, std::string>;
    std::map<GroupKey, std::vector<size_t>> groups;
    // Indices go in ascending order, so each group's members keep listing order, and "first" below
    // means first in the listing.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].state.empty())
            groups[{upperAscii(stemOf(rows[i].filename.view())), rows[i].folder.str(), rows[i].volume.str()}].push_back(
                i);
    }
    // Groups are independent, so the map's own ordering does not affect the result. Only the first
    // raw in a group pairs. A second raw, or any further JPEG or HEIF, stays unpaired.
    for (const auto& [group, members] : groups) {
        const ImportObjectRow* raw = nullptr;
        for (size_t i : members) {
            if (rows[i].format == static_cast<uint8_t>(FileFormat::Raw)) {
                raw = &rows[i];
                break;
            }
        }
        if (!raw)
            continue;
        for (size_t i : members) {
            ImportObjectRow& row = rows[i];
            if (row.format != static_cast<uint8_t>(FileFormat::Jpeg) &&
                row.format != static_cast<uint8_t>(FileFormat::Heif))
                continue;
            const int64_t delta = row.capturedAt - raw->capturedAt;
            // Example: a raw captured at 100.0 s and a JPEG at 101.5 s give a delta of 1.5 s,
            // within 2 s, so the JPEG takes the raw's key. A JPEG at 102.5 s would not pair.
            if (delta >= -kPairWindow && delta <= kPairWindow) {
                row.pairKey = raw->key;
                break;
            }
        }
    }

    // Pairing sets no state, so paired companions are matched against the library here like any
    // other row.
    for (ImportObjectRow& row : rows) {
        if (!row.state.empty())
            continue;
        const DbRead<CameraPhotoMatch> match = dbPhotosOfCamera(row.cameraUuid, row.filename, row.capturedAt);
        if (!match.ok()) {
            // "new" would offer an imported file for import again.
            logFormat(ZQ_LOG_WARNING, "import: could not match \"{}\" with the library - listing not stored",
                      logText(row.filename));
            // Returns on the first failed read, leaving later rows with empty states.
            return false;
        }
        if (match.found()) {
            row.state = match->gone ? "deleted" : "imported";
            row.photoUuid = match->photoUuid;
        } else {
            row.state = "new";
        }
    }
    return true;
}

} // namespace zq
