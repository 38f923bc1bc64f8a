// The library database's schema: its steps, each run once in its own transaction when a file
// older than it is opened. Steps never change once released; a new schema is a new step.
// Constant data; any thread.
#include "db/db_migrate.h"

#include <array>

namespace zq {

namespace {

// The base schema. Cameras point at their model and photos at their camera by integer id, while
// ratings and renditions point at photos by uuid text, and every later view and trigger joins them
// to photos on uuid. photos.uuid is UNIQUE, which SQLite requires of a key that REFERENCES names.
// ratings allows one row per photo through its UNIQUE photo_uuid, while renditions allows any
// number, told apart by kind. camera_seqnums is keyed by the camera's uuid, not its id.
constexpr char V1[] = R"sql(
CREATE TABLE camera_models (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    make TEXT NOT NULL,
    model TEXT NOT NULL,
    UNIQUE (make, model)
);
CREATE TABLE cameras (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    model_id INTEGER NOT NULL REFERENCES camera_models(id),
    serial TEXT NOT NULL
);
CREATE TABLE camera_seqnums (
    camera_uuid TEXT NOT NULL UNIQUE,
    next_seqnum INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE photos (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    camera_id INTEGER NOT NULL REFERENCES cameras(id),
    seqnum INTEGER NOT NULL,
    camera_filename TEXT NOT NULL,
    captured_at INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL
);
CREATE TABLE ratings (
    photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid),
    rating INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE renditions (
    id INTEGER PRIMARY KEY,
    photo_uuid TEXT NOT NULL REFERENCES photos(uuid),
    kind TEXT NOT NULL,
    byte_size INTEGER NOT NULL,
    width INTEGER,
    height INTEGER,
    content_hash TEXT,
    path TEXT NOT NULL
);
)sql";

// One row per camera and property. The UNIQUE pair makes a second write of the same property
// conflict, so a writer must replace the row rather than add another.
constexpr char V2[] = R"sql(
CREATE TABLE camera_property_states (
    id INTEGER PRIMARY KEY,
    camera_uuid TEXT NOT NULL,
    property TEXT NOT NULL,
    data BLOB NOT NULL,
    UNIQUE (camera_uuid, property)
);
)sql";

// SQLite refuses to add a NOT NULL column without a non-null default, so every NOT NULL column
// added below carries one, and rows already in the table read that default. Here each existing
// photo gets source 0.
constexpr char V3[] = R"sql(
ALTER TABLE photos ADD COLUMN source INTEGER NOT NULL DEFAULT 0;
)sql";

// Existing photos read format 0.
constexpr char V4[] = R"sql(
ALTER TABLE photos ADD COLUMN format INTEGER NOT NULL DEFAULT 0;
)sql";

// Two statements in one step. runStep runs them in turn inside the step's single transaction, so
// if the second fails the first is undone too and the file stays at 4.
constexpr char V5[] = R"sql(
ALTER TABLE photos ADD COLUMN capture_mode INTEGER NOT NULL DEFAULT 0;
ALTER TABLE photos ADD COLUMN capture_group INTEGER NOT NULL DEFAULT 0;
)sql";

// A column of renditions, separate from the photo's own format added in V4. Old renditions read 0.
constexpr char V6[] = R"sql(
ALTER TABLE renditions ADD COLUMN format INTEGER NOT NULL DEFAULT 0;
)sql";

// The UNIQUE uuid is the conflict target of ON CONFLICT(uuid) in dbNodeUpsert. An upsert needs
// such a constraint on the named column.
constexpr char V7[] = R"sql(
CREATE TABLE nodes (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    platform TEXT NOT NULL,
    app_version TEXT NOT NULL,
    first_seen_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL
);
)sql";

// An empty-text default keeps renditions stored before this step valid under NOT NULL.
constexpr char V8[] = R"sql(
ALTER TABLE renditions ADD COLUMN camera_filename TEXT NOT NULL DEFAULT '';
)sql";

// 0 means no recorded time. V42 and the arrival indexes read it through NULLIF(recorded_at, 0),
// which turns 0 into NULL so that COALESCE falls back to captured_at.
constexpr char V9[] = R"sql(
ALTER TABLE photos ADD COLUMN recorded_at INTEGER NOT NULL DEFAULT 0;
)sql";

// synced_at 0 marks a row not yet sent. V44's unsent column and V45's partial index
// renditions_unsent test exactly synced_at = 0, so a sent row needs a nonzero time here.
constexpr char V10[] = R"sql(
ALTER TABLE renditions ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;
)sql";

// The same mark on photos. V45's photos_unsent index also requires deleted_at = 0, so a deleted
// photo never counts there.
constexpr char V11[] = R"sql(
ALTER TABLE photos ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;
)sql";

// Cameras already stored read a count of 0.
constexpr char V12[] = R"sql(
ALTER TABLE cameras ADD COLUMN shutter_count INTEGER NOT NULL DEFAULT 0;
)sql";

// CHECK (id = 1) allows a single row, the pattern that library and device_settings use later. V18
// copies its cursor out and drops the table.
constexpr char V13[] = R"sql(
CREATE TABLE pull_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    server TEXT NOT NULL,
    cursor TEXT NOT NULL
);
)sql";

// tags is keyed by (target, target_uuid, tag), so the same spelling twice on one target is one
// row; V34 rekeys it by case-folded text and drops tags_by_tag with it. V47 reads tags with target
// 0 as a photo's tags, joined on uuid. photo_sessions holds at most one session per photo through
// its UNIQUE photo_uuid, and photo_sessions_by_session lists a session's photos.
constexpr char V14[] = R"sql(
CREATE TABLE capture_sessions (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    number INTEGER NOT NULL,
    name TEXT NOT NULL,
    photographer TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    synced_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE tags (
    target INTEGER NOT NULL,
    target_uuid TEXT NOT NULL,
    tag TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    synced_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (target, target_uuid, tag)
);
CREATE INDEX tags_by_tag ON tags (target, tag, target_uuid);
CREATE TABLE photo_sessions (
    photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid),
    session_uuid TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    synced_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX photo_sessions_by_session ON photo_sessions (session_uuid, photo_uuid);
)sql";

constexpr char V15[] = R"sql(
ALTER TABLE cameras ADD COLUMN forgotten_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cameras ADD COLUMN forgotten_updated_at INTEGER NOT NULL DEFAULT 0;
)sql";

// Tags are removed by time rather than by row. V47 treats a tag as present while created_at >
// deleted_at, so tagging again after a removal makes it present by its newer created_at.
constexpr char V16[] = R"sql(
ALTER TABLE tags ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
)sql";

// deleted_at 0 means live. The partial indexes and views of later steps filter on deleted_at = 0,
// and V47 drops a photo from the search text once it is set.
constexpr char V17[] = R"sql(
ALTER TABLE photos ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE capture_sessions ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
)sql";

