// Tag queries and the tag text check. Every statement keys the tag with the casefold SQL
// function; every query runs on the calling thread's own connection.
#include "db/db_tags.h"

#include "base/platform.h"
#include "db/db_connection.h"
#include "db/db_steps.h"
#include "db/db_sync.h"

namespace zq {

namespace {

constexpr size_t TAG_MAX_CODE_POINTS = 64;

// Accepts space and bytes 9 to 13 (tab, line feed, vertical tab, form feed, carriage return);
// other Unicode spaces are kept.
bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

int64_t stored(TagTarget target)
{
    // The enum's number is what tags.target holds and what dbTagGetRow casts back.
    return static_cast<int64_t>(target);
}

// Shared by dbTagAdd and dbTagAddIfNewer. Refused text returns false with no statement run, and
// the binds match the ?1..?4 their SQL uses.
bool addTag(DbStatementKey& key, TagTarget target, const String& targetUuid, const String& tag, int64_t at)
{
    const std::optional<String> text = dbTagNormalize(tag);
    if (!text)
        return false;
    DbCursor cursor = key.use();
    cursor.bindInt64(1, stored(target)).bindText(2, targetUuid).bindText(3, *text).bindInt64(4, at);
    return stepCompleted(cursor);
}

} // namespace

std::optional<String> dbTagNormalize(std::string_view text)
{
    // Only the ends are trimmed; white space inside the tag is kept as it stands.
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    // Validity is checked first, so the byte walk below can count code points from lead bytes
    // alone.
    if (!isValidUtf8(text))
        return std::nullopt;
    size_t codePoints = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // Bytes below 32 and byte 127 are the C0 controls and DEL; inside valid UTF-8 they only
        // appear as themselves.
        if (byte < 32 || byte == 127)
            return std::nullopt;
        // U+0080..U+009F, the C1 controls: C2 80 .. C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<uint8_t>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return std::nullopt;
        }
        // Continuation bytes are 10xxxxxx, so counting the other bytes counts code points: "é" as
        // C3 A9 counts 1.
        if ((byte & 0xC0) != 0x80)
            ++codePoints;
    }
    // Text of only white space trims to empty and is refused here, as is text reaching a 65th code
    // point.
    if (codePoints == 0 || codePoints > TAG_MAX_CODE_POINTS)
        return std::nullopt;
    return String(text);
}

bool dbTagAdd(TagTarget target, const String& targetUuid, const String& tag, int64_t at)
{
    // The COALESCE takes the spelling of any row with the same case-folded key, on any target,
    // before the given text. On conflict, only a dead row (created_at <= deleted_at) is revived
    // and a live tag is left untouched. Example: deleted_at 100 and an add at 50 set created_at to
    // 101, which is live.
    static thread_local DbStatementKey key(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
        "VALUES (?1, ?2, COALESCE((SELECT tag FROM tags WHERE tag_key = casefold(?3) LIMIT 1), ?3), casefold(?3), ?4) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET "
        "created_at = MAX(excluded.created_at, tags.deleted_at + 1), synced_at = 0 "
        "WHERE tags.created_at <= tags.deleted_at;");
    return addTag(key, target, targetUuid, tag, at);
}

bool dbTagAddIfNewer(TagTarget target, const String& targetUuid, const String& tag, int64_t at)
{
    // The creation stamp only moves forward: an older add landing on a tag revived since would
    // otherwise pull its stamp back below a removal still to arrive, and the tag would die.
    static thread_local DbStatementKey key(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
        "VALUES (?1, ?2, COALESCE((SELECT tag FROM tags WHERE tag_key = casefold(?3) LIMIT 1), ?3), casefold(?3), ?4) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET created_at = excluded.created_at, synced_at = 0 "
        "WHERE tags.deleted_at != 0 AND excluded.created_at > tags.deleted_at "
        "AND excluded.created_at > tags.created_at;");
    // Example: a tag created at 10 and removed at 20 ignores an add at 15 and is revived by one at
    // 25; a row never removed (deleted_at 0) is never changed.
    return addTag(key, target, targetUuid, tag, at);
}

