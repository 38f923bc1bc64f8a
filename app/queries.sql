-- Named read-only queries of the window, installed beside the executable.
-- A line "-- name: <name>" opens a query; every following line belongs to it. Each query is one
-- SELECT over the library schema, takes its arguments as positional text parameters (?1, ?2, ...)
-- in the order the page passes them, and must not call casefold. Columns that no page reads may
-- hold anything; lists inside one column are joined by the unit separator 0x1F (char(31)).
-- Each query's rows are read into one struct of app/rows/query_rows.h, named below with its
-- fields in column order; a test fails when a query and its struct disagree on the columns.
-- A photo's files are read through the views photo_paths (its newest of each kind shown) and
-- photo_originals, so no query spells a stored rendition kind.

-- name: library
-- () first row, LibraryRow: 0 id, 1 nodeUuid, 2 server, 3 syncState (the sync state word),
-- 4 accountId, 5 serverReached (the sync engine's last exchange with the server had an answer).
SELECT id, node_uuid, server, sync_state, account_id, server_reached
FROM library
WHERE id = 1

-- name: device_settings
-- () first row, DeviceSettingsRow: 0 syncLevel (this computer's sync level key, empty until one
-- is chosen), 1 transferHistoryDays, 2 sessionUuid.
SELECT sync_level, transfer_history_days, session_uuid
FROM device_settings
WHERE id = 1

-- name: transfer_history_days
-- () first row, TransferHistoryDaysRow: 0 days (a finished transfer stays listed, 0 for ever); no
-- row without settings.
SELECT transfer_history_days
FROM device_settings
WHERE id = 1

-- name: library_count
-- () one row, LibraryCountRow: 0 photos (the number of photos in the library). The table's own
-- count less the few deleted: counting pages, not rows.
SELECT (SELECT count(*) FROM photos) - (SELECT count(*) FROM photos WHERE deleted_at != 0)

-- name: library_holdings
-- () one row per rendition kind held on this computer, LibraryHoldingRow: 0 kind, 1 files,
-- 2 bytes.
SELECT kind, files, bytes
FROM library_held
ORDER BY kind

-- name: photo_files
-- (photo id) one row per recorded file, PhotoFileRow: 0 kind, 1 renditionId, 2 byteSize, 3 width,
-- 4 height, 5 path (on this computer), 6 cameraFilename (for the extension), 7 leftInPlace ('1'
-- for a file imported where it lay, in the photographer's own folder, which Quorin never deletes).
SELECT kind, id, byte_size, width, height, path, camera_filename,
       CASE WHEN referenced != 0 THEN '1' ELSE '0' END
FROM renditions
WHERE photo_uuid = ?1
ORDER BY id

-- name: photo_histogram
-- (photo id) at most one row, PhotoHistogramRow: 0 total (the pixel total), 1 bins (the
-- 4096-byte blob).
SELECT total, bins
FROM photo_histograms
WHERE photo_uuid = ?1

-- name: transfer_states
-- () one row per (state, direction) present, TransferStateRow: 0 state (the word; empty:
-- finished), 1 direction, 2 photos.
-- The history is one count from its index; only the live rows are grouped.
SELECT state, direction, SUM(n)
FROM (SELECT state, direction, count(*) AS n FROM transfer_facts_live GROUP BY state, direction
      UNION ALL
      SELECT '', '', count(*) FROM transfer_facts_done)
GROUP BY state, direction
HAVING SUM(n) > 0
ORDER BY state, direction

-- name: transfer_retriable
-- () the photos whose download may be asked for again, newest activity first,
-- TransferRetriableRow: 0 id. The same states that set the Status card's "something to retry":
-- waiting, a failed download, and a download stopped on this computer.
SELECT photo_uuid
FROM transfer_facts_live
WHERE state IN ('waiting', 'stopped') OR (state = 'failed' AND direction = 'down')
ORDER BY last_activity_at DESC, photo_uuid

-- name: activity_status
-- () one row, none without a library, ActivityStatusRow: 0 downloading (photos), 1 queued
-- (photos not started), 2 downloadsDone (photos finished in the current run), 3 downloadsDoneBytes,
-- 4 receivedTotal (every byte received, kept or in progress, which grows while files come down),
-- 5 downloadingDone, 6 downloadingTotal (bytes of the files in progress), 7 uploading (photos not
-- sent yet), 8 uploadsDone, 9 sentTotal, 10 uploadingDone, 11 uploadingTotal, 12 waiting,
-- 13 failedDown, 14 failedUp (outstanding, not moving), 15 movedToday (files), 16 movedTodayBytes,
-- 17 lastTransferAt, 18 syncState, 19 historyDays, 20 reachable (the sync engine's last exchange
-- with the server had an answer).
WITH facts AS (SELECT state, direction, count(*) AS n FROM transfer_facts_live GROUP BY state, direction),
-- A photo still coming down counts there, not among the finished: its thumbnail may be here already.
coming AS (SELECT photo_uuid FROM transfer_facts_live WHERE state IN ('downloading', 'queued')),
batch AS (SELECT COALESCE((SELECT started_at FROM transfer_batches WHERE direction = 'down'), 0) AS down,
                 COALESCE((SELECT started_at FROM transfer_batches WHERE direction = 'up'), 0) AS up),
today AS (SELECT CAST(strftime('%s', 'now', 'localtime', 'start of day', 'utc') AS INTEGER) * 1000000 AS since),
moved AS (SELECT count(*) AS n, COALESCE(SUM(t.bytes_done), 0) AS bytes FROM today CROSS JOIN transfers AS t
          WHERE t.outcome = 'done' AND t.finished_at >= today.since)
SELECT
    COALESCE((SELECT SUM(n) FROM facts WHERE state = 'downloading'), 0),
    COALESCE((SELECT SUM(n) FROM facts WHERE state = 'queued'), 0),
    (SELECT count(DISTINCT t.photo_uuid) FROM transfers AS t, batch
     WHERE t.direction = 'down' AND t.outcome = 'done' AND t.finished_at >= batch.down
       AND t.photo_uuid NOT IN (SELECT photo_uuid FROM coming)),
    (SELECT COALESCE(SUM(t.bytes_done), 0) FROM transfers AS t, batch
     WHERE t.direction = 'down' AND t.outcome = 'done' AND t.finished_at >= batch.down
       AND t.photo_uuid NOT IN (SELECT photo_uuid FROM coming)),
    COALESCE((SELECT bytes FROM transfer_byte_totals WHERE direction = 'down'), 0),
    (SELECT COALESCE(SUM(t.bytes_done), 0) FROM transfers AS t WHERE t.direction = 'down' AND t.outcome = 'active'),
    (SELECT COALESCE(SUM(t.bytes_total), 0) FROM transfers AS t WHERE t.direction = 'down' AND t.outcome = 'active'),
    COALESCE((SELECT SUM(n) FROM facts WHERE state IN ('uploading', 'not uploaded')), 0),
    (SELECT count(DISTINCT t.photo_uuid) FROM transfers AS t, batch
     WHERE t.direction = 'up' AND t.outcome = 'done' AND t.finished_at >= batch.up),
    COALESCE((SELECT bytes FROM transfer_byte_totals WHERE direction = 'up'), 0),
    (SELECT COALESCE(SUM(t.bytes_done), 0) FROM transfers AS t WHERE t.direction = 'up' AND t.outcome = 'active'),
    (SELECT COALESCE(SUM(t.bytes_total), 0) FROM transfers AS t WHERE t.direction = 'up' AND t.outcome = 'active'),
    COALESCE((SELECT SUM(n) FROM facts WHERE state = 'waiting'), 0),
    COALESCE((SELECT SUM(n) FROM facts WHERE state = 'failed' AND direction = 'down'), 0),
    COALESCE((SELECT SUM(n) FROM facts WHERE state = 'failed' AND direction = 'up'), 0),
    (SELECT n FROM moved),
    (SELECT bytes FROM moved),
    (SELECT COALESCE(MAX(t.finished_at), 0) FROM transfers AS t WHERE t.outcome = 'done'),
    l.sync_state,
    COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7),
    l.server_reached
FROM library AS l
WHERE l.id = 1

-- name: transfer_page
-- (sort key "latest", "oldest", "largest" or "state"; JSON array of state words to keep, empty
-- for all; JSON array of lower-case terms, each to match) at most 500 photos with something
-- travelling, TransferPageRow: 0 id, 1 path (the original on this computer), 2 originalName,
-- 3 capturedAt, 4 state, 5 bytesDone, 6 bytesTotal (of the files in progress), 7 byteSize,
-- 8 thumbnailPath, 10 cameraLabel, 17 sessionName, 18 triedAt and 19 attempts (of a wanted
-- download: they move while nothing shown does), 20 width, 21 height, 24 cameraText (serial),
-- 25 sessionNumber, 26 lastActivityAt, 27 direction, 28 reason, 29-34 the state of the thumbnail,
-- viewing copy and original coming down, then going up, 35 matches (the same on every row).
-- A term matches part of the file name, the path, the camera or the state word.
-- The history (finished photos) comes from its indexes: with no terms every one of them matches,
-- so only the first 500 in the sort's order can be shown, and they are counted, not listed.
WITH terms AS (SELECT value FROM json_each(?3)),
kept AS (SELECT value FROM json_each(?2)),
-- The 500th history row in the sort's order bounds the history read; ties with it are read too,
-- and the final order sorts them.
paged AS (SELECT EXISTS (SELECT 1 FROM terms) AS all_rows),
facts AS (
    SELECT photo_uuid, state, direction, last_activity_at, captured_at, byte_size, 0 AS history
    FROM transfer_facts_live
    UNION ALL
    SELECT photo_uuid, state, direction, last_activity_at, captured_at, byte_size, 1
    FROM transfer_facts_done
    WHERE ?1 NOT IN ('oldest', 'largest')
      AND ((SELECT all_rows FROM paged)
           OR last_activity_at >= COALESCE((SELECT last_activity_at FROM transfer_facts_done
                                            ORDER BY last_activity_at DESC LIMIT 1 OFFSET 499), -1))
    UNION ALL
    SELECT photo_uuid, state, direction, last_activity_at, captured_at, byte_size, 1
    FROM transfer_facts_done
    WHERE ?1 = 'oldest'
      AND ((SELECT all_rows FROM paged)
           OR last_activity_at <= COALESCE((SELECT last_activity_at FROM transfer_facts_done
                                            ORDER BY last_activity_at LIMIT 1 OFFSET 499), 9223372036854775807))
    UNION ALL
    SELECT photo_uuid, state, direction, last_activity_at, captured_at, byte_size, 1
    FROM transfer_facts_done
    WHERE ?1 = 'largest'
      AND ((SELECT all_rows FROM paged)
           OR NOT EXISTS (SELECT 1 FROM transfer_facts_done LIMIT 1 OFFSET 499)
           OR (byte_size, last_activity_at) >= (SELECT byte_size, last_activity_at FROM transfer_facts_done
                                                ORDER BY byte_size DESC, last_activity_at DESC LIMIT 1 OFFSET 499))
),
history AS (SELECT CASE WHEN EXISTS (SELECT 1 FROM terms) THEN 0
                        WHEN EXISTS (SELECT 1 FROM kept) AND '' NOT IN (SELECT value FROM kept) THEN 0
                        ELSE (SELECT count(*) FROM transfer_facts_done) END AS n),
listed AS (
    SELECT f.photo_uuid AS id,
           COALESCE(fp.original, '') AS path,
           COALESCE(p.camera_filename, w.camera_filename, '') AS name,
           f.captured_at AS captured_at,
           CASE WHEN f.state = '' AND p.uuid IS NULL THEN 'gone' ELSE f.state END AS state,
           CASE WHEN a.active_total > 0 OR a.active_done > 0 THEN a.active_done ELSE a.want_done END AS done,
           CASE WHEN a.active_total > 0 OR a.active_done > 0 THEN a.active_total ELSE a.want_total END AS total,
           f.byte_size AS byte_size,
           COALESCE(NULLIF(fp.thumbnail, ''), w.thumbnail_path, '') AS thumbnail,
           COALESCE(cm.model, '') AS camera,
           COALESCE(s.name, '') AS session_name,
           a.want_tried_at AS tried_at, a.want_attempts AS attempts,
           COALESCE(p.width, 0) AS width, COALESCE(p.height, 0) AS height,
           COALESCE(c.serial, '') AS serial,
           COALESCE(s.number, 0) AS session_number,
           f.last_activity_at AS last_at,
           CASE WHEN f.direction = '' THEN
                    CASE WHEN a.up_thumbnail != '' OR a.up_display != '' OR a.up_original != '' THEN 'up'
                         ELSE 'down' END
                ELSE f.direction END AS direction,
           CASE WHEN f.state != 'failed' THEN ''
                WHEN f.direction = 'up' THEN
                     COALESCE(NULLIF(a.up_original_why, ''), NULLIF(a.up_display_why, ''), a.up_thumbnail_why)
                ELSE COALESCE(NULLIF(a.down_original_why, ''), NULLIF(a.down_display_why, ''),
                              NULLIF(a.down_thumbnail_why, ''),
                              CASE WHEN a.want_outcome = 'failed' THEN 'The file could not be fetched' END, '')
                END AS reason,
           a.down_thumbnail AS dt, a.down_display AS dd,
           CASE WHEN a.down_original != '' THEN a.down_original
                WHEN a.want_outcome = 'stopped' AND f.state = 'stopped' THEN 'stopped'
                WHEN a.want_outcome = 'waiting' AND a.want_attempts = 0 THEN 'queued'
                WHEN a.want_outcome IN ('waiting', 'failed') THEN a.want_outcome
                ELSE '' END AS do_,
           CASE WHEN a.up_thumbnail = '' AND f.state = 'not uploaded' THEN 'queued' ELSE a.up_thumbnail END AS ut,
           a.up_display AS ud, a.up_original AS uo, f.history AS history
    FROM facts AS f
    JOIN transfer_activity AS a ON a.photo_uuid = f.photo_uuid
    LEFT JOIN photos AS p ON p.uuid = f.photo_uuid AND p.deleted_at = 0
    LEFT JOIN photo_paths AS fp ON fp.photo_uuid = p.uuid
    LEFT JOIN pull_wanted AS w ON w.photo_uuid = f.photo_uuid
    LEFT JOIN cameras AS c ON c.id = p.camera_id
    LEFT JOIN camera_models AS cm ON cm.id = c.model_id
    LEFT JOIN photo_sessions AS ps ON ps.photo_uuid = p.uuid
    LEFT JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
    WHERE (NOT EXISTS (SELECT 1 FROM kept) OR f.state IN (SELECT value FROM kept))
),
matched AS (
    SELECT * FROM listed AS r
    WHERE NOT EXISTS (SELECT 1 FROM terms AS t
                      WHERE instr(lower(r.name || char(31) || r.path || char(31) || r.camera || char(31) || r.state),
                                  t.value) = 0)
)
SELECT id, path, name, captured_at, state, done, total, byte_size, thumbnail, '', camera, '', '', '', '', '', '',
       session_name, tried_at, attempts, width, height, '', '', serial, session_number, last_at, direction, reason,
       dt, dd, do_, ut, ud, uo, count(*) OVER () - sum(history) OVER () * ((SELECT n FROM history) > 0) + (SELECT n FROM history)
FROM matched
ORDER BY
    CASE WHEN ?1 = 'state' THEN
        CASE state WHEN 'downloading' THEN 0 WHEN 'uploading' THEN 1 WHEN 'queued' THEN 2 WHEN 'waiting' THEN 3
                   WHEN 'failed' THEN 4 WHEN 'stopped' THEN 5 WHEN 'not uploaded' THEN 6 ELSE 7 END
    END,
    CASE WHEN ?1 = 'largest' THEN byte_size END DESC,
    CASE WHEN ?1 = 'oldest' THEN last_at END ASC,
    last_at DESC, id
LIMIT 500

-- name: camera
-- (camera row id) at most one row, CameraRow: 0 id (the camera's), 1 make, 2 model (the camera's
-- name as shown), 3 serial.
SELECT c.uuid, m.make, m.model, c.serial
FROM cameras AS c
JOIN camera_models AS m ON m.id = c.model_id
WHERE c.id = CAST(?1 AS INTEGER)

-- name: live_frames
-- (reach in microseconds, frames kept) the newest photos captured within the reach before the
-- newest photo, at most the frames kept, newest first, LiveFrameRow: 0 id, 1 cameraFilename,
-- 2 capturedAt, 3 width, 4 height, 5 displayPath (the viewing copy), 6 thumbnailPath, 7 rating,
-- 8 originalPath, 9 culled ('1' or '0'), 10 camera, 11 make, 12 cameraDetail (serial),
-- 13 sessionNumber (0 for none), 14 sessionName, 15 damaged ('1' when its picture did not decode
-- whole). The frames are chosen first, so the per-photo lookups run only for them.
WITH newest AS (SELECT COALESCE(MAX(captured_at), 0) AS at FROM photos WHERE deleted_at = 0),
kept AS (SELECT p.id FROM photos AS p, newest
         WHERE p.deleted_at = 0 AND p.captured_at >= newest.at - CAST(?1 AS INTEGER)
         ORDER BY p.captured_at DESC, p.id DESC
         LIMIT MAX(CAST(?2 AS INTEGER), 0))
SELECT p.uuid, p.camera_filename, p.captured_at, p.width, p.height,
       f.display,
       f.thumbnail,
       COALESCE(g.rating, 0),
       f.original,
       CASE WHEN COALESCE(g.culled_at, 0) != 0 THEN '1' ELSE '0' END,
       COALESCE(m.model, ''), COALESCE(m.make, ''), COALESCE(c.serial, ''),
       COALESCE(s.number, 0), COALESCE(s.name, ''),
       CASE WHEN EXISTS (SELECT 1 FROM damaged_pictures AS d WHERE d.photo_uuid = p.uuid) THEN '1' ELSE '0' END
FROM kept
JOIN photos AS p ON p.id = kept.id
CROSS JOIN photo_paths AS f ON f.photo_uuid = p.uuid
LEFT JOIN cameras AS c ON c.id = p.camera_id
LEFT JOIN camera_models AS m ON m.id = c.model_id
LEFT JOIN ratings AS g ON g.photo_uuid = p.uuid
LEFT JOIN photo_sessions AS ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY p.captured_at DESC, p.id DESC

-- name: live_devices
-- () the account's devices that are live, in the account's order, LiveDeviceRow: 0 name,
-- 1 reportsCameras ("1" when the device reports its cameras), 2 cameras (its tethered cameras
-- joined by ", ", empty when none).
SELECT d.name,
       CASE WHEN d.reports_cameras != 0 THEN '1' ELSE '0' END,
       COALESCE((SELECT group_concat(name, ', ') FROM
                   (SELECT k.name AS name FROM account_device_cameras AS k
                    WHERE k.device_position = d.position ORDER BY k.position)), '')
FROM account_devices AS d
WHERE d.live != 0
ORDER BY d.position

-- name: account_device_list
-- () every device of the account, in the account's order, AccountDeviceRow: 0 name, 1 platform,
-- 2 live ("1" when connected now), 3 reportsCameras ("1"), 4 cameras (joined by ", ", empty for
-- none), 5 deviceId, 6 pairedAt, 7 lastSeenAt (0 when never), 8 originals (held), 9 originalBytes,
-- 10 displays (viewing copies held).
SELECT d.name, d.platform,
       CASE WHEN d.live != 0 THEN '1' ELSE '0' END,
       CASE WHEN d.reports_cameras != 0 THEN '1' ELSE '0' END,
       COALESCE((SELECT group_concat(name, ', ') FROM
                   (SELECT k.name AS name FROM account_device_cameras AS k
                    WHERE k.device_position = d.position ORDER BY k.position)), ''),
       d.device_id, d.paired_at, d.last_seen_at, d.held_originals, d.held_original_bytes, d.held_displays
FROM account_devices AS d
ORDER BY d.position

-- name: transfer_totals
-- () one row, TransferTotalsRow: 0 photos (in the library, which is the account's), 1 downloads
-- finished, 2 uploads finished, 3 downloads open, 4 uploads open, 5 bytes moved of the open ones,
-- 6 bytes to move of the open ones, 7 transfers with a reason (failed), 8 toArrive (photos wanted
-- here and not here yet: downloading, queued, waiting or failed coming down, as activity_status
-- counts them for the Transfers card), 9 the newest finish time (changes with every transfer; not
-- shown).
SELECT (SELECT count(*) FROM photos WHERE deleted_at = 0),
       (SELECT count(*) FROM transfers WHERE direction = 'down' AND finished_at != 0),
       (SELECT count(*) FROM transfers WHERE direction = 'up' AND finished_at != 0),
       (SELECT count(*) FROM transfers WHERE direction = 'down' AND finished_at = 0),
       (SELECT count(*) FROM transfers WHERE direction = 'up' AND finished_at = 0),
       (SELECT COALESCE(sum(bytes_done), 0) FROM transfers WHERE finished_at = 0),
       (SELECT COALESCE(sum(bytes_total), 0) FROM transfers WHERE finished_at = 0),
       (SELECT count(*) FROM transfers WHERE reason != ''),
       (SELECT count(*) FROM transfer_facts_live
        WHERE state IN ('downloading', 'queued', 'waiting') OR (state = 'failed' AND direction = 'down')),
       (SELECT COALESCE(max(finished_at), 0) FROM transfers)

-- name: library_page
-- (sort key, JSON array of tags, JSON array of lower-case terms, only marked "1", only not marked
-- "1", only unrated "1", at least N stars, how the matches are found) at most 500 photos in display
-- order, LibraryPageRow: 0 id, 1 originalName, 2 capturedAt, 3 width, 4 height, 8 camera,
-- 9 thumbnailPath, 10 rating, 13 marked, 14 storedPath, 15 tags (0x1F), 16 cameraDetail,
-- 17 sessionNumber, 18 sessionName, 19 importedAt, 20 matches (the same on every row). A tag
-- matches whole and ASCII-case-blind; a term matches part of the file name, camera, make, serial,
-- stored path, a tag or the session name. The last argument names the way the matches are found
-- (libraryPageSearch): from the most selective filter present ('marked', 'tag', 'stars'; when it
-- holds many photos the sort's index is walked instead, see way), from the terms ('scan': the
-- photos the full-text index finds for the terms of 3 or more characters, every photo when there
-- is none), or by walking the sort's own index until the page is full ('walk'; 'plain' when
-- nothing is filtered, so that the count is the table's own). The page is chosen first so the
-- per-photo lookups run only for its rows.
WITH terms(value) AS MATERIALIZED (
    SELECT lower(w.value) FROM json_each(CASE WHEN json_valid(?3) THEN ?3 ELSE '[]' END) AS w WHERE w.value != ''
),
-- The kept tags, read from their JSON once rather than per photo.
wanted_tags(tag) AS MATERIALIZED (
    SELECT lower(w.value) FROM json_each(CASE WHEN json_valid(?2) THEN ?2 ELSE '[]' END) AS w
),
-- What each term finds outside the photo's own row, found once rather than per photo.
term_cameras(term, camera_id) AS MATERIALIZED (
    SELECT w.value, c.id FROM terms AS w, cameras AS c JOIN camera_models AS m ON m.id = c.model_id
    WHERE instr(lower(m.model), w.value) > 0 OR instr(lower(m.make), w.value) > 0
       OR instr(lower(c.serial), w.value) > 0
),
term_tagged(term, uuid) AS MATERIALIZED (
    SELECT w.value, t.target_uuid FROM terms AS w, tags AS t
    WHERE t.target = 0 AND t.created_at > t.deleted_at AND instr(lower(t.tag), w.value) > 0
),
term_sessions(term, session_uuid) AS MATERIALIZED (
    SELECT w.value, s.uuid FROM terms AS w, capture_sessions AS s
    WHERE s.deleted_at = 0 AND instr(lower(s.name), w.value) > 0
),
-- The terms of 3 or more characters as one full-text query, each quoted whole so that no term
-- is read as query syntax; '""' (which finds nothing) stands in when there is none.
term_search(query) AS MATERIALIZED (
    SELECT COALESCE(group_concat('"' || replace(w.value, '"', '""') || '"', ' '), '""') FROM terms AS w
    WHERE length(w.value) >= 3 AND instr(w.value, char(0)) = 0
),
matched AS NOT MATERIALIZED (
    SELECT p.id AS id, p.uuid AS uuid, p.captured_at AS captured_at,
           COALESCE(NULLIF(p.recorded_at, 0), p.captured_at) AS arrived_at,
           p.camera_id AS camera_id, p.camera_filename AS filename
    FROM photos AS p
    WHERE p.deleted_at = 0
      AND (?4 != '1' OR (?8 = 'marked' AND (SELECT only FROM seeded))
           OR EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = p.uuid AND g.culled_at != 0))
      AND (?5 != '1' OR NOT EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = p.uuid AND g.culled_at != 0))
      AND (?6 != '1' OR NOT EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = p.uuid AND g.rating != 0))
      AND (CAST(?7 AS INTEGER) <= 0 OR (?8 = 'stars' AND (SELECT only FROM seeded))
           OR EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = p.uuid AND g.rating >= CAST(?7 AS INTEGER)))
      AND (?2 = '[]' OR NOT EXISTS (
          SELECT 1 FROM checked_tags AS w
          WHERE NOT EXISTS (SELECT 1 FROM tags AS t
                            WHERE t.target = 0 AND t.target_uuid = p.uuid AND t.created_at > t.deleted_at
                              AND lower(t.tag) = w.tag)))
      AND (?3 = '[]' OR NOT EXISTS (
          SELECT 1 FROM terms AS w
          WHERE instr(lower(p.camera_filename), w.value) = 0
            AND NOT EXISTS (SELECT 1 FROM term_cameras AS x WHERE x.term = w.value AND x.camera_id = p.camera_id)
            AND NOT EXISTS (SELECT 1 FROM term_tagged AS x WHERE x.term = w.value AND x.uuid = p.uuid)
            AND NOT EXISTS (SELECT 1 FROM photo_originals AS r
                            WHERE r.photo_uuid = p.uuid AND instr(lower(r.path), w.value) > 0)
            AND NOT EXISTS (SELECT 1 FROM term_sessions AS x
                            WHERE x.term = w.value
                              AND x.session_uuid = (SELECT ps.session_uuid FROM photo_sessions AS ps
                                                    WHERE ps.photo_uuid = p.uuid))))
),
-- The uuids a kept mark, tag or star filter starts from; some may name no live photo. A tag is
-- found by its folded key, which every spelling equal but for ASCII case shares.
seeds(uuid) AS NOT MATERIALIZED (
    SELECT g.photo_uuid FROM ratings AS g WHERE ?8 = 'marked' AND g.culled_at != 0
    UNION ALL
    SELECT t.target_uuid FROM tags AS t
    WHERE ?8 = 'tag' AND t.tag_key = casefold(?2 ->> 0) AND t.target = 0 AND t.created_at > t.deleted_at
      AND lower(t.tag) = lower(?2 ->> 0)
    UNION ALL
    SELECT g.photo_uuid FROM ratings AS g WHERE ?8 = 'stars' AND g.rating >= CAST(?7 AS INTEGER)
),
-- A walk never meets every match, so it counts them from the seeds by index probes alone (it
-- walks only with no typed words): each filter as in matched, less the one the seeds come from,
-- and a live photo is one whose uuid is recorded and not among the few deleted, which spares
-- reading the photo rows.
live_seeds(uuid) AS NOT MATERIALIZED (
    SELECT s.uuid FROM seeds AS s
    WHERE ?3 = '[]'
      AND EXISTS (SELECT 1 FROM photos AS p WHERE p.uuid = s.uuid)
      AND s.uuid NOT IN (SELECT uuid FROM photos WHERE deleted_at != 0)
      AND (?4 != '1' OR ?8 = 'marked' OR EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = s.uuid AND g.culled_at != 0))
      AND (?5 != '1' OR NOT EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = s.uuid AND g.culled_at != 0))
      AND (?6 != '1' OR NOT EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = s.uuid AND g.rating != 0))
      AND (CAST(?7 AS INTEGER) <= 0 OR ?8 = 'stars'
           OR EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = s.uuid AND g.rating >= CAST(?7 AS INTEGER)))
      AND (?2 = '[]' OR (?8 = 'tag' AND json_array_length(?2) = 1) OR NOT EXISTS (
          SELECT 1 FROM wanted_tags AS w
          WHERE NOT EXISTS (SELECT 1 FROM tags AS t
                            WHERE t.target = 0 AND t.target_uuid = s.uuid AND t.created_at > t.deleted_at
                              AND lower(t.tag) = w.tag)))
),
-- Best first from a mark or a tag reads its seeds once, for their ratings and their count.
seed_count(n) AS (
    SELECT CASE WHEN ?1 = 'best' AND ?8 IN ('marked', 'tag') THEN (SELECT count(*) FROM seed_rated)
                ELSE (SELECT count(*) FROM live_seeds) END
),
-- Which is cheaper: sorting every match (about 6 us each) or walking the sort's index, trying
-- about 500 * photos / matches photos (about 1.5 us each: the arrival index carries the uuid, so
-- a photo that fails the filters costs no read of its scattered row). The seeds' own
-- count, read without touching a photo, stands in for the matches, and the largest photo id for
-- the number of photos. A filter's matches may gather in one stretch of the order (a tag of one
-- trip), so its walk stops at a bound twice as far as it should need (chosen where that costs at
-- most a sort), and the matches past the bound are sorted when the walk found less than a page.
-- By camera walks each body with a bound of its own (camera_bounds) and is chosen as if the
-- library were as many times larger as it has bodies holding photos: each of them may be walked
-- to its bound. Best first from a mark or a tag reads its seeds' ratings (seed_rated) and walks
-- the rating that fills the page. Best first from a star filter always walks: its matches are all
-- rated, and the rated walk takes them a rating at a time from the rating index, from the top
-- down to the kept stars only; the top rating is walked by time (top_rated), each lower one
-- sorted. A way's arms are shut by a LIMIT of 0, which ends them before their first row.
way(walk, budget) AS MATERIALIZED (
    SELECT CASE WHEN ?8 IN ('walk', 'plain') THEN 1
                WHEN ?8 = 'stars' AND ?3 = '[]' AND ?1 = 'best' THEN 1
                WHEN ?8 IN ('marked', 'tag', 'stars') AND ?3 = '[]' THEN n * n >= 250 * photos * bodies
                ELSE 0 END,
           CASE WHEN ?8 IN ('marked', 'tag', 'stars') AND n > 0 THEN 1000 * photos / n END
    FROM (SELECT count(*) AS n, (SELECT COALESCE(max(id), 0) FROM photos) AS photos,
                 CASE WHEN ?1 = 'camera'
                      THEN (SELECT count(*) FROM cameras AS c
                            WHERE EXISTS (SELECT 1 FROM photos AS p WHERE p.camera_id = c.id AND p.deleted_at = 0))
                      ELSE 1 END AS bodies
          FROM seeds)
),
-- Best first from a mark or a tag: each seed's rating, read once.
seed_rated(uuid, rating) AS MATERIALIZED (
    SELECT s.uuid, COALESCE((SELECT g.rating FROM ratings AS g WHERE g.photo_uuid = s.uuid), 0) FROM live_seeds AS s
    WHERE ?1 = 'best' AND ?8 IN ('marked', 'tag')
    LIMIT (SELECT CASE WHEN walk THEN -1 ELSE 0 END FROM way)
),
-- The rating at which the seeds, counted from the top, reach a page (none when they never do).
-- Its photos are walked by time when many, with the same choice and bound as a filter's walk;
-- the fewer above it are sorted.
seed_cut_count(rating, walk, budget) AS MATERIALIZED (
    SELECT r.rating, r.n * r.n >= 250 * t.photos, 1000 * t.photos / r.n
    FROM (SELECT rating, count(*) AS n, sum(count(*)) OVER (ORDER BY rating DESC) AS reached
          FROM seed_rated GROUP BY rating) AS r,
         (SELECT COALESCE(max(id), 0) AS photos FROM photos) AS t
    WHERE r.reached >= 500 ORDER BY r.rating DESC LIMIT 1
),
seed_cut(rating, walk, key) AS MATERIALIZED (
    SELECT rating, walk, CASE WHEN walk THEN (SELECT captured_at FROM photos WHERE deleted_at = 0
                                              ORDER BY captured_at DESC LIMIT 1
                                              OFFSET (SELECT budget FROM seed_cut_count)) END
    FROM seed_cut_count
),
-- Whether every arm that runs starts from the seeds (a sort of the seeds, or best first from a
-- mark or a tag): the filter they come from then holds for each photo and is not tested again.
seeded(only) AS MATERIALIZED (
    SELECT NOT walk OR (?1 = 'best' AND ?8 IN ('marked', 'tag')) FROM way
),
checked_tags(tag) AS MATERIALIZED (
    SELECT tag FROM wanted_tags WHERE NOT (?8 = 'tag' AND tag = lower(?2 ->> 0) AND (SELECT only FROM seeded))
),
walk_limit(n) AS (SELECT CASE WHEN walk THEN 500 ELSE 0 END FROM way),
-- Best first's top rating, when many photos hold it, is walked down the capture index like a
-- filter (sorting its tens of thousands of rows costs more than trying a few of every rating's
-- photos), with the same choice and bound; otherwise, and past the bound, its photos are sorted.
top_count(walk, budget) AS MATERIALIZED (
    SELECT n > 0 AND n * n >= 250 * photos, CASE WHEN n > 0 THEN 1000 * photos / n END
    FROM (SELECT count(*) AS n, (SELECT COALESCE(max(id), 0) FROM photos) AS photos
          FROM ratings WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND rating = 5)
),
top_rated(walk, key) AS MATERIALIZED (
    SELECT walk, CASE WHEN walk THEN (SELECT captured_at FROM photos WHERE deleted_at = 0
                                      ORDER BY captured_at DESC LIMIT 1 OFFSET (SELECT budget FROM top_count)) END
    FROM top_count
),
-- The sort key of the photo at the bound, read from the sort's index alone; none when the walk
-- has no bound or the bound lies past the last photo.
walk_bound(key) AS MATERIALIZED (
    SELECT CASE WHEN NOT walk OR budget IS NULL OR ?1 IN ('best', 'camera') THEN NULL
                WHEN ?1 = 'oldest'
                     THEN (SELECT captured_at FROM photos WHERE deleted_at = 0
                           ORDER BY captured_at ASC LIMIT 1 OFFSET (SELECT budget FROM way))
                WHEN ?1 = 'imported-newest'
                     THEN (SELECT COALESCE(NULLIF(recorded_at, 0), captured_at) FROM photos WHERE deleted_at = 0
                           ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at) DESC
                           LIMIT 1 OFFSET (SELECT budget FROM way))
                WHEN ?1 = 'imported-oldest'
                     THEN (SELECT COALESCE(NULLIF(recorded_at, 0), captured_at) FROM photos WHERE deleted_at = 0
                           ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at) ASC
                           LIMIT 1 OFFSET (SELECT budget FROM way))
                ELSE (SELECT captured_at FROM photos WHERE deleted_at = 0
                      ORDER BY captured_at DESC LIMIT 1 OFFSET (SELECT budget FROM way)) END
    FROM way
),
driven AS MATERIALIZED (
    SELECT * FROM (
    SELECT m.* FROM matched AS m
    WHERE ?8 = 'marked'
      AND m.uuid IN (SELECT g.photo_uuid FROM ratings AS g
                     WHERE ?8 = 'marked' AND g.culled_at != 0)
    UNION ALL
    SELECT m.* FROM matched AS m
    WHERE ?8 = 'tag'
      AND m.uuid IN (SELECT t.target_uuid FROM tags AS t
                     WHERE ?8 = 'tag' AND t.tag_key = casefold(?2 ->> 0) AND t.target = 0
                       AND t.created_at > t.deleted_at AND lower(t.tag) = lower(?2 ->> 0))
    UNION ALL
    SELECT m.* FROM matched AS m
    WHERE ?8 = 'stars'
      AND m.uuid IN (SELECT g.photo_uuid FROM ratings AS g
                     WHERE ?8 = 'stars' AND g.rating >= CAST(?7 AS INTEGER))
    UNION ALL
    -- The index with the photos changed since it was last brought up to date (pending) finds a
    -- superset of a term's photos; matched repeats the exact test on each.
    SELECT m.* FROM matched AS m
    WHERE ?8 = 'scan' AND (SELECT query FROM term_search) != '""'
      AND m.id IN (SELECT f.rowid FROM photo_search AS f
                   WHERE ?8 = 'scan' AND f.photo_search MATCH (SELECT query FROM term_search)
                   UNION
                   SELECT q.id FROM photo_search_pending AS q)
    UNION ALL
    -- No term for the index: every photo is tried. Shut by its LIMIT otherwise, since a condition
    -- on a subquery would still walk every photo to test it.
    SELECT * FROM (SELECT m.* FROM matched AS m WHERE ?8 = 'scan'
                   LIMIT (SELECT CASE WHEN query = '""' THEN -1 ELSE 0 END FROM term_search))
    ) LIMIT (SELECT CASE WHEN walk THEN 0 ELSE -1 END FROM way)
),
total AS (
    SELECT CASE ?8
                -- The table's own count, less the few deleted: no index of a million rows is read.
                WHEN 'plain' THEN (SELECT count(*) FROM photos) - (SELECT count(*) FROM photos WHERE deleted_at != 0)
                WHEN 'walk' THEN (SELECT count(*) FROM matched)
                WHEN 'scan' THEN (SELECT count(*) FROM driven)
                ELSE CASE WHEN (SELECT walk FROM way) THEN (SELECT n FROM seed_count) ELSE (SELECT count(*) FROM driven) END
           END AS n
),
camera_keys AS MATERIALIZED (
    SELECT c.id AS camera_id, cm.make || char(31) || cm.model AS camera_key
    FROM cameras AS c JOIN camera_models AS cm ON cm.id = c.model_id
),
picked AS (
    SELECT id, 0 AS arm, row_number() OVER () AS place FROM (
        SELECT * FROM (
            SELECT d.id, d.captured_at, d.arrived_at, d.filename,
                   CASE WHEN ?1 = 'best'
                        THEN COALESCE((SELECT g.rating FROM ratings AS g WHERE g.photo_uuid = d.uuid), 0) END AS rating,
                   CASE WHEN ?1 = 'camera'
                        THEN (SELECT k.camera_key FROM camera_keys AS k WHERE k.camera_id = d.camera_id) END AS camera_key
            FROM driven AS d)
        ORDER BY
            CASE ?1 WHEN 'oldest' THEN captured_at WHEN 'imported-oldest' THEN arrived_at END ASC,
            CASE ?1 WHEN 'imported-newest' THEN arrived_at WHEN 'best' THEN rating END DESC,
            CASE ?1 WHEN 'camera' THEN camera_key END ASC,
            CASE ?1 WHEN 'camera' THEN filename END ASC,
            captured_at DESC, id DESC
        LIMIT 500)
),
-- By camera walks each body on its own, by name: a body's first 500 hold all of its photos among
-- the first 500 of all, whichever bodies share its make and model. A filter's walk stops at the
-- name the budget reaches in that body.
camera_bounds(camera_id, camera_key, bound) AS MATERIALIZED (
    SELECT k.camera_id, k.camera_key,
           CASE WHEN (SELECT budget FROM way) IS NOT NULL
                THEN (SELECT p.camera_filename FROM photos AS p WHERE p.camera_id = k.camera_id AND p.deleted_at = 0
                      ORDER BY p.camera_filename LIMIT 1 OFFSET (SELECT budget FROM way)) END
    FROM camera_keys AS k
    WHERE ?1 = 'camera' AND (SELECT walk FROM way)
),
-- The makes and models in name order; bodies of one model form one group, their names interleaved.
camera_groups(n, camera_key) AS MATERIALIZED (
    SELECT row_number() OVER (ORDER BY camera_key), camera_key FROM (SELECT DISTINCT camera_key FROM camera_bounds)
),
-- The groups are walked in name order until those walked hold a page, since no body after them
-- can reach it: each step walks one group's bodies, each to its first 500 matches within its
-- bound, and carries their ids to the next.
camera_steps(n, found, ids) AS (
    SELECT 0, 0, '[]'
    UNION ALL
    SELECT s.n + 1, s.found + json_array_length(s.ids),
           (SELECT json_group_array(p.id) FROM camera_bounds AS b
            JOIN photos AS p ON p.id IN (SELECT m.id FROM matched AS m
                                         WHERE m.camera_id = b.camera_id AND (b.bound IS NULL OR m.filename <= b.bound)
                                         ORDER BY m.filename, m.captured_at DESC, m.id DESC LIMIT 500)
            WHERE b.camera_key = (SELECT g.camera_key FROM camera_groups AS g WHERE g.n = s.n + 1))
    FROM camera_steps AS s
    WHERE s.found + json_array_length(s.ids) < 500 AND s.n < (SELECT count(*) FROM camera_groups)
),
camera_walked(camera_id, camera_key, id, filename, captured_at) AS MATERIALIZED (
    SELECT p.camera_id, k.camera_key, p.id, p.camera_filename, p.captured_at
    FROM camera_steps AS s, json_each(s.ids) AS j
    JOIN photos AS p ON p.id = j.value
    JOIN camera_keys AS k ON k.camera_id = p.camera_id
),
-- A body whose walk ended short of a page at its bound, and whose photos may still reach the page
-- (fewer than 500 lie in bodies before it, which also leaves out the groups never walked), has
-- its filter's matches past the bound sorted.
camera_short(camera_id, bound) AS MATERIALIZED (
    SELECT b.camera_id, b.bound FROM camera_bounds AS b
    WHERE b.bound IS NOT NULL
      AND (SELECT count(*) FROM camera_walked AS w WHERE w.camera_id = b.camera_id) < 500
      AND (SELECT count(*) FROM camera_walked AS w WHERE w.camera_key < b.camera_key) < 500
),
camera_beyond AS (
    SELECT m.id, k.camera_key, m.filename, m.captured_at
    FROM matched AS m
    JOIN camera_short AS c ON c.camera_id = m.camera_id
    JOIN camera_keys AS k ON k.camera_id = m.camera_id
    WHERE m.uuid IN (SELECT uuid FROM seeds) AND m.filename > c.bound
    ORDER BY k.camera_key, m.filename, m.captured_at DESC, m.id DESC
    LIMIT (SELECT CASE WHEN EXISTS (SELECT 1 FROM camera_short) THEN 500 ELSE 0 END)
),
-- One arm per sort, each stopping at 500 on its index; only the arm of ?1 runs, and only when
-- the way walks.
walked AS (
    SELECT id, 1 AS arm, row_number() OVER () AS place FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 NOT IN ('oldest', 'imported-newest', 'imported-oldest', 'best', 'camera')
          AND m.captured_at >= COALESCE((SELECT key FROM walk_bound), -9223372036854775808)
        ORDER BY m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 2, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 = 'oldest' AND m.captured_at <= COALESCE((SELECT key FROM walk_bound), 9223372036854775807)
        ORDER BY m.captured_at ASC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 3, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 = 'imported-newest'
          AND m.arrived_at >= COALESCE((SELECT key FROM walk_bound), -9223372036854775808)
        ORDER BY m.arrived_at DESC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 4, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 = 'imported-oldest'
          AND m.arrived_at <= COALESCE((SELECT key FROM walk_bound), 9223372036854775807)
        ORDER BY m.arrived_at ASC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    -- Best first from a mark or a tag: the seeds above the cut, the cut's own (walked by time
    -- within its bound, then sorted past it), then those below it.
    SELECT id, 12, row_number() OVER () FROM (
        SELECT m.id FROM seed_rated AS s CROSS JOIN matched AS m ON m.uuid = s.uuid
        WHERE s.rating > COALESCE((SELECT rating FROM seed_cut), -9223372036854775808)
        ORDER BY s.rating DESC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 13, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE m.captured_at >= COALESCE((SELECT key FROM seed_cut), -9223372036854775808)
          AND +m.uuid IN (SELECT uuid FROM seed_rated WHERE rating = (SELECT rating FROM seed_cut))
        ORDER BY m.captured_at DESC, m.id DESC
        LIMIT COALESCE((SELECT CASE WHEN walk THEN (SELECT n FROM walk_limit) ELSE 0 END FROM seed_cut), 0))
    UNION ALL
    SELECT id, 14, row_number() OVER () FROM (
        SELECT m.id FROM seed_rated AS s CROSS JOIN matched AS m ON m.uuid = s.uuid
        WHERE s.rating = (SELECT rating FROM seed_cut)
          AND ((SELECT NOT walk FROM seed_cut) OR m.captured_at < (SELECT key FROM seed_cut))
        ORDER BY m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 15, row_number() OVER () FROM (
        SELECT m.id FROM seed_rated AS s CROSS JOIN matched AS m ON m.uuid = s.uuid
        WHERE s.rating < (SELECT rating FROM seed_cut)
        ORDER BY s.rating DESC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    -- Above 5 stars: none that the core writes, but a synced library may hold them.
    SELECT id, 11, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m JOIN ratings AS g ON g.photo_uuid = m.uuid
        WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND g.rating > 5 AND g.rating >= CAST(?7 AS INTEGER)
        ORDER BY g.rating DESC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 5, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND CAST(?7 AS INTEGER) <= 5
          AND m.captured_at >= COALESCE((SELECT key FROM top_rated), -9223372036854775808)
          AND EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = m.uuid AND g.rating = 5)
        ORDER BY m.captured_at DESC, m.id DESC
        LIMIT (SELECT CASE WHEN walk THEN (SELECT n FROM walk_limit) ELSE 0 END FROM top_rated))
    UNION ALL
    SELECT id, 9, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m JOIN ratings AS g ON g.photo_uuid = m.uuid
        WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND g.rating = 5 AND CAST(?7 AS INTEGER) <= 5
          AND ((SELECT NOT walk FROM top_rated) OR m.captured_at < (SELECT key FROM top_rated))
        ORDER BY m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 10, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m JOIN ratings AS g ON g.photo_uuid = m.uuid
        WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND g.rating >= max(1, CAST(?7 AS INTEGER)) AND g.rating < 5
        ORDER BY g.rating DESC, m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 6, row_number() OVER () FROM (
        SELECT m.id FROM matched AS m
        WHERE ?1 = 'best' AND ?8 NOT IN ('marked', 'tag') AND CAST(?7 AS INTEGER) <= 0
          AND NOT EXISTS (SELECT 1 FROM ratings AS g WHERE g.photo_uuid = m.uuid AND g.rating > 0)
        ORDER BY m.captured_at DESC, m.id DESC LIMIT (SELECT n FROM walk_limit))
    UNION ALL
    SELECT id, 7, row_number() OVER () FROM (
        SELECT id, camera_key, filename, captured_at FROM camera_walked
        UNION ALL
        SELECT id, camera_key, filename, captured_at FROM camera_beyond
        ORDER BY camera_key, filename, captured_at DESC, id DESC LIMIT (SELECT n FROM walk_limit))
),
-- Past a walk's bound: the seeds' matches beyond it, sorted; read only when the walk ended short
-- of a page, since the compound below stops at 500 rows.
beyond AS (
    SELECT id, 8 AS arm, row_number() OVER () AS place FROM (
        SELECT m.id FROM matched AS m
        WHERE m.uuid IN (SELECT uuid FROM seeds)
          AND CASE ?1 WHEN 'oldest' THEN m.captured_at > (SELECT key FROM walk_bound)
                      WHEN 'imported-newest' THEN m.arrived_at < (SELECT key FROM walk_bound)
                      WHEN 'imported-oldest' THEN m.arrived_at > (SELECT key FROM walk_bound)
                      ELSE m.captured_at < (SELECT key FROM walk_bound) END
        ORDER BY
            CASE ?1 WHEN 'oldest' THEN m.captured_at WHEN 'imported-oldest' THEN m.arrived_at END ASC,
            CASE ?1 WHEN 'imported-newest' THEN m.arrived_at END DESC,
            m.captured_at DESC, m.id DESC
        LIMIT (SELECT CASE WHEN key IS NULL THEN 0 ELSE 500 END FROM walk_bound))
),
-- The arms come out in order, and only one of picked, walked runs; beyond follows a walk.
page AS (
    SELECT id, row_number() OVER () AS place FROM (
        SELECT id FROM picked UNION ALL SELECT id FROM walked UNION ALL SELECT id FROM beyond LIMIT 500)
)
SELECT p.uuid, p.camera_filename, p.captured_at, p.width, p.height, '', '', '',
       COALESCE(cm.model, ''),
       f.thumbnail,
       COALESCE(g.rating, 0), '', '',
       CASE WHEN COALESCE(g.culled_at, 0) != 0 THEN '1' ELSE '0' END,
       f.original,
       COALESCE((SELECT group_concat(tag, char(31)) FROM
                   (SELECT t.tag AS tag FROM tags AS t
                    WHERE t.target = 0 AND t.target_uuid = p.uuid AND t.created_at > t.deleted_at
                    ORDER BY t.tag_key)), ''),
       COALESCE(c.serial, ''), COALESCE(s.number, 0), COALESCE(s.name, ''),
       p.recorded_at, total.n