// The old cursor is copied under kind 'photos' before its table is dropped, so an upgraded file
// keeps its place; a file with an empty pull_state starts with no cursors. From here on there is
// one cursor per server and kind.
constexpr char V18[] = R"sql(
CREATE TABLE pull_cursors (
    server TEXT NOT NULL,
    kind TEXT NOT NULL,
    cursor TEXT NOT NULL,
    PRIMARY KEY (server, kind)
);
INSERT INTO pull_cursors (server, kind, cursor) SELECT server, 'photos', cursor FROM pull_state;
DROP TABLE pull_state;
)sql";

// Existing photos read 0.
constexpr char V19[] = R"sql(
ALTER TABLE photos ADD COLUMN files_deleted_at INTEGER NOT NULL DEFAULT 0;
)sql";

// Ratings get the same not-yet-sent mark as photos and renditions.
constexpr char V20[] = R"sql(
ALTER TABLE ratings ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;
)sql";

// One row per photo uuid through the primary key. V44 reads the outcome words '', 'stopped',
// 'waiting' and 'failed'. There a 'waiting' want with 0 attempts shows as queued, and one with
// attempts shows as waiting.
constexpr char V21[] = R"sql(
CREATE TABLE pull_wanted (
    photo_uuid TEXT NOT NULL PRIMARY KEY,
    camera_uuid TEXT NOT NULL,
    stored_filename TEXT NOT NULL,
    camera_filename TEXT NOT NULL,
    captured_at INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    attempts INTEGER NOT NULL,
    last_attempt_at INTEGER NOT NULL
);
)sql";

// Empty text rather than NULL for wants stored earlier.
constexpr char V22[] = R"sql(
ALTER TABLE pull_wanted ADD COLUMN thumbnail_path TEXT NOT NULL DEFAULT '';
)sql";

// Both columns read 0 on existing ratings. V46's ratings_marked index holds only rows with
// culled_at != 0.
constexpr char V23[] = R"sql(
ALTER TABLE ratings ADD COLUMN culled_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ratings ADD COLUMN culled_updated_at INTEGER NOT NULL DEFAULT 0;
)sql";

// At most one row, through CHECK (id = 1), created by the upsert in dbSetSyncLevel. V31 and V35
// add columns to it, and the transfer views read its transfer_history_days, taking 7 when the row
// is missing.
constexpr char V24[] = R"sql(
CREATE TABLE device_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    sync_level TEXT NOT NULL
);
)sql";

// These become V44's want_done and want_total. A live want with want_done above 0 reads as
// downloading there.
constexpr char V25[] = R"sql(
ALTER TABLE pull_wanted ADD COLUMN bytes_done INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pull_wanted ADD COLUMN bytes_total INTEGER NOT NULL DEFAULT 0;
)sql";

// Existing wants read 0.
constexpr char V26[] = R"sql(
ALTER TABLE pull_wanted ADD COLUMN requested INTEGER NOT NULL DEFAULT 0;
)sql";

// Devices are keyed by their position, so device_id itself carries no uniqueness. V29's camera
// rows refer to a device by that position.
constexpr char V27[] = R"sql(
CREATE TABLE account_devices (
    position INTEGER NOT NULL PRIMARY KEY,
    device_id TEXT NOT NULL,
    name TEXT NOT NULL,
    platform TEXT NOT NULL,
    live INTEGER NOT NULL
);
)sql";

// One histogram per photo through the primary key, with the same synced_at mark as the other sent
// tables. The schema puts no shape on bins.
constexpr char V28[] = R"sql(
CREATE TABLE photo_histograms (
    photo_uuid TEXT NOT NULL PRIMARY KEY,
    total INTEGER NOT NULL,
    bins BLOB NOT NULL,
    synced_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// A camera row names its device by device_position and its own place by position. Record events
// for both tables carry the AccountDevices id, as dbTableIdOf maps them. Existing devices read
// reports_cameras 0.
constexpr char V29[] = R"sql(
ALTER TABLE account_devices ADD COLUMN reports_cameras INTEGER NOT NULL DEFAULT 0;
CREATE TABLE account_device_cameras (
    device_position INTEGER NOT NULL,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (device_position, position)
);
)sql";

// The staging server's address is bound, never written into the text.
constexpr char V30[] = R"sql(
CREATE TABLE library (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    node_uuid TEXT NOT NULL,
    server TEXT NOT NULL DEFAULT '',
    account_id TEXT NOT NULL DEFAULT '',
    sync_state TEXT NOT NULL DEFAULT 'off'
);
-- Cursors were kept by the staging server's address; they are kept by its letter now. A cursor
-- already kept under the letter wins over one under the address.
UPDATE OR IGNORE pull_cursors SET server = 'S' WHERE server IN (:staging_url, :staging_url || '/');
DELETE FROM pull_cursors WHERE server IN (:staging_url, :staging_url || '/');
)sql";

// Both tables are WITHOUT ROWID, and SQLite calls no update hook for such tables, so their writes
// raise no record events until V33 rebuilds them. transfers keeps one row per photo, kind and
// direction. transfer_history_days reads 7 on an existing settings row, and the later views fall
// back to the same 7 when no row exists.
constexpr char V31[] = R"sql(
CREATE TABLE transfers (
    photo_uuid TEXT NOT NULL,
    kind TEXT NOT NULL,
    direction TEXT NOT NULL,
    outcome TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    bytes_done INTEGER NOT NULL DEFAULT 0,
    bytes_total INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL,
    finished_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (photo_uuid, kind, direction)
) WITHOUT ROWID;
CREATE TABLE transfer_batches (
    direction TEXT NOT NULL PRIMARY KEY,
    started_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX transfers_finished ON transfers (finished_at);
ALTER TABLE device_settings ADD COLUMN transfer_history_days INTEGER NOT NULL DEFAULT 7;
)sql";

// rendition_releases holds one entry per photo and kind, and holder_checks one per photo.
// photo_holders allows many rows per photo and is reached through photo_holders_photo. Record
// events report both holder_checks and photo_holders as PhotoHolders.
constexpr char V32[] = R"sql(
CREATE TABLE rendition_releases (
    id INTEGER PRIMARY KEY,
    photo_uuid TEXT NOT NULL,
    kind TEXT NOT NULL,
    queued_at INTEGER NOT NULL,
    UNIQUE (photo_uuid, kind)
);
CREATE TABLE holder_checks (
    id INTEGER PRIMARY KEY,
    photo_uuid TEXT NOT NULL UNIQUE,
    asked_at INTEGER NOT NULL,
    answered_at INTEGER NOT NULL DEFAULT 0,
    failed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE photo_holders (
    id INTEGER PRIMARY KEY,
    photo_uuid TEXT NOT NULL,
    kind TEXT NOT NULL,
    position INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    name TEXT NOT NULL,
    live INTEGER NOT NULL,
    is_you INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL
);
CREATE INDEX photo_holders_photo ON photo_holders (photo_uuid);
)sql";

