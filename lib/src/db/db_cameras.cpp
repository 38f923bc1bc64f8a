// Camera models, cameras and photo-number counters: identities, recording and lookups.
// Every query runs on the calling thread's own connection.
#include "db/db_cameras.h"

#include <fmt/format.h>

#include "base/platform.h"
#include "base/uuid.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/db_write_scope.h"

namespace zq {

namespace {

// These are the six ASCII whitespace characters trimming strips from either end; any other byte,
// including non-ASCII spaces, stays.
bool isTrimmedSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimView(std::string_view text)
{
    while (!text.empty() && isTrimmedSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmedSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

String trimLower(std::string_view text)
{
    return asciiLower(trimView(text));
}

} // namespace

String trimSpace(std::string_view text)
{
    return String(trimView(text));
}

// Trims, then drops leading zeros so that "00123" and "123" give the same serial. A serial that is
// empty or all zeros becomes "0", so " 000 " gives "0".
String normalizeSerial(std::string_view serial)
{
    std::string_view rest = trimView(serial);
    while (!rest.empty() && rest.front() == '0')
        rest.remove_prefix(1);
    return rest.empty() ? String("0") : String(rest);
}

// A name-based (version 5) UUID of the trimmed "make|model", so the same make and model always
// give the same id on any machine.
String cameraModelUuid(std::string_view make, std::string_view model)
{
    return uuidV5(CAMERA_UUID_NAMESPACE, String(fmt::format("{}|{}", trimView(make), trimView(model))));
}

// As for the model, with the normalized serial as a third part, so "0042" and "42" on the same
// make and model name one camera.
String cameraUuid(std::string_view make, std::string_view model, std::string_view serial)
{
    return uuidV5(CAMERA_UUID_NAMESPACE,
                  String(fmt::format("{}|{}|{}", trimView(make), trimView(model), normalizeSerial(serial))));
}

// Records the model and the camera if they are new, and returns the camera's UUID. Any failed step
// returns nothing before the commit is reached. Make and model are trimmed before going into both
// the UUIDs and the stored columns.
std::optional<String> dbCameraUpsert(const CameraModelRow& model, const String& serial)
{
    const String make = trimSpace(model.make);
    const String modelName = trimSpace(model.model);
    const String normalized = normalizeSerial(serial);
    const String modelUuid = cameraModelUuid(make, modelName);
    const String uuid = cameraUuid(make, modelName, normalized);

    // Without a scope the statements below would each commit on their own. A scope rather than a
    // transaction: a pulled camera is registered inside the transaction of its listing's page.
    DbWriteScope scope(dbConnection());
    if (!scope.isOpen())
        return std::nullopt;

    // ON CONFLICT DO NOTHING makes a repeated insert a no-op, which is why the model's id is read
    // back by its UUID next rather than taken from the insert.
    static thread_local DbStatementKey insertModel(
        "INSERT INTO camera_models (uuid, make, model) VALUES (?, ?, ?) ON CONFLICT DO NOTHING;");
    {
        DbCursor cursor = insertModel.use();
        cursor.bindText(1, modelUuid).bindText(2, make).bindText(3, modelName);
        if (!stepCompleted(cursor))
            return std::nullopt;
    }

    static thread_local DbStatementKey modelId("SELECT id FROM camera_models WHERE uuid = ?;");
    DbRead<int64_t> modelRow = DbRead<int64_t>::failed();
    {
        DbCursor cursor = modelId.use();
        cursor.bindText(1, modelUuid);
        modelRow = stepOne(cursor, firstColumnInt64);
    }
    // A failed read, or a model row that cannot be found, ends the upsert with nothing.
    if (!modelRow.found())
        return std::nullopt;

    static thread_local DbStatementKey insertCamera(
        "INSERT INTO cameras (uuid, model_id, serial) VALUES (?, ?, ?) ON CONFLICT DO NOTHING;");
    {
        DbCursor cursor = insertCamera.use();
        // The camera row refers to its model by the integer id just read.
        cursor.bindText(1, uuid).bindInt64(2, *modelRow).bindText(3, normalized);
        if (!stepCompleted(cursor))
            return std::nullopt;
    }

    // A camera that connects again is no longer forgotten; the outcome does not hang on it.
    static thread_local DbStatementKey unforget(
        "UPDATE cameras SET forgotten_at = 0, forgotten_updated_at = ? WHERE uuid = ? AND forgotten_at != 0;");
    {
        // The WHERE clause touches only cameras already forgotten, so a camera that never was
        // forgotten keeps its forgotten_updated_at.
        DbCursor cursor = unforget.use();
        cursor.bindInt64(1, nowMicros()).bindText(2, uuid);
        cursor.step();
    }

    if (!scope.commit())
        return std::nullopt;
    return uuid;
}

// True when the names agree after trimming and ASCII lowercasing, or when the given name ends with
// the stored one right after a space. Stored "R5" matches given "EOS R5" but not "EOSR5". An empty
// name on either side never matches.
bool sameCameraModel(std::string_view stored, std::string_view given)
{
    const String a = trimLower(stored);
    const String b = trimLower(given);
    if (a.empty() || b.empty())
        return false;
    if (a == b)
        return true;
    const std::string_view s = a.view();
    const std::string_view g = b.view();
    // Requiring g to be longer than s keeps the index of the character before the suffix at 0 or
    // above.
    return g.size() > s.size() && g.ends_with(s) && g[g.size() - s.size() - 1] == ' ';
}

// Scans every camera and compares make and model loosely in C++ rather than in SQL. With a serial,
// the first camera with that exact normalized serial wins. Without one, a camera is found only
// when exactly one matches, so two bodies of the same model give none.
DbRead<String> dbCameraFind(std::string_view make, std::string_view model, std::string_view serial)
{
    const String keyMake = trimLower(make);
    const String wantedSerial = normalizeSerial(serial);
    // A blank serial is judged before normalizing, because normalizeSerial turns an empty serial
    // into "0".
    const bool hasSerial = !trimView(serial).empty();

    static thread_local DbStatementKey all(
        "SELECT c.uuid, m.make, m.model, c.serial FROM cameras AS c JOIN camera_models AS m ON m.id = c.model_id;");
    DbCursor cursor = all.use();
    size_t matches = 0;
    String last;
    DbStep step;
    while ((step = cursor.step()) == DbStep::Row) {
        // The make must match exactly after trimming and lowercasing; only the model gets the
        // suffix rule.
        if (trimLower(cursor.columnText(1).view()) != keyMake)
            continue;
        if (!sameCameraModel(cursor.columnText(2), model))
            continue;
        if (hasSerial) {
            if (cursor.columnText(3) == wantedSerial)
                return DbRead<String>::of(cursor.columnText(0));
            // With a serial given, a camera of the right model but with another serial is neither
            // returned nor counted.
            continue;
        }
        ++matches;
        last = cursor.columnText(0);
    }
    // Anything but Done means the scan stopped on an error, which is reported as a failed read
    // rather than as none.
    if (step != DbStep::Done)
        return DbRead<String>::failed();
    if (hasSerial || matches != 1)
        return DbRead<String>::none();
    return DbRead<String>::of(std::move(last));
}

std::optional<CameraRow> dbCameraGet(const String& uuid)
{
    static thread_local DbStatementKey key(
        "SELECT c.uuid, m.uuid, c.serial, c.shutter_count, c.forgotten_at, c.forgotten_updated_at "
        "FROM cameras c JOIN camera_models m ON m.id = c.model_id WHERE c.uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    return stepFirst(cursor, [](DbCursor& c) {
        return CameraRow{c.columnText(0),  c.columnText(1),  c.columnText(2),
                         c.columnInt64(3), c.columnInt64(4), c.columnInt64(5)};
    });
}

std::optional<int64_t> dbCameraIdOf(const String& uuid)
{
    static thread_local DbStatementKey key("SELECT id FROM cameras WHERE uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    return stepFirst(cursor, firstColumnInt64);
}

std::optional<String> dbCameraUuidOfRow(int64_t rowid)
{
    static thread_local DbStatementKey key("SELECT uuid FROM cameras WHERE id = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

std::optional<CameraModelRow> dbCameraModelGet(const String& modelUuid)
{
    static thread_local DbStatementKey key("SELECT uuid, make, model FROM camera_models WHERE uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, modelUuid);
    return stepFirst(cursor, [](DbCursor& c) {
        return CameraModelRow{c.columnText(0), c.columnText(1), c.columnText(2)};
    });
}

// Stores the forgotten time only when `stamp` is at least the stored forgotten_updated_at, so a
// change stamped older than the last one leaves the row as it is. An equal stamp still overwrites.
bool dbCameraForget(const String& uuid, int64_t forgottenAt, int64_t stamp)
{
    static thread_local DbStatementKey key(
        "UPDATE cameras SET forgotten_at = ?, forgotten_updated_at = ? WHERE uuid = ? AND ? >= forgotten_updated_at;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, forgottenAt).bindInt64(2, stamp).bindText(3, uuid).bindInt64(4, stamp);
    return stepCompleted(cursor);
}

bool dbCameraSetShutterCount(const String& uuid, int64_t count)
{
    static thread_local DbStatementKey key("UPDATE cameras SET shutter_count = ? WHERE uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, count).bindText(2, uuid);
    return stepCompleted(cursor);
}

// Hands out the camera's next number and advances the counter. The first call for a camera inserts
// next_seqnum 2 and returns 1. Each later call raises the stored value by one and returns the
// value it had: a stored 5 becomes 6, and 5 is returned.
std::optional<int64_t> dbCameraSeqnumNext(const String& uuid, int64_t at)
{
    // One statement rather than a read and a write: outside a transaction, two threads reading
    // the same counter would hand out the same number.
    static thread_local DbStatementKey key(
        "INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at) VALUES (?, 2, ?) "
        "ON CONFLICT(camera_uuid) DO UPDATE SET next_seqnum = camera_seqnums.next_seqnum + 1, "
        "updated_at = excluded.updated_at RETURNING next_seqnum - 1;");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid).bindInt64(2, at);
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    const int64_t seqnum = cursor.columnInt64(0);
    // The second step finishes the statement; a failure there returns nothing even though a number
    // was already read.
    if (cursor.step() != DbStep::Done)
        return std::nullopt;
    return seqnum;
}

std::optional<CameraSeqnumRow> dbCameraSeqnumGet(const String& uuid)
{
    static thread_local DbStatementKey key(
        "SELECT camera_uuid, next_seqnum, updated_at FROM camera_seqnums WHERE camera_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    return stepFirst(cursor, [](DbCursor& c) {
        return CameraSeqnumRow{c.columnText(0), c.columnInt64(1), c.columnInt64(2)};
    });
}

// Looks the row up by SQLite's rowid, the table's implicit integer key.
std::optional<String> dbCameraSeqnumUuidOfRow(int64_t rowid)
{
    static thread_local DbStatementKey key("SELECT camera_uuid FROM camera_seqnums WHERE rowid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

// Ordering by rowid gives the list a stable order from call to call.
std::vector<String> dbCameraSeqnumCameras()
{
    static thread_local DbStatementKey key("SELECT camera_uuid FROM camera_seqnums ORDER BY rowid;");
    DbCursor cursor = key.use();
    return stepAll(cursor, firstColumnText);
}

// Merges a counter from elsewhere. Each column takes the larger of the stored and given values, so
// a counter never goes backwards, and a camera with no row gets one inserted as given. Stored (7,
// 100) merged with (5, 200) becomes (7, 200).
bool dbCameraSeqnumMerge(const CameraSeqnumRow& row)
{
    // The WHERE clause skips the update when neither given value is larger, leaving the row
    // untouched.
    static thread_local DbStatementKey key(
        "INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(camera_uuid) DO UPDATE SET "
        "next_seqnum = MAX(camera_seqnums.next_seqnum, excluded.next_seqnum), "
        "updated_at = MAX(camera_seqnums.updated_at, excluded.updated_at) "
        "WHERE excluded.next_seqnum > camera_seqnums.next_seqnum OR excluded.updated_at > camera_seqnums.updated_at;");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.cameraUuid).bindInt64(2, row.nextSeqnum).bindInt64(3, row.updatedAt);
    return stepCompleted(cursor);
}

} // namespace zq