FROM page
JOIN photos AS p ON p.id = page.id
CROSS JOIN photo_paths AS f ON f.photo_uuid = p.uuid
CROSS JOIN total
LEFT JOIN cameras AS c ON c.id = p.camera_id
LEFT JOIN camera_models AS cm ON cm.id = c.model_id
LEFT JOIN ratings AS g ON g.photo_uuid = p.uuid
LEFT JOIN photo_sessions AS ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY page.place

-- name: library_marked
-- () one row per photo marked for culling, newest mark first, LibraryMarkedRow: 0 id. A live
-- photo is one whose uuid is recorded and not among the few deleted; its id comes from the uuid
-- index, so no photo row is read.
WITH marks(uuid, culled_at, id) AS MATERIALIZED (
    SELECT g.photo_uuid, g.culled_at, (SELECT p.id FROM photos AS p WHERE p.uuid = g.photo_uuid)
    FROM ratings AS g
    WHERE g.culled_at != 0
)
SELECT uuid
FROM marks
WHERE id IS NOT NULL AND uuid NOT IN (SELECT uuid FROM photos WHERE deleted_at != 0)
ORDER BY culled_at DESC, id DESC

-- name: photo_detail
-- (photo id) at most one row, none when the photo is not (or no longer) in the library,
-- PhotoDetailRow: 0 id, 1 cameraFilename, 2 capturedAt, 3 importedAt, 4 width, 5 height,
-- 6 sequence, 7 make, 8 camera, 9 cameraDetail, 10 displayPath, 11 thumbnailPath, 12 rating,
-- 13 marked ('1'/'0'), 14 originalPath, 15 tags (0x1F), 16 sessionNumber ('0' for none),
-- 17 sessionName, 18 originalState ("gone", "downloading", "failed", "waiting" or empty),
-- 19 originalBytesDone, 20 originalBytes, 21 damaged ('1' when its picture did not decode whole).
SELECT p.uuid, p.camera_filename, p.captured_at, p.recorded_at, p.width, p.height, p.seqnum,
       COALESCE(cm.make, ''), COALESCE(cm.model, ''), COALESCE(c.serial, ''),
       f.display,
       f.thumbnail,
       COALESCE(g.rating, 0),
       CASE WHEN COALESCE(g.culled_at, 0) != 0 THEN '1' ELSE '0' END,
       f.original,
       COALESCE((SELECT group_concat(tag, char(31)) FROM
                   (SELECT t.tag AS tag FROM tags AS t
                    WHERE t.target = 0 AND t.target_uuid = p.uuid AND t.created_at > t.deleted_at
                    ORDER BY t.tag_key)), ''),
       COALESCE(s.number, 0), COALESCE(s.name, ''),
       CASE WHEN p.files_deleted_at != 0 THEN 'gone'
            WHEN tr.photo_uuid IS NOT NULL THEN 'downloading'
            WHEN w.outcome = 'failed' THEN 'failed'
            WHEN w.outcome = 'waiting' THEN 'waiting'
            ELSE '' END,
       COALESCE(tr.bytes_done, w.bytes_done, 0),
       COALESCE(tr.bytes_total, NULLIF(w.bytes_total, 0),
                (SELECT MAX(r.byte_size) FROM photo_originals AS r WHERE r.photo_uuid = p.uuid), 0),
       CASE WHEN EXISTS (SELECT 1 FROM damaged_pictures AS d WHERE d.photo_uuid = p.uuid) THEN '1' ELSE '0' END