// SQLite cannot change a table's primary key in place, so both tables are rebuilt: create the new
// shape, copy the rows, drop the old table, then rename. The old key becomes a UNIQUE constraint,
// and an INTEGER PRIMARY KEY id gives each row a rowid, so from here on their writes reach the
// update hook. transfers_finished went with the dropped table and is created again.
constexpr char V33[] = R"sql(
CREATE TABLE transfers_v33 (
    id INTEGER PRIMARY KEY,
    photo_uuid TEXT NOT NULL,
    kind TEXT NOT NULL,
    direction TEXT NOT NULL,
    outcome TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    bytes_done INTEGER NOT NULL DEFAULT 0,
    bytes_total INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL,
    finished_at INTEGER NOT NULL DEFAULT 0,
    UNIQUE (photo_uuid, kind, direction)
);
INSERT INTO transfers_v33 (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at)
    SELECT photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at FROM transfers;
DROP TABLE transfers;
ALTER TABLE transfers_v33 RENAME TO transfers;
CREATE INDEX transfers_finished ON transfers (finished_at);
CREATE TABLE transfer_batches_v33 (
    id INTEGER PRIMARY KEY,
    direction TEXT NOT NULL UNIQUE,
    started_at INTEGER NOT NULL
);
INSERT INTO transfer_batches_v33 (direction, started_at) SELECT direction, started_at FROM transfer_batches;
DROP TABLE transfer_batches;
ALTER TABLE transfer_batches_v33 RENAME TO transfer_batches;
)sql";

// Tags become case-insensitive: rows on one target whose casefold(tag) agree merge into one.
// casefold is no built-in SQLite function, so the connection running this step must have one
// registered, or the step fails and the file stays at 33. Example: 'Beach' created at 10 and
// 'beach' at 20 on one photo become one row spelled as the earliest spelling library-wide, here
// 'Beach'. The row has created_at 20 and the larger deleted_at, and synced_at is 0 if either row
// was unsent, otherwise the larger value.
constexpr char V34[] = R"sql(
CREATE TEMP TABLE tag_spellings (
    tag_key TEXT PRIMARY KEY,
    tag TEXT NOT NULL
);
INSERT INTO tag_spellings (tag_key, tag)
    SELECT tag_key, tag FROM (
        SELECT casefold(tag) AS tag_key, tag,
               row_number() OVER (PARTITION BY casefold(tag) ORDER BY created_at, tag) AS n
        FROM tags)
    WHERE n = 1;
CREATE TABLE tags_v34 (
    target INTEGER NOT NULL,
    target_uuid TEXT NOT NULL,
    tag TEXT NOT NULL,
    tag_key TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    deleted_at INTEGER NOT NULL DEFAULT 0,
    synced_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (target, target_uuid, tag_key)
);
INSERT INTO tags_v34 (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)
    SELECT g.target, g.target_uuid, s.tag, g.tag_key, g.created_at, g.deleted_at, g.synced_at
    FROM (SELECT target, target_uuid, casefold(tag) AS tag_key, MAX(created_at) AS created_at,
                 MAX(deleted_at) AS deleted_at,
                 CASE WHEN SUM(synced_at = 0) > 0 THEN 0 ELSE MAX(synced_at) END AS synced_at
          FROM tags GROUP BY target, target_uuid, casefold(tag)) AS g
    JOIN tag_spellings AS s ON s.tag_key = g.tag_key;
DROP TABLE tag_spellings;
DROP INDEX tags_by_tag;
DROP TABLE tags;
ALTER TABLE tags_v34 RENAME TO tags;
CREATE INDEX tags_by_key ON tags (tag_key, target, target_uuid);
)sql";

constexpr char V35[] = R"sql(
ALTER TABLE device_settings ADD COLUMN session_uuid TEXT NOT NULL DEFAULT '';
)sql";

// Five columns at once; every device already stored reads 0 in each.
constexpr char V36[] = R"sql(
ALTER TABLE account_devices ADD COLUMN paired_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account_devices ADD COLUMN last_seen_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account_devices ADD COLUMN held_originals INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account_devices ADD COLUMN held_original_bytes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account_devices ADD COLUMN held_displays INTEGER NOT NULL DEFAULT 0;
)sql";

// card_objects and card_scans last only until V38 drops them, so a file migrated from before 37
// creates them and drops them in the next transaction. photos_by_camera_time, created here, stays.
// Each card object is keyed by camera and integer handle.
constexpr char V37[] = R"sql(
CREATE TABLE card_objects (
    camera_uuid TEXT NOT NULL,
    handle INTEGER NOT NULL,
    storage_id INTEGER NOT NULL,
    folder TEXT NOT NULL,
    filename TEXT NOT NULL,
    format INTEGER NOT NULL,
    byte_size INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    pair_handle INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL,
    photo_uuid TEXT NOT NULL DEFAULT '',
    thumbnail BLOB,
    PRIMARY KEY (camera_uuid, handle)
);
CREATE TABLE card_scans (
    camera_uuid TEXT NOT NULL PRIMARY KEY,
    state TEXT NOT NULL,
    scanned_at INTEGER NOT NULL,
    objects INTEGER NOT NULL
);
CREATE INDEX photos_by_camera_time ON photos (camera_id, captured_at);
)sql";

// The card tables' rows are dropped, not copied. import_objects is keyed by source and a text key,
// where card_objects used camera and an integer handle, and it names a pair by pair_key text.
// Record events report both import tables as Imports. referenced reads 0 on existing renditions.
constexpr char V38[] = R"sql(
DROP TABLE card_objects;
DROP TABLE card_scans;
CREATE TABLE import_sources (
    source TEXT NOT NULL PRIMARY KEY,
    kind TEXT NOT NULL,
    camera_uuid TEXT NOT NULL,
    path TEXT NOT NULL,
    state TEXT NOT NULL,
    scanned_at INTEGER NOT NULL,
    objects INTEGER NOT NULL,
    kept INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE import_objects (
    source TEXT NOT NULL,
    key TEXT NOT NULL,
    camera_uuid TEXT NOT NULL,
    volume TEXT NOT NULL,
    folder TEXT NOT NULL,
    filename TEXT NOT NULL,
    format INTEGER NOT NULL,
    byte_size INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    pair_key TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL,
    photo_uuid TEXT NOT NULL DEFAULT '',
    thumbnail BLOB,
    PRIMARY KEY (source, key)
);
ALTER TABLE renditions ADD COLUMN referenced INTEGER NOT NULL DEFAULT 0;
)sql";

// Existing photos read origin 0.
constexpr char V39[] = R"sql(
ALTER TABLE photos ADD COLUMN origin INTEGER NOT NULL DEFAULT 0;
)sql";

// V45 drops this index and creates a wider one under the same name.
constexpr char V40[] = R"sql(
CREATE INDEX import_objects_pair ON import_objects (source, pair_key);
)sql";

// Existing objects read 0.
constexpr char V41[] = R"sql(
ALTER TABLE import_objects ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0;
)sql";

