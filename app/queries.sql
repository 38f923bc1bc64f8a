-- Named read-only queries of the window, installed beside the executable.
-- A line "-- name: <name>" opens a query; every following line belongs to it. Each query is one
-- SELECT over the library schema, takes its arguments as positional text parameters (?1, ?2, ...)
-- in the order the page passes them, and must not call casefold. Columns that no page reads may
-- hold anything; lists inside one column are joined by the unit separator 0x1F (char(31)).
-- Each query's rows are read into one struct of app/rows/query_rows.h, named below with its
-- fields in column order; a test fails when a query and its struct disagree on the columns.

-- name: library
-- () first row, LibraryRow: 0 id, 1 nodeUuid, 2 server, 3 syncState (the sync state word),
-- 4 accountId.
SELECT id, node_uuid, server, sync_state, account_id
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
-- () one row, LibraryCountRow: 0 photos (the number of photos in the library).
SELECT count(*)
FROM photos
WHERE deleted_at = 0

-- name: library_holdings
-- () one row per rendition kind held on this computer, LibraryHoldingRow: 0 kind, 1 files,
-- 2 bytes.
SELECT kind, files, bytes
FROM library_held
ORDER BY kind

-- name: photo_files
-- (photo id) one row per recorded file, PhotoFileRow: 0 kind, 1 renditionId, 2 byteSize, 3 width,
-- 4 height, 5 path (on this computer), 6 cameraFilename (for the extension).
SELECT kind, id, byte_size, width, height, path, camera_filename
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
SELECT state, direction, count(*)
FROM transfer_facts
GROUP BY state, direction
ORDER BY state, direction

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
-- 13 sessionNumber (0 for none), 14 sessionName. The frames are chosen first, so the per-photo
-- lookups run only for them.
WITH newest AS (SELECT COALESCE(MAX(captured_at), 0) AS at FROM photos WHERE deleted_at = 0),
kept AS (SELECT p.id FROM photos AS p, newest
         WHERE p.deleted_at = 0 AND p.captured_at >= newest.at - CAST(?1 AS INTEGER)
         ORDER BY p.captured_at DESC, p.id DESC
         LIMIT MAX(CAST(?2 AS INTEGER), 0))
SELECT p.uuid, p.camera_filename, p.captured_at, p.width, p.height,
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original-display' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), ''),
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), ''),
       COALESCE(g.rating, 0),
       COALESCE((SELECT r.path FROM renditions AS r
                 WHERE r.photo_uuid = p.uuid AND r.kind = 'original' AND r.path != ''
                 ORDER BY r.id DESC LIMIT 1), ''),
       CASE WHEN COALESCE(g.culled_at, 0) != 0 THEN '1' ELSE '0' END,
       COALESCE(m.model, ''), COALESCE(m.make, ''), COALESCE(c.serial, ''),
       COALESCE(s.number, 0), COALESCE(s.name, '')
FROM kept
JOIN photos AS p ON p.id = kept.id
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