FROM photos AS p
CROSS JOIN photo_paths AS f ON f.photo_uuid = p.uuid
LEFT JOIN cameras AS c ON c.id = p.camera_id
LEFT JOIN camera_models AS cm ON cm.id = c.model_id
LEFT JOIN ratings AS g ON g.photo_uuid = p.uuid
LEFT JOIN photo_sessions AS ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
LEFT JOIN transfers AS tr ON tr.photo_uuid = p.uuid AND tr.kind = 'original' AND tr.direction = 'down'
                         AND tr.outcome = 'active'
LEFT JOIN pull_wanted AS w ON w.photo_uuid = p.uuid
WHERE p.uuid = ?1 AND p.deleted_at = 0

-- name: photo_tags_addable
-- (photo id) the library's photo tags the photo does not carry, most used first,
-- PhotoTagAddableRow: 0 tag.
SELECT MIN(t.tag)
FROM tags AS t
WHERE t.target = 0 AND t.created_at > t.deleted_at
  AND NOT EXISTS (SELECT 1 FROM tags AS o
                  WHERE o.target = 0 AND o.target_uuid = ?1 AND o.tag_key = t.tag_key AND o.created_at > o.deleted_at)
GROUP BY t.tag_key
ORDER BY count(*) DESC, t.tag_key
LIMIT 200