// A query uses an expression index only if it writes the same expression and its WHERE implies
// deleted_at = 0. Example: recorded_at 0 with captured_at 500 indexes at 500, while recorded_at
// 700 indexes at 700 whatever the capture time. uuid orders photos that arrived at the same
// moment. renditions_photo serves the lookups by photo and kind in later views.
constexpr char V42[] = R"sql(
CREATE INDEX photos_arrival ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), uuid) WHERE deleted_at = 0;
CREATE INDEX renditions_photo ON renditions (photo_uuid, kind);
)sql";

// Existing sources read 0.
constexpr char V43[] = R"sql(
ALTER TABLE import_sources ADD COLUMN listing INTEGER NOT NULL DEFAULT 0;
)sql";

// transfer_activity stores the transfer_activity_of view, with one row per photo that has
// transfers, per want without transfers, and per live unsent photo with neither. Each of the
// twelve triggers recomputes one photo by deleting its row and inserting the view's, so a photo
// that leaves every arm loses its row. moved_at and failed_up_at read -1 when no such transfer
// exists, which falls below any since. In transfer_facts, since is now in seconds times 1000000
// minus days times 86400000000. For 0 days since is 0, and all history is kept.
constexpr char V44[] = R"sql(
CREATE TABLE transfer_activity (
    photo_uuid TEXT NOT NULL PRIMARY KEY,
    down_thumbnail TEXT NOT NULL,
    down_thumbnail_at INTEGER NOT NULL,
    down_thumbnail_why TEXT NOT NULL,
    down_display TEXT NOT NULL,
    down_display_at INTEGER NOT NULL,
    down_display_why TEXT NOT NULL,
    down_original TEXT NOT NULL,
    down_original_at INTEGER NOT NULL,
    down_original_why TEXT NOT NULL,
    up_thumbnail TEXT NOT NULL,
    up_thumbnail_at INTEGER NOT NULL,
    up_thumbnail_why TEXT NOT NULL,
    up_display TEXT NOT NULL,
    up_display_at INTEGER NOT NULL,
    up_display_why TEXT NOT NULL,
    up_original TEXT NOT NULL,
    up_original_at INTEGER NOT NULL,
    up_original_why TEXT NOT NULL,
    active_direction TEXT NOT NULL,
    active_done INTEGER NOT NULL,
    active_total INTEGER NOT NULL,
    active_at INTEGER NOT NULL,
    moved_at INTEGER NOT NULL,
    failed_up_at INTEGER NOT NULL,
    wanted INTEGER NOT NULL,
    want_outcome TEXT NOT NULL,
    want_attempts INTEGER NOT NULL,
    want_done INTEGER NOT NULL,
    want_total INTEGER NOT NULL,
    want_tried_at INTEGER NOT NULL,
    recorded INTEGER NOT NULL,
    unsent INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    byte_size INTEGER NOT NULL,
    settled_state TEXT NOT NULL,
    settled_direction TEXT NOT NULL
) WITHOUT ROWID;
-- The per-photo lookups filter outcome and direction with a unary plus so that SQLite reaches
-- the rows through photo_uuid, never through transfers_moving (which spans every photo).
CREATE VIEW transfer_activity_of AS
SELECT b.*,
    CASE WHEN b.active_direction = 'up' THEN 'uploading'
         WHEN (b.want_outcome NOT IN ('', 'stopped') AND b.want_done > 0) OR b.active_direction = 'down' THEN 'downloading'
         WHEN b.want_outcome = 'failed' THEN 'failed'
         WHEN b.want_outcome = 'waiting' AND b.want_attempts = 0 THEN 'queued'
         WHEN b.want_outcome = 'waiting' THEN 'waiting'
         ELSE '' END AS settled_state,
    CASE WHEN b.active_direction = 'up' THEN 'up'
         WHEN b.active_direction = 'down' OR b.want_outcome NOT IN ('', 'stopped') THEN 'down'
         ELSE '' END AS settled_direction