bool dbTagRemove(TagTarget target, const String& targetUuid, const String& tag, int64_t at)
{
    // Only a live row changes. Example: created_at 100 and a removal at 90 give deleted_at 101, so
    // the tag ends dead whatever the clock said.
    static thread_local DbStatementKey key(
        "UPDATE tags SET deleted_at = MAX(?, created_at + 1), synced_at = 0 "
        "WHERE target = ? AND target_uuid = ? AND tag_key = casefold(?) AND created_at > deleted_at;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindInt64(2, stored(target)).bindText(3, targetUuid).bindText(4, tag);
    return stepCompleted(cursor);
}

bool dbTagMerge(const TagRow& row)
{
    // A new row gets synced_at = MAX(created, deleted, 1), never 0, so it is not queued back to
    // the server. An existing row keeps its synced_at and takes the larger of each pair of stamps.
    static thread_local DbStatementKey key(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at) "
        "VALUES (?1, ?2, ?3, casefold(?3), ?4, ?5, MAX(?4, ?5, 1)) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET tag = excluded.tag, "
        "created_at = MAX(tags.created_at, excluded.created_at), deleted_at = MAX(tags.deleted_at, excluded.deleted_at);");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, stored(row.target))
        .bindText(2, row.targetUuid)
        .bindText(3, row.tag)
        .bindInt64(4, row.createdAt)
        .bindInt64(5, row.deletedAt);
    return stepCompleted(cursor);
}

bool dbTagCopy(TagTarget fromTarget, const String& fromUuid, TagTarget toTarget, const String& toUuid, int64_t at)
{
    // Only live source tags are copied, each with created_at = at; ON CONFLICT DO NOTHING also
    // leaves a tag removed on the destination removed.
    static thread_local DbStatementKey key(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) SELECT ?, ?, tag, tag_key, ? FROM tags "
        "WHERE target = ? AND target_uuid = ? AND created_at > deleted_at "
        "ON CONFLICT(target, target_uuid, tag_key) DO NOTHING;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, stored(toTarget))
        .bindText(2, toUuid)
        .bindInt64(3, at)
        .bindInt64(4, stored(fromTarget))
        .bindText(5, fromUuid);
    return stepCompleted(cursor);
}

std::vector<String> dbTagsOf(TagTarget target, const String& targetUuid)
{
    static thread_local DbStatementKey key(
        "SELECT tag FROM tags WHERE target = ? AND target_uuid = ? AND created_at > deleted_at ORDER BY tag_key;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, stored(target)).bindText(2, targetUuid);
    return stepAll(cursor, firstColumnText);
}

std::optional<TagRow> dbTagGetRow(int64_t rowid)
{
    static thread_local DbStatementKey key(
        "SELECT target, target_uuid, tag, created_at, deleted_at FROM tags WHERE rowid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    // Nothing when no row has this rowid.
    return stepFirst(cursor, [](DbCursor& c) {
        return TagRow{static_cast<TagTarget>(c.columnInt64(0)), c.columnText(1), c.columnText(2), c.columnInt64(3),
                      c.columnInt64(4)};
    });
}

std::vector<int64_t> dbTagUnsyncedRows()
{
    // These four go through the shared sync rows with SyncTable::Tags, where a tag is keyed by
    // target, target uuid and tag.
    return dbSyncUnsentRowids(SyncTable::Tags);
}

bool dbTagSetSyncedAt(TagTarget target, const String& targetUuid, const String& tag, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::Tags, SyncKey::ofTag(target, targetUuid, tag), syncedAt);
}

bool dbTagIsUnsynced(int64_t rowid)
{
    return dbSyncRowIsUnsent(SyncTable::Tags, rowid);
}

bool dbTagResetSynced()
{
    return dbSyncMarkAllUnsent(SyncTable::Tags);
}

} // namespace zq