-- name: photo_holder_check
-- (photo id) the latest holder check, at most one row, PhotoHolderCheckRow: 0 marker (changes
-- with each new check), 1 answered ('0' until answered), 2 failed ('0' unless it failed).
SELECT h.id || ':' || h.asked_at,
       CASE WHEN h.answered_at != 0 THEN '1' ELSE '0' END,
       CASE WHEN h.failed != 0 THEN '1' ELSE '0' END
FROM holder_checks AS h
WHERE h.photo_uuid = ?1

-- name: photo_holders
-- (photo id) one row per file a device holds, from the latest answered check, PhotoHolderRow:
-- 0 kind, 1 deviceId, 2 name, 3 live ('1'/'0'), 4 isYou ('1' for this computer).
SELECT h.kind, h.device_id, h.name,
       CASE WHEN h.live != 0 THEN '1' ELSE '0' END,
       CASE WHEN h.is_you != 0 THEN '1' ELSE '0' END
FROM photo_holders AS h
WHERE h.photo_uuid = ?1
ORDER BY h.kind, h.position, h.id

-- name: session_current
-- () at most one row, the current capture session (none when none is current or it was deleted),
-- SessionRow: 0 id, 1 number, 2 name, 3 startedAt, 4 photos (live photos filed under it), 5 tags
-- (0x1F, in key order).
SELECT s.uuid, s.number, s.name, s.started_at,
       (SELECT count(*) FROM photo_sessions AS ps
        JOIN photos AS p ON p.uuid = ps.photo_uuid AND p.deleted_at = 0
        WHERE ps.session_uuid = s.uuid),
       COALESCE((SELECT group_concat(tag, char(31)) FROM
                   (SELECT t.tag AS tag FROM tags AS t
                    WHERE t.target = 2 AND t.target_uuid = s.uuid AND t.created_at > t.deleted_at
                    ORDER BY t.tag_key)), '')