FROM (
    SELECT k.photo_uuid AS photo_uuid,
        COALESCE(xdt.outcome, '') AS down_thumbnail,
        COALESCE(MAX(xdt.started_at, xdt.finished_at), 0) AS down_thumbnail_at,
        COALESCE(xdt.reason, '') AS down_thumbnail_why,
        COALESCE(xdd.outcome, '') AS down_display,
        COALESCE(MAX(xdd.started_at, xdd.finished_at), 0) AS down_display_at,
        COALESCE(xdd.reason, '') AS down_display_why,
        COALESCE(xdo.outcome, '') AS down_original,
        COALESCE(MAX(xdo.started_at, xdo.finished_at), 0) AS down_original_at,
        COALESCE(xdo.reason, '') AS down_original_why,
        COALESCE(xut.outcome, '') AS up_thumbnail,
        COALESCE(MAX(xut.started_at, xut.finished_at), 0) AS up_thumbnail_at,
        COALESCE(xut.reason, '') AS up_thumbnail_why,
        COALESCE(xud.outcome, '') AS up_display,
        COALESCE(MAX(xud.started_at, xud.finished_at), 0) AS up_display_at,
        COALESCE(xud.reason, '') AS up_display_why,
        COALESCE(xuo.outcome, '') AS up_original,
        COALESCE(MAX(xuo.started_at, xuo.finished_at), 0) AS up_original_at,
        COALESCE(xuo.reason, '') AS up_original_why,
        COALESCE((SELECT MAX(t.direction) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome = 'active'), '') AS active_direction,
        COALESCE((SELECT SUM(t.bytes_done) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome = 'active'), 0) AS active_done,
        COALESCE((SELECT SUM(t.bytes_total) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome = 'active'), 0) AS active_total,
        COALESCE((SELECT MAX(t.started_at) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome = 'active'), 0) AS active_at,
        COALESCE((SELECT MAX(MAX(t.started_at, t.finished_at)) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome != 'active'), -1) AS moved_at,
        COALESCE((SELECT MAX(MAX(t.started_at, t.finished_at)) FROM transfers AS t
                  WHERE t.photo_uuid = k.photo_uuid AND +t.outcome = 'failed' AND +t.direction = 'up'), -1) AS failed_up_at,
        w.photo_uuid IS NOT NULL AS wanted,
        COALESCE(w.outcome, '') AS want_outcome,
        COALESCE(w.attempts, 0) AS want_attempts,
        COALESCE(w.bytes_done, 0) AS want_done,
        COALESCE(w.bytes_total, 0) AS want_total,
        COALESCE(w.last_attempt_at, 0) AS want_tried_at,
        p.uuid IS NOT NULL AS recorded,
        (p.uuid IS NOT NULL AND (p.synced_at = 0 OR EXISTS (
            SELECT 1 FROM renditions AS r
            WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.synced_at = 0))) AS unsent,
        COALESCE(p.captured_at, w.captured_at, 0) AS captured_at,
        CASE WHEN p.uuid IS NULL THEN 0
             ELSE COALESCE((SELECT r.byte_size FROM renditions AS r
                            WHERE r.photo_uuid = p.uuid AND r.kind = 'original' ORDER BY r.id LIMIT 1), 0)
             END AS byte_size
    -- The key set as disjoint arms of a UNION ALL: SQLite pushes the caller's photo_uuid = X
    -- into each arm of a UNION ALL (never of a UNION), so a trigger reads only X's rows.
    FROM (
        SELECT DISTINCT photo_uuid FROM transfers
        UNION ALL
        SELECT w.photo_uuid FROM pull_wanted AS w
        WHERE NOT EXISTS (SELECT 1 FROM transfers AS t WHERE t.photo_uuid = w.photo_uuid)
        UNION ALL
        SELECT q.uuid FROM photos AS q
        WHERE q.deleted_at = 0
          AND (q.synced_at = 0 OR EXISTS (
              SELECT 1 FROM renditions AS r
              WHERE r.photo_uuid = q.uuid AND r.kind = 'original-thumbnail' AND r.synced_at = 0))
          AND NOT EXISTS (SELECT 1 FROM transfers AS t WHERE t.photo_uuid = q.uuid)
          AND NOT EXISTS (SELECT 1 FROM pull_wanted AS w WHERE w.photo_uuid = q.uuid)
    ) AS k
    LEFT JOIN transfers AS xdt ON xdt.photo_uuid = k.photo_uuid AND xdt.direction = 'down' AND xdt.kind = 'thumbnail'
    LEFT JOIN transfers AS xdd ON xdd.photo_uuid = k.photo_uuid AND xdd.direction = 'down' AND xdd.kind = 'display'
    LEFT JOIN transfers AS xdo ON xdo.photo_uuid = k.photo_uuid AND xdo.direction = 'down' AND xdo.kind = 'original'
    LEFT JOIN transfers AS xut ON xut.photo_uuid = k.photo_uuid AND xut.direction = 'up' AND xut.kind = 'thumbnail'
    LEFT JOIN transfers AS xud ON xud.photo_uuid = k.photo_uuid AND xud.direction = 'up' AND xud.kind = 'display'
    LEFT JOIN transfers AS xuo ON xuo.photo_uuid = k.photo_uuid AND xuo.direction = 'up' AND xuo.kind = 'original'
    LEFT JOIN pull_wanted AS w ON w.photo_uuid = k.photo_uuid
    LEFT JOIN photos AS p ON p.uuid = k.photo_uuid AND p.deleted_at = 0
) AS b;
CREATE TRIGGER transfers_activity_added AFTER INSERT ON transfers BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER transfers_activity_changed AFTER UPDATE ON transfers BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER transfers_activity_gone AFTER DELETE ON transfers BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = OLD.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = OLD.photo_uuid;
END;
CREATE TRIGGER pull_wanted_activity_added AFTER INSERT ON pull_wanted BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER pull_wanted_activity_changed AFTER UPDATE ON pull_wanted BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER pull_wanted_activity_gone AFTER DELETE ON pull_wanted BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = OLD.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = OLD.photo_uuid;
END;
CREATE TRIGGER photos_activity_added AFTER INSERT ON photos BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.uuid;
END;
CREATE TRIGGER photos_activity_changed AFTER UPDATE OF synced_at, deleted_at, captured_at ON photos BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.uuid;
END;
CREATE TRIGGER photos_activity_gone AFTER DELETE ON photos BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = OLD.uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = OLD.uuid;
END;
CREATE TRIGGER renditions_activity_added AFTER INSERT ON renditions BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER renditions_activity_changed AFTER UPDATE OF synced_at, byte_size ON renditions BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = NEW.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.photo_uuid;
END;
CREATE TRIGGER renditions_activity_gone AFTER DELETE ON renditions BEGIN
    DELETE FROM transfer_activity WHERE photo_uuid = OLD.photo_uuid;
    INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = OLD.photo_uuid;
END;
INSERT INTO transfer_activity SELECT * FROM transfer_activity_of;
CREATE INDEX transfers_moving ON transfers (direction, outcome, finished_at, kind, bytes_done, bytes_total);
CREATE VIEW transfer_facts AS
SELECT f.photo_uuid AS photo_uuid,
    CASE WHEN f.settled_state != '' THEN f.settled_state
         WHEN f.recent_stop AND f.want_done > 0 THEN 'downloading'
         WHEN f.unsent = 1 AND f.syncing THEN 'not uploaded'
         WHEN f.recent_stop THEN 'stopped'
         WHEN f.failed_up_at >= f.since THEN 'failed'
         ELSE '' END AS state,
    CASE WHEN f.settled_state != '' THEN f.settled_direction
         WHEN f.recent_stop AND f.want_done > 0 THEN 'down'
         WHEN f.unsent = 1 AND f.syncing THEN 'up'
         WHEN f.recent_stop THEN 'down'
         WHEN f.failed_up_at >= f.since THEN 'up'
         ELSE '' END AS direction,
    MAX(f.active_at,
        CASE WHEN f.moved_at >= f.since THEN f.moved_at ELSE 0 END,
        CASE WHEN f.recent_stop THEN f.want_tried_at ELSE 0 END) AS last_activity_at,
    f.captured_at AS captured_at,
    f.byte_size AS byte_size,
    (f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop) AS want_live,
    (f.unsent = 1 AND f.syncing) AS unsent,
    f.since AS since
FROM (
    SELECT a.*, s.since AS since, s.syncing AS syncing,
        (a.want_outcome = 'stopped' AND a.want_tried_at != 0 AND a.want_tried_at >= s.since) AS recent_stop
    FROM transfer_activity AS a, (
        SELECT CASE WHEN d.days = 0 THEN 0
                    ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since,
               EXISTS (SELECT 1 FROM library WHERE sync_state != 'off') AS syncing
        FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) AS d
    ) AS s
) AS f
WHERE (f.active_direction != '' OR f.moved_at >= f.since OR f.want_outcome NOT IN ('', 'stopped')
       OR f.recent_stop OR (f.unsent = 1 AND f.syncing))
  AND (f.recorded = 1 OR f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop);
)sql";

// library_held counts each kind's renditions less those of deleted photos. The LEFT JOIN matches
// only deleted photos, so COUNT(d.uuid) and the CASE sum cover exactly them. Example: 5 originals
// of 10 bytes with 2 on deleted photos give files 3 and bytes 30. A kind whose files are all on
// deleted photos drops out by files > 0. SQLite cannot alter an index, so import_objects_pair is
// dropped and created again with state and folder added.
constexpr char V45[] = R"sql(
CREATE INDEX renditions_kinds ON renditions (kind, byte_size);
CREATE INDEX renditions_unsent ON renditions (photo_uuid) WHERE synced_at = 0;
CREATE INDEX photos_deleted ON photos (uuid) WHERE deleted_at != 0;
CREATE INDEX photos_unsent ON photos (uuid) WHERE synced_at = 0 AND deleted_at = 0;
CREATE VIEW library_held AS
SELECT kind, files, bytes FROM (
    SELECT r.kind AS kind,
           COUNT(*) - COUNT(d.uuid) AS files,
           COALESCE(SUM(r.byte_size), 0) - COALESCE(SUM(CASE WHEN d.uuid IS NOT NULL THEN r.byte_size END), 0) AS bytes
    FROM renditions AS r
    LEFT JOIN photos AS d ON d.uuid = r.photo_uuid AND d.deleted_at != 0
    GROUP BY r.kind)
