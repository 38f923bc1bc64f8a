-- Named read-only queries of the window, installed beside the executable.
-- A line "-- name: <name>" opens a query; every following line belongs to it. Each query is one
-- SELECT over the library schema, takes its arguments as positional text parameters (?1, ?2, ...)
-- in the order the page passes them, and must not call casefold. Columns that no page reads may
-- hold anything; lists inside one column are joined by the unit separator 0x1F (char(31)).

-- name: library
-- () first row, column 3: the sync state word.
SELECT id, node_uuid, server, sync_state, account_id
FROM library
WHERE id = 1

-- name: device_settings
-- () first row, column 0: this computer's sync level key (empty until one is chosen).
SELECT sync_level, transfer_history_days, session_uuid
FROM device_settings
WHERE id = 1

-- name: transfer_history_days
-- () first row, column 0: days a finished transfer stays listed, 0 for ever; no row without settings.
SELECT transfer_history_days
FROM device_settings
WHERE id = 1

-- name: library_count
-- () row 0, column 0: the number of photos in the library.
SELECT count(*)
FROM photos
WHERE deleted_at = 0

-- name: library_holdings
-- () one row per rendition kind held on this computer: 0 kind, 1 count, 2 bytes.
SELECT kind, files, bytes
FROM library_held
ORDER BY kind

-- name: photo_files
-- (photo id) one row per recorded file: 0 kind, 1 rendition id, 2 size, 3 width, 4 height,
-- 5 path on this computer, 6 the camera's file name (for the extension).
SELECT kind, id, byte_size, width, height, path, camera_filename
FROM renditions
WHERE photo_uuid = ?1
ORDER BY id

-- name: photo_histogram
-- (photo id) at most one row: 0 the pixel total, 1 the 4096-byte bins blob.
SELECT total, bins
FROM photo_histograms
WHERE photo_uuid = ?1

-- name: transfer_states
-- () one row per (state, direction) present: 0 state word (empty: finished), 1 direction, 2 photos.
SELECT state, direction, count(*)
FROM transfer_facts
GROUP BY state, direction
ORDER BY state, direction