FROM device_settings AS d
JOIN capture_sessions AS s ON s.uuid = d.session_uuid AND s.deleted_at = 0
WHERE d.session_uuid != ''
LIMIT 1

-- name: library_sessions
-- () one row per live capture session, newest start first, SessionRow: 0 id, 1 number, 2 name,
-- 3 startedAt, 4 photos, 5 tags (0x1F, in key order).
SELECT s.uuid, s.number, s.name, s.started_at,
       (SELECT count(*) FROM photo_sessions AS ps
        JOIN photos AS p ON p.uuid = ps.photo_uuid AND p.deleted_at = 0
        WHERE ps.session_uuid = s.uuid),
       COALESCE((SELECT group_concat(tag, char(31)) FROM
                   (SELECT t.tag AS tag FROM tags AS t
                    WHERE t.target = 2 AND t.target_uuid = s.uuid AND t.created_at > t.deleted_at
                    ORDER BY t.tag_key)), '')
FROM capture_sessions AS s
WHERE s.deleted_at = 0
ORDER BY s.started_at DESC, s.number DESC

-- name: session_tags_addable
-- (session id, empty when none) the library's tags (on photos or sessions) the session does not
-- carry, most used first, SessionTagAddableRow: 0 tag.
SELECT MIN(t.tag)
FROM tags AS t
WHERE t.created_at > t.deleted_at
  AND NOT EXISTS (SELECT 1 FROM tags AS o
                  WHERE o.target = 2 AND o.target_uuid = ?1 AND o.tag_key = t.tag_key AND o.created_at > o.deleted_at)