WHERE files > 0;
ALTER TABLE import_objects ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX import_objects_changed ON import_objects (source, changed);
DROP INDEX import_objects_pair;
CREATE INDEX import_objects_pair ON import_objects (source, pair_key, state, folder);
)sql";

// The Photos list's sorts walk these until a page is full, and its selective filters start from
// them, so a page costs the same in a library of a hundred photos or of a million.
constexpr char V46[] = R"sql(
CREATE INDEX photos_by_time ON photos (captured_at, id) WHERE deleted_at = 0;
CREATE INDEX photos_by_arrival_time ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), captured_at, id)
    WHERE deleted_at = 0;
CREATE INDEX photos_by_camera_name ON photos (camera_id, camera_filename, captured_at, id) WHERE deleted_at = 0;
CREATE INDEX ratings_marked ON ratings (culled_at) WHERE culled_at != 0;
CREATE INDEX ratings_by_rating ON ratings (rating, photo_uuid);
)sql";

// The Photos list's typed words: each live photo's searched text in a trigram index, so a word
// of 3 or more characters finds the photos holding it without trying every photo. The list
// still tests each photo it finds, so this text may hold more than the words match (field
// boundaries, Unicode case) but never less. Every source marks the photos it touches through
// photo_search_stale; the list tries the marked (pending) ones besides what the index finds, and
// they are rewritten into the index 64 at a time, because each write to the index costs about as
// much as recording a photo however little it holds. CROSS JOIN keeps the few rows outside: with
// no statistics SQLite would walk every photo by a partial index instead.
constexpr char V47[] = R"sql(
CREATE VIRTUAL TABLE photo_search USING fts5(text, tokenize = 'trigram', columnsize = 0);
CREATE VIEW photo_search_text AS
SELECT p.id AS id,
       p.camera_filename || char(10) || COALESCE(m.make, '') || char(10) || COALESCE(m.model, '') || char(10) ||
       COALESCE(c.serial, '') || char(10) ||
       COALESCE((SELECT group_concat(r.path, char(10)) FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original'), '') || char(10) ||
       COALESCE((SELECT group_concat(t.tag, char(10)) FROM tags AS t
                 WHERE t.target = 0 AND t.target_uuid = p.uuid AND t.created_at > t.deleted_at), '') || char(10) ||
       COALESCE((SELECT s.name FROM photo_sessions AS ps
                 JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
                 WHERE ps.photo_uuid = p.uuid), '') AS text
FROM photos AS p
LEFT JOIN cameras AS c ON c.id = p.camera_id
LEFT JOIN camera_models AS m ON m.id = c.model_id
WHERE p.deleted_at = 0;
CREATE TABLE photo_search_pending (id INTEGER PRIMARY KEY) WITHOUT ROWID;
CREATE VIEW photo_search_stale AS SELECT 0 AS id;
CREATE VIEW photo_search_fold AS SELECT 0 AS id;
CREATE TRIGGER photo_search_refresh INSTEAD OF INSERT ON photo_search_stale BEGIN
    INSERT OR IGNORE INTO photo_search_pending (id) VALUES (NEW.id);
    INSERT INTO photo_search_fold (id) SELECT 0 WHERE (SELECT count(*) FROM photo_search_pending) >= 64;
END;
CREATE TRIGGER photo_search_folded INSTEAD OF INSERT ON photo_search_fold BEGIN
    DELETE FROM photo_search WHERE rowid IN (SELECT id FROM photo_search_pending);
    INSERT INTO photo_search (rowid, text)
    SELECT t.id, t.text FROM photo_search_pending AS q CROSS JOIN photo_search_text AS t ON t.id = q.id;
    DELETE FROM photo_search_pending;
END;
CREATE TRIGGER photos_search_added AFTER INSERT ON photos WHEN NEW.deleted_at = 0 BEGIN
    INSERT INTO photo_search_stale (id) VALUES (NEW.id);
END;
CREATE TRIGGER photos_search_changed AFTER UPDATE OF uuid, camera_id, camera_filename, deleted_at ON photos
    WHEN NEW.uuid IS NOT OLD.uuid OR NEW.camera_id IS NOT OLD.camera_id
      OR NEW.camera_filename IS NOT OLD.camera_filename OR (NEW.deleted_at = 0) != (OLD.deleted_at = 0) BEGIN
    INSERT INTO photo_search_stale (id) VALUES (NEW.id);
END;
CREATE TRIGGER photos_search_gone AFTER DELETE ON photos BEGIN
    INSERT INTO photo_search_stale (id) VALUES (OLD.id);
END;
CREATE TRIGGER tags_search_added AFTER INSERT ON tags WHEN NEW.target = 0 BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = NEW.target_uuid;
END;
CREATE TRIGGER tags_search_changed AFTER UPDATE OF target, target_uuid, tag, created_at, deleted_at ON tags
    WHEN NEW.target = 0 OR OLD.target = 0 BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid IN (OLD.target_uuid, NEW.target_uuid);
END;
CREATE TRIGGER tags_search_gone AFTER DELETE ON tags WHEN OLD.target = 0 BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = OLD.target_uuid;
END;
CREATE TRIGGER renditions_search_added AFTER INSERT ON renditions WHEN NEW.kind = 'original' BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = NEW.photo_uuid;
END;
CREATE TRIGGER renditions_search_changed AFTER UPDATE OF photo_uuid, kind, path ON renditions
    WHEN NEW.kind = 'original' OR OLD.kind = 'original' BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid IN (OLD.photo_uuid, NEW.photo_uuid);
END;
CREATE TRIGGER renditions_search_gone AFTER DELETE ON renditions WHEN OLD.kind = 'original' BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = OLD.photo_uuid;
END;
CREATE TRIGGER photo_sessions_search_added AFTER INSERT ON photo_sessions BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = NEW.photo_uuid;
END;
CREATE TRIGGER photo_sessions_search_changed AFTER UPDATE OF photo_uuid, session_uuid ON photo_sessions BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid IN (OLD.photo_uuid, NEW.photo_uuid);
END;
CREATE TRIGGER photo_sessions_search_gone AFTER DELETE ON photo_sessions BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE uuid = OLD.photo_uuid;
END;
CREATE TRIGGER capture_sessions_search_added AFTER INSERT ON capture_sessions BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM photo_sessions AS ps JOIN photos AS p ON p.uuid = ps.photo_uuid WHERE ps.session_uuid = NEW.uuid;
END;
CREATE TRIGGER capture_sessions_search_changed AFTER UPDATE OF uuid, name, deleted_at ON capture_sessions BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM photo_sessions AS ps JOIN photos AS p ON p.uuid = ps.photo_uuid
    WHERE ps.session_uuid IN (OLD.uuid, NEW.uuid);
END;
CREATE TRIGGER capture_sessions_search_gone AFTER DELETE ON capture_sessions BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM photo_sessions AS ps JOIN photos AS p ON p.uuid = ps.photo_uuid WHERE ps.session_uuid = OLD.uuid;
END;
CREATE TRIGGER cameras_search_added AFTER INSERT ON cameras BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE camera_id = NEW.id AND deleted_at = 0;
END;
CREATE TRIGGER cameras_search_changed AFTER UPDATE OF id, model_id, serial ON cameras BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE camera_id IN (OLD.id, NEW.id) AND deleted_at = 0;
END;
CREATE TRIGGER cameras_search_gone AFTER DELETE ON cameras BEGIN
    INSERT INTO photo_search_stale (id) SELECT id FROM photos WHERE camera_id = OLD.id AND deleted_at = 0;
END;
CREATE TRIGGER camera_models_search_added AFTER INSERT ON camera_models BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM cameras AS c CROSS JOIN photos AS p ON p.camera_id = c.id AND p.deleted_at = 0 WHERE c.model_id = NEW.id;
END;
CREATE TRIGGER camera_models_search_changed AFTER UPDATE OF id, make, model ON camera_models BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM cameras AS c CROSS JOIN photos AS p ON p.camera_id = c.id AND p.deleted_at = 0
    WHERE c.model_id IN (OLD.id, NEW.id);
END;
CREATE TRIGGER camera_models_search_gone AFTER DELETE ON camera_models BEGIN
    INSERT INTO photo_search_stale (id)
    SELECT p.id FROM cameras AS c CROSS JOIN photos AS p ON p.camera_id = c.id AND p.deleted_at = 0 WHERE c.model_id = OLD.id;
END;
INSERT INTO photo_search (rowid, text) SELECT id, text FROM photo_search_text;
)sql";

// The Import page reads every source's new objects and folders on each repaint, and lists a
// source newest first: the store keeps the two counts beside the source, in the transaction that
// changes its objects, and the index gives the list in its order without sorting.
constexpr char V48[] = R"sql(
ALTER TABLE import_sources ADD COLUMN new_objects INTEGER NOT NULL DEFAULT 0;
ALTER TABLE import_sources ADD COLUMN folders INTEGER NOT NULL DEFAULT 0;
UPDATE import_sources SET
    new_objects = (SELECT count(*) FROM import_objects AS o
                   WHERE o.source = import_sources.source AND o.pair_key = '' AND o.state = 'new'),
    folders = (SELECT count(DISTINCT o.folder) FROM import_objects AS o WHERE o.source = import_sources.source);
CREATE INDEX import_objects_newest ON import_objects (source, pair_key, captured_at DESC, key);
)sql";

// The arrival orders walk their index and test each photo's filters by its uuid; with the uuid in
// the index a photo that fails a filter costs no read of its row, which lies anywhere in the table.
constexpr char V49[] = R"sql(
DROP INDEX photos_by_arrival_time;
CREATE INDEX photos_by_arrival_time ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), captured_at, id, uuid)
    WHERE deleted_at = 0;
)sql";

// An upsert's conflict policy overrides OR IGNORE in the triggers it fires, so moving a photo to
// another session or tagging it again failed while the photo waited as pending. The pending mark
// no longer relies on a conflict clause.
constexpr char V50[] = R"sql(
DROP TRIGGER photo_search_refresh;
CREATE TRIGGER photo_search_refresh INSTEAD OF INSERT ON photo_search_stale BEGIN
    INSERT INTO photo_search_pending (id)
    SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM photo_search_pending WHERE id = NEW.id);
    INSERT INTO photo_search_fold (id) SELECT 0 WHERE (SELECT count(*) FROM photo_search_pending) >= 64;
END;
)sql";

// The window's queries name a photo's files by their use and leave the stored kinds to these
// views: each photo's newest file of each kind it shows (empty when it has none on this computer),
// and the originals it searches and counts.
constexpr char V51[] = R"sql(
CREATE VIEW photo_paths AS
SELECT p.uuid AS photo_uuid,
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), '') AS original,
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original-display' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), '') AS display,
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), '') AS thumbnail
FROM photos AS p;
CREATE VIEW photo_originals AS
SELECT id, photo_uuid, path, byte_size FROM renditions WHERE kind = 'original';
)sql";

// Photos whose picture did not decode whole here (a truncated or corrupt file), which the window
// marks as damaged. Kept on this computer only: each computer decodes its own copy. Without a
// rowid, so its writes raise no record events; the rendition written after the mark does.
constexpr char V52[] = R"sql(
CREATE TABLE damaged_pictures (
    photo_uuid TEXT NOT NULL PRIMARY KEY,
    found_at INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// The Transfers page paints on every progress tick. A photo whose transfers are all finished and
// that nothing else concerns is history: its facts are plain (no state, no direction, listed
// while its last move is within the kept days). Such rows are read through an index on that
// time, the few others (live) through a partial index of their own, so a paint reads the live
// rows and counts or pages the history from an index instead of deciding every photo's state.
// The history's indexes hold every column their view reads, so counting them reads no row; the
// finished transfers' indexes likewise give the Status card's counts of this run and of today.
// The bytes moved each way are kept as a running sum by triggers rather than summed on each paint.
// The two predicates below are each other's exact negation; SQLite picks a partial index only
// when the query repeats its WHERE term for term.
constexpr char V53[] = R"sql(
CREATE INDEX transfer_activity_live ON transfer_activity (photo_uuid)
    WHERE settled_state != '' OR want_outcome != '' OR unsent != 0 OR failed_up_at >= 0;
CREATE INDEX transfer_activity_done ON transfer_activity (moved_at, byte_size, photo_uuid, captured_at, settled_state,
                                                          want_outcome, unsent, failed_up_at, recorded)
    WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at < 0 AND recorded = 1;
CREATE INDEX transfer_activity_done_size ON transfer_activity (byte_size, moved_at, photo_uuid, captured_at,
                                                               settled_state, want_outcome, unsent, failed_up_at, recorded)
    WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at < 0 AND recorded = 1;
CREATE INDEX transfers_done ON transfers (finished_at, bytes_done, outcome) WHERE outcome = 'done';
CREATE INDEX transfers_done_by_direction ON transfers (direction, finished_at, photo_uuid, bytes_done, outcome)
    WHERE outcome = 'done';
CREATE VIEW transfer_history_since AS
SELECT CASE WHEN d.days = 0 THEN 0
            ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since,
       EXISTS (SELECT 1 FROM library WHERE sync_state != 'off') AS syncing
FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) AS d;
CREATE VIEW transfer_facts_live AS
SELECT f.photo_uuid AS photo_uuid,
    CASE WHEN f.settled_state != '' THEN f.settled_state
         WHEN f.recent_stop AND f.want_done > 0 THEN 'downloading'
         WHEN f.unsent = 1 AND f.syncing THEN 'not uploaded'
         WHEN f.recent_stop THEN 'stopped'
         WHEN f.failed_up_at >= f.since THEN 'failed'
         ELSE '' END AS state,
    CASE WHEN f.settled_state != '' THEN f.settled_direction
         WHEN f.recent_stop AND f.want_done > 0 THEN 'down'
         WHEN f.unsent = 1 AND f.syncing THEN 'up'
         WHEN f.recent_stop THEN 'down'
         WHEN f.failed_up_at >= f.since THEN 'up'
         ELSE '' END AS direction,
    MAX(f.active_at,
        CASE WHEN f.moved_at >= f.since THEN f.moved_at ELSE 0 END,
        CASE WHEN f.recent_stop THEN f.want_tried_at ELSE 0 END) AS last_activity_at,
    f.captured_at AS captured_at,
    f.byte_size AS byte_size,
    (f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop) AS want_live,
    (f.unsent = 1 AND f.syncing) AS unsent,
    f.since AS since