GROUP BY t.tag_key
ORDER BY count(*) DESC, t.tag_key
LIMIT 200

-- name: camera_list
-- () one row per camera the library knows, most recently used first, CameraListRow: 0 id, 1 make,
-- 2 model, 3 serial, 4 shutterCount (0 unknown), 5 photos (live photos with an original on this
-- computer), 6 firstCapture, 7 lastCapture (0 when it has no live photo).
SELECT c.uuid, m.make, m.model, c.serial, MAX(c.shutter_count, 0),
       (SELECT count(*) FROM photos AS p
        WHERE p.camera_id = c.id AND p.deleted_at = 0
          AND EXISTS (SELECT 1 FROM photo_originals AS r WHERE r.photo_uuid = p.uuid AND r.path != '')),
       COALESCE((SELECT MIN(p.captured_at) FROM photos AS p WHERE p.camera_id = c.id AND p.deleted_at = 0), 0),
       COALESCE((SELECT MAX(p.captured_at) FROM photos AS p WHERE p.camera_id = c.id AND p.deleted_at = 0), 0)
FROM cameras AS c
JOIN camera_models AS m ON m.id = c.model_id
ORDER BY 8 DESC, c.id

-- name: camera_properties
-- (camera id) one row per setting the camera reported, in the order it first reported them,
-- CameraPropertyRow: 0 property, 1 state (the CameraPropertyState blob).
SELECT s.property, s.data
FROM camera_property_states AS s
WHERE s.camera_uuid = ?1
ORDER BY s.id

-- name: import_sources
-- () one row per import source the core knows, ImportSourceRow: 0 source (the key of the import
-- requests), 1 kind ("camera", "card" or "folder"), 2 cameraId, 3 path, 4 state (empty for never
-- read), 5 readStamp (changes at every new reading), 6 files listed, 7 kept ('1' for a folder the
-- photographer added), 8 newObjects (objects in state "new", a pair counted once), 9 folders the files
-- lie in, 10 changeMark (grows whenever one of its objects changes).
-- The counts are the ones the core keeps with its objects: the page reads this on every repaint.
SELECT s.source, s.kind, s.camera_uuid, s.path, s.state, s.scanned_at, s.objects,
       CASE WHEN s.kept != 0 THEN '1' ELSE '0' END, s.new_objects, s.folders, s.listing
FROM import_sources AS s
ORDER BY s.source

-- name: camera_stage
-- (camera id, current session id or empty, window start in microseconds) the camera's live photos
-- in the current session, or arrived since the window started when no session is current, newest
-- first, at most one, CameraStageRow: 0-15 as live_frames, 16 counted (how many photos the
-- choice holds).
WITH chosen AS (
    SELECT p.id AS id, p.uuid AS uuid, p.captured_at AS captured_at
    FROM photos AS p
    JOIN cameras AS c ON c.id = p.camera_id AND c.uuid = ?1
    WHERE p.deleted_at = 0
      AND CASE WHEN ?2 != ''
               THEN EXISTS (SELECT 1 FROM photo_sessions AS ps WHERE ps.photo_uuid = p.uuid AND ps.session_uuid = ?2)
               ELSE COALESCE(NULLIF(p.recorded_at, 0), p.captured_at) >= CAST(?3 AS INTEGER) END
),
total AS (SELECT count(*) AS n FROM chosen),
newest AS (SELECT id FROM chosen ORDER BY captured_at DESC, id DESC LIMIT 1)
SELECT p.uuid, p.camera_filename, p.captured_at, p.width, p.height,
       f.display,
       f.thumbnail,
       COALESCE(g.rating, 0),
       f.original,
       CASE WHEN COALESCE(g.culled_at, 0) != 0 THEN '1' ELSE '0' END,
       COALESCE(m.model, ''), COALESCE(m.make, ''), COALESCE(c.serial, ''),
       COALESCE(s.number, 0), COALESCE(s.name, ''),
       CASE WHEN EXISTS (SELECT 1 FROM damaged_pictures AS d WHERE d.photo_uuid = p.uuid) THEN '1' ELSE '0' END,
       total.n