FROM (
    SELECT a.*, s.since AS since, s.syncing AS syncing,
        (a.want_outcome = 'stopped' AND a.want_tried_at != 0 AND a.want_tried_at >= s.since) AS recent_stop
    FROM transfer_history_since AS s
    CROSS JOIN transfer_activity AS a INDEXED BY transfer_activity_live
    WHERE a.settled_state != '' OR a.want_outcome != '' OR a.unsent != 0 OR a.failed_up_at >= 0
) AS f
WHERE (f.active_direction != '' OR f.moved_at >= f.since OR f.want_outcome NOT IN ('', 'stopped')
       OR f.recent_stop OR (f.unsent = 1 AND f.syncing))
  AND (f.recorded = 1 OR f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop);
CREATE VIEW transfer_facts_done AS
SELECT a.photo_uuid AS photo_uuid, '' AS state, '' AS direction, a.moved_at AS last_activity_at,
       a.captured_at AS captured_at, a.byte_size AS byte_size, 0 AS want_live, 0 AS unsent, s.since AS since
FROM transfer_history_since AS s
CROSS JOIN transfer_activity AS a
WHERE a.settled_state = '' AND a.want_outcome = '' AND a.unsent = 0 AND a.failed_up_at < 0 AND a.recorded = 1
  AND a.moved_at >= s.since;
CREATE TABLE transfer_byte_totals (
    direction TEXT NOT NULL PRIMARY KEY,
    bytes INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO transfer_byte_totals (direction, bytes)
SELECT d.direction, COALESCE((SELECT SUM(t.bytes_done) FROM transfers AS t WHERE t.direction = d.direction), 0)
FROM (SELECT 'down' AS direction UNION ALL SELECT 'up') AS d;
CREATE TRIGGER transfers_bytes_added AFTER INSERT ON transfers BEGIN
    UPDATE transfer_byte_totals SET bytes = bytes + NEW.bytes_done WHERE direction = NEW.direction;
END;
CREATE TRIGGER transfers_bytes_changed AFTER UPDATE OF bytes_done, direction ON transfers BEGIN
    UPDATE transfer_byte_totals SET bytes = bytes - OLD.bytes_done WHERE direction = OLD.direction;
    UPDATE transfer_byte_totals SET bytes = bytes + NEW.bytes_done WHERE direction = NEW.direction;
END;
CREATE TRIGGER transfers_bytes_gone AFTER DELETE ON transfers BEGIN
    UPDATE transfer_byte_totals SET bytes = bytes - OLD.bytes_done WHERE direction = OLD.direction;
END;
DROP VIEW transfer_facts;
CREATE VIEW transfer_facts AS
SELECT * FROM transfer_facts_live
UNION ALL
SELECT * FROM transfer_facts_done;
)sql";

// The token (its SHA-256) under which this library last told the server which files it holds.
// Pairing again gives this computer a new device at the server, which holds nothing until it is
// told, so a token other than this one sends the holdings again.
constexpr char V54[] = R"sql(
ALTER TABLE library ADD COLUMN holdings_token TEXT NOT NULL DEFAULT '';
)sql";

// Whether the sync engine's last exchange with the server had an answer: the window tells an
// outage by it. A library that has not tried yet reads as reached.
constexpr char V55[] = R"sql(
ALTER TABLE library ADD COLUMN server_reached INTEGER NOT NULL DEFAULT 1;
)sql";

// Pairs version v with the array Vv. sizeof counts the literal's terminating NUL, hence the - 1,
// so length is the SQL's size without it.
#define ZQ_STEP(v)                \
    DbMigration                   \
    {                             \
        v, V##v, sizeof(V##v) - 1 \
    }

// The size must equal the number of ZQ_STEP entries. A size below it fails to compile, while a
// size above it leaves trailing entries value-initialised with version 0 and no SQL, which
// dbCheckMigrations rejects. A new schema is a new V constant with one more ZQ_STEP at the end and
// the size raised by one. dbMigrate takes the last entry's version as the newest, and the order
// here is the run order.
constexpr std::array<DbMigration, 55> MIGRATIONS{{
    ZQ_STEP(1),  ZQ_STEP(2),  ZQ_STEP(3),  ZQ_STEP(4),  ZQ_STEP(5),  ZQ_STEP(6),  ZQ_STEP(7),  ZQ_STEP(8),
    ZQ_STEP(9),  ZQ_STEP(10), ZQ_STEP(11), ZQ_STEP(12), ZQ_STEP(13), ZQ_STEP(14), ZQ_STEP(15), ZQ_STEP(16),
    ZQ_STEP(17), ZQ_STEP(18), ZQ_STEP(19), ZQ_STEP(20), ZQ_STEP(21), ZQ_STEP(22), ZQ_STEP(23), ZQ_STEP(24),
    ZQ_STEP(25), ZQ_STEP(26), ZQ_STEP(27), ZQ_STEP(28), ZQ_STEP(29), ZQ_STEP(30), ZQ_STEP(31), ZQ_STEP(32),
    ZQ_STEP(33), ZQ_STEP(34), ZQ_STEP(35), ZQ_STEP(36), ZQ_STEP(37), ZQ_STEP(38), ZQ_STEP(39), ZQ_STEP(40),
    ZQ_STEP(41), ZQ_STEP(42), ZQ_STEP(43), ZQ_STEP(44), ZQ_STEP(45), ZQ_STEP(46), ZQ_STEP(47), ZQ_STEP(48),
    ZQ_STEP(49), ZQ_STEP(50), ZQ_STEP(51), ZQ_STEP(52), ZQ_STEP(53), ZQ_STEP(54), ZQ_STEP(55),
}};
#undef ZQ_STEP

// ZQ_STAGING_URL is supplied by the build. The name keeps its colon because runStep compares it
// with sqlite3_bind_parameter_name, which returns the name with its prefix. Only V30 names this
// parameter. A step naming any other fails in runStep, and the file stays at the version before
// that step.
constexpr std::array<DbMigrationParameter, 1> PARAMETERS{{
    {":staging_url", ZQ_STAGING_URL},
}};

} // namespace

std::span<const DbMigration> dbMigrations()
{
    // The span views a constexpr array with static storage, so it stays valid for the whole run.
    return MIGRATIONS;
}

std::span<const DbMigrationParameter> dbMigrationParameters()
{
    // dbMigrate takes these as its default parameters.
    return PARAMETERS;
}

} // namespace zq