FROM newest
JOIN photos AS p ON p.id = newest.id
CROSS JOIN photo_paths AS f ON f.photo_uuid = p.uuid
CROSS JOIN total
LEFT JOIN cameras AS c ON c.id = p.camera_id
LEFT JOIN camera_models AS m ON m.id = c.model_id
LEFT JOIN ratings AS g ON g.photo_uuid = p.uuid
LEFT JOIN photo_sessions AS ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions AS s ON s.uuid = ps.session_uuid AND s.deleted_at = 0

-- name: import_objects
-- (source key) one row per object of the source (a file, or a raw file with the JPEG or HEIF that
-- goes with it), newest capture first, ImportObjectRow: 0 key, 1 cameraUuid, 2 folder, 3 filename,
-- 4 format, 5 bytes, 6 capturedAt, 7 width, 8 height, 9 state, 10 photoId, 11 pairName (the
-- companion's file name, empty for a single file), 12 pairBytes (0 for a single file).
-- The companions (the JPEGs and HEIFs that go with raws; the last key when a raw has several) are
-- gathered once rather than looked for under every object, and the (source, pair_key, captured_at DESC, key)
-- index gives the order.
WITH companion AS (
    SELECT p.pair_key AS raw, max(p.key) AS key, p.filename AS filename, p.byte_size AS byte_size
    FROM import_objects AS p
    WHERE p.source = ?1 AND p.pair_key > ''
    GROUP BY p.pair_key
)
SELECT o.key, o.camera_uuid, o.folder, o.filename, o.format, o.byte_size, o.captured_at, o.width,
       o.height, o.state, o.photo_uuid, COALESCE(c.filename, ''), COALESCE(c.byte_size, 0)
FROM import_objects AS o
LEFT JOIN companion AS c ON c.raw = o.key
WHERE o.source = ?1 AND o.pair_key = ''
ORDER BY o.captured_at DESC, o.key

-- name: import_objects_since
-- (source key, change mark) the import_objects rows, same columns and order, of the objects that
-- changed (or whose companion changed) after the mark; the changed objects are found through the
-- (source, changed) index, then each object and its companion by key, so a few changes cost a few
-- rows whatever the source holds, with or without statistics. The CROSS JOIN and the + keep SQLite
-- from walking every object of the source instead (pair_key is empty for nearly all of them, and
-- the key order tempts it onto the primary key).
WITH touched AS (
    SELECT DISTINCT CASE WHEN t.pair_key = '' THEN t.key ELSE t.pair_key END AS key
    FROM import_objects AS t
    WHERE t.source = ?1 AND t.changed > CAST(?2 AS INTEGER)
)
SELECT o.key, o.camera_uuid, o.folder, o.filename, o.format, o.byte_size, o.captured_at, o.width,
       o.height, o.state, o.photo_uuid, COALESCE(c.filename, ''), COALESCE(c.byte_size, 0)
FROM touched AS t
CROSS JOIN import_objects AS o ON o.source = ?1 AND o.key = t.key
LEFT JOIN import_objects AS c
    ON c.source = o.source
    AND c.key = (SELECT p.key FROM import_objects AS p WHERE p.source = o.source AND p.pair_key = o.key
                 ORDER BY +p.key DESC LIMIT 1)
WHERE o.pair_key = ''
ORDER BY o.captured_at DESC, o.key

-- name: import_thumbnail
-- (source key, object key) at most one row, ImportThumbnailRow: 0 bytes (the encoded thumbnail,
-- whole; empty while none is stored), 1 libraryThumbnail (the path of the library's own thumbnail
-- of the photo it was imported as; empty while it has none).
SELECT COALESCE(o.thumbnail, ''),
       COALESCE((SELECT f.thumbnail FROM photo_paths AS f WHERE f.photo_uuid = o.photo_uuid), '')
FROM import_objects AS o
WHERE o.source = ?1 AND o.key = ?2
