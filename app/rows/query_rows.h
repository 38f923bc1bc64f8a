// The rows of the window's named queries (app/queries.sql) as structs: one per query, each filled
// in one place from its columns, so that no page or builder counts columns. Free of Qt (the
// query-shape test links it alone); pure, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/library_queries.h"

namespace quorin {

// Every struct fills itself from a row of its query with `from`: a short row reads its missing
// columns as empty texts and zero numbers; numbers are read with the C library's rules (leading
// digits, anything else 0). `QUERY` is the query's name, `COLUMNS` how many columns it gives.

// library: the library's own record.
struct LibraryRow {
    static constexpr std::string_view QUERY = "library";
    static constexpr size_t COLUMNS = 6;
    int64_t id = 0;
    std::string nodeUuid, server, syncState, accountId;
    bool serverReached = true;
    static LibraryRow from(const zq::QueryRow& row);
    bool operator==(const LibraryRow&) const = default;
};

// device_settings: this computer's sync settings.
struct DeviceSettingsRow {
    static constexpr std::string_view QUERY = "device_settings";
    static constexpr size_t COLUMNS = 3;
    std::string syncLevel; // empty until one is chosen
    int64_t transferHistoryDays = 0;
    std::string sessionUuid;
    static DeviceSettingsRow from(const zq::QueryRow& row);
    bool operator==(const DeviceSettingsRow&) const = default;
};

// transfer_history_days: days a finished transfer stays listed, 0 for ever.
struct TransferHistoryDaysRow {
    static constexpr std::string_view QUERY = "transfer_history_days";
    static constexpr size_t COLUMNS = 1;
    int64_t days = 0;
    static TransferHistoryDaysRow from(const zq::QueryRow& row);
    bool operator==(const TransferHistoryDaysRow&) const = default;
};

// library_count: the number of photos in the library.
struct LibraryCountRow {
    static constexpr std::string_view QUERY = "library_count";
    static constexpr size_t COLUMNS = 1;
    int64_t photos = 0;
    static LibraryCountRow from(const zq::QueryRow& row);
    bool operator==(const LibraryCountRow&) const = default;
};

// library_holdings: one rendition kind held on this computer.
struct LibraryHoldingRow {
    static constexpr std::string_view QUERY = "library_holdings";
    static constexpr size_t COLUMNS = 3;
    std::string kind;
    int64_t files = 0, bytes = 0;
    static LibraryHoldingRow from(const zq::QueryRow& row);
    bool operator==(const LibraryHoldingRow&) const = default;
};

// photo_files: one recorded file of a photo.
struct PhotoFileRow {
    static constexpr std::string_view QUERY = "photo_files";
    static constexpr size_t COLUMNS = 8;
    std::string kind;
    int64_t renditionId = 0, byteSize = 0, width = 0, height = 0;
    std::string path;           // on this computer
    std::string cameraFilename; // for the extension
    bool leftInPlace = false;   // in the photographer's own folder: never deleted by Quorin
    static PhotoFileRow from(const zq::QueryRow& row);
    bool operator==(const PhotoFileRow&) const = default;
};

// photo_histogram: the pixel total as stored (text) and the 4096-byte bins blob.
struct PhotoHistogramRow {
    static constexpr std::string_view QUERY = "photo_histogram";
    static constexpr size_t COLUMNS = 2;
    std::string total;
    std::string bins;
    static PhotoHistogramRow from(const zq::QueryRow& row);
    bool operator==(const PhotoHistogramRow&) const = default;
};

// transfer_states: photos per (state, direction); an empty state is finished.
struct TransferStateRow {
    static constexpr std::string_view QUERY = "transfer_states";
    static constexpr size_t COLUMNS = 3;
    std::string state, direction;
    int64_t photos = 0;
    static TransferStateRow from(const zq::QueryRow& row);
    bool operator==(const TransferStateRow&) const = default;
};

// camera: one camera by its row id.
struct CameraRow {
    static constexpr std::string_view QUERY = "camera";
    static constexpr size_t COLUMNS = 4;
    std::string id, make;
    std::string model; // the camera's name as shown
    std::string serial;
    static CameraRow from(const zq::QueryRow& row);
    bool operator==(const CameraRow&) const = default;
};

// live_frames: one frame of the Live page, newest first.
struct LiveFrameRow {
    static constexpr std::string_view QUERY = "live_frames";
    static constexpr size_t COLUMNS = 16;
    std::string id;
    std::string cameraFilename;
    int64_t capturedAt = 0;
    std::string width, height; // as stored: the caption leaves out a size that reads "0"
    std::string displayPath, thumbnailPath;
    int64_t rating = 0;
    std::string originalPath;
    bool culled = false;
    std::string camera, make;
    std::string cameraDetail;  // the serial
    int64_t sessionNumber = 0; // 0 for none
    std::string sessionName;
    bool damaged = false; // its picture did not decode whole
    static LiveFrameRow from(const zq::QueryRow& row);
    bool operator==(const LiveFrameRow&) const = default;
};

// live_devices: one live device of the account, in the account's order.
struct LiveDeviceRow {
    static constexpr std::string_view QUERY = "live_devices";
    static constexpr size_t COLUMNS = 3;
    std::string name;
    bool reportsCameras = false;
    std::string cameras; // its tethered cameras joined by ", "
    static LiveDeviceRow from(const zq::QueryRow& row);
    bool operator==(const LiveDeviceRow&) const = default;
};

// account_device_list: one device of the account.
struct AccountDeviceRow {
    static constexpr std::string_view QUERY = "account_device_list";
    static constexpr size_t COLUMNS = 11;
    std::string name, platform;
    bool live = false, reportsCameras = false;
    std::string cameras, deviceId;
    int64_t pairedAt = 0, lastSeenAt = 0, originals = 0, originalBytes = 0, displays = 0;
    static AccountDeviceRow from(const zq::QueryRow& row);
    bool operator==(const AccountDeviceRow&) const = default;
};

// transfer_totals: the library's photos and its transfers, summed.
struct TransferTotalsRow {
    static constexpr std::string_view QUERY = "transfer_totals";
    static constexpr size_t COLUMNS = 10;
    int64_t photos = 0, downloadsDone = 0, uploadsDone = 0, downloadsOpen = 0, uploadsOpen = 0, bytesMoved = 0,
            bytesToMove = 0, failed = 0, toArrive = 0, lastFinished = 0;
    static TransferTotalsRow from(const zq::QueryRow& row);
    bool operator==(const TransferTotalsRow&) const = default;
};

// library_page: one photo of the Photos list, in display order; `matches` is how many photos
// match the filters in all (the same on every row).
struct LibraryPageRow {
    static constexpr std::string_view QUERY = "library_page";
    static constexpr size_t COLUMNS = 21;
    std::string id, originalName;
    int64_t capturedAt = 0;
    std::string width, height; // as stored
    std::string camera, thumbnailPath;
    int64_t rating = 0;
    bool marked = false;
    std::string storedPath;
    std::string tags; // joined by the unit separator
    std::string cameraDetail;
    int64_t sessionNumber = 0;
    std::string sessionName;
    int64_t importedAt = 0;
    int64_t matches = 0;
    static LibraryPageRow from(const zq::QueryRow& row);
    bool operator==(const LibraryPageRow&) const = default;
};

// library_marked: one photo marked for culling.
struct LibraryMarkedRow {
    static constexpr std::string_view QUERY = "library_marked";
    static constexpr size_t COLUMNS = 1;
    std::string id;
    static LibraryMarkedRow from(const zq::QueryRow& row);
    bool operator==(const LibraryMarkedRow&) const = default;
};

// photo_detail: the open photo; no row when it is not (or no longer) in the library.
struct PhotoDetailRow {
    static constexpr std::string_view QUERY = "photo_detail";
    static constexpr size_t COLUMNS = 22;
    std::string id, cameraFilename;
    int64_t capturedAt = 0, importedAt = 0;
    int64_t width = 0, height = 0;
    std::string sequence, make, camera, cameraDetail;
    std::string displayPath, thumbnailPath;
    int64_t rating = 0;
    bool marked = false;
    std::string originalPath;
    std::string tags;          // joined by the unit separator
    int64_t sessionNumber = 0; // 0 for none
    std::string sessionName;
    std::string originalState; // "gone", "downloading", "failed", "waiting" or empty
    int64_t originalBytesDone = 0, originalBytes = 0;
    bool damaged = false; // its picture did not decode whole
    static PhotoDetailRow from(const zq::QueryRow& row);
    bool operator==(const PhotoDetailRow&) const = default;
};

// photo_tags_addable: a tag the photo may be given.
struct PhotoTagAddableRow {
    static constexpr std::string_view QUERY = "photo_tags_addable";
    static constexpr size_t COLUMNS = 1;
    std::string tag;
    static PhotoTagAddableRow from(const zq::QueryRow& row);
    bool operator==(const PhotoTagAddableRow&) const = default;
};

// photo_holder_check: the latest holder check of a photo.
struct PhotoHolderCheckRow {
    static constexpr std::string_view QUERY = "photo_holder_check";
    static constexpr size_t COLUMNS = 3;
    std::string marker; // changes with each new check
    bool answered = false, failed = false;
    static PhotoHolderCheckRow from(const zq::QueryRow& row);
    bool operator==(const PhotoHolderCheckRow&) const = default;
};

// photo_holders: one file of the photo that a device holds.
struct PhotoHolderRow {
    static constexpr std::string_view QUERY = "photo_holders";
    static constexpr size_t COLUMNS = 5;
    std::string kind, deviceId, name;
    bool live = false, isYou = false;
    static PhotoHolderRow from(const zq::QueryRow& row);
    bool operator==(const PhotoHolderRow&) const = default;
};

// transfer_page: one photo with something travelling, as the Transfers list and its preview read it.
struct TransferPageRow {
    static constexpr std::string_view QUERY = "transfer_page";
    static constexpr size_t COLUMNS = 36;
    std::string id, path, originalName;
    int64_t capturedAt = 0;
    std::string state;
    int64_t bytesDone = 0, bytesTotal = 0; // of the files in progress; total 0 when unknown
    int64_t byteSize = 0;
    std::string thumbnailPath, cameraLabel, sessionName;
    // A wanted download's last try and tries: they move while nothing the list shows does.
    std::string triedAt, attempts;
    int64_t width = 0, height = 0;
    std::string cameraText;
    int64_t sessionNumber = 0;
    int64_t lastActivityAt = 0;
    std::string direction, reason;
    // Thumbnail, viewing copy, original coming down, then the same three going up; empty when
    // that file does not travel.
    std::array<std::string, 6> kinds;
    int64_t matches = 0;
    static TransferPageRow from(const zq::QueryRow& row);
    bool operator==(const TransferPageRow&) const = default;
};

// activity_status: what moves now, what moved today and whether sync can run.
struct ActivityStatusRow {
    static constexpr std::string_view QUERY = "activity_status";
    static constexpr size_t COLUMNS = 21;
    int64_t downloading = 0, queued = 0, downloadsDone = 0, downloadsDoneBytes = 0, receivedTotal = 0;
    int64_t downloadingDone = 0, downloadingTotal = 0;
    int64_t uploading = 0, uploadsDone = 0, sentTotal = 0, uploadingDone = 0, uploadingTotal = 0;
    int64_t waiting = 0, failedDown = 0, failedUp = 0; // outstanding, not moving
    int64_t movedToday = 0, movedTodayBytes = 0, lastTransferAt = 0;
    std::string syncState = "off";
    int64_t historyDays = 0;
    bool reachable = false;
    static ActivityStatusRow from(const zq::QueryRow& row);
    bool operator==(const ActivityStatusRow&) const = default;
};

// transfer_retriable: a photo whose download may be asked for again.
struct TransferRetriableRow {
    static constexpr std::string_view QUERY = "transfer_retriable";
    static constexpr size_t COLUMNS = 1;
    std::string id;
    static TransferRetriableRow from(const zq::QueryRow& row);
    bool operator==(const TransferRetriableRow&) const = default;
};

// library_sessions and session_current: one capture session (session_current gives at most one,
// the current session).
struct SessionRow {
    static constexpr std::string_view QUERY = "library_sessions";
    static constexpr std::string_view CURRENT_QUERY = "session_current";
    static constexpr size_t COLUMNS = 6;
    std::string uuid, number, name;
    int64_t startedAt = 0;
    uint64_t photos = 0; // a negative or malformed count reads as 0
    std::string tags;    // joined by the unit separator
    static SessionRow from(const zq::QueryRow& row);
    bool operator==(const SessionRow&) const = default;
};

// session_tags_addable: a tag the current session may be given.
struct SessionTagAddableRow {
    static constexpr std::string_view QUERY = "session_tags_addable";
    static constexpr size_t COLUMNS = 1;
    std::string tag;
    static SessionTagAddableRow from(const zq::QueryRow& row);
    bool operator==(const SessionTagAddableRow&) const = default;
};

// camera_list: one camera the library knows.
struct CameraListRow {
    static constexpr std::string_view QUERY = "camera_list";
    static constexpr size_t COLUMNS = 8;
    std::string id, make, model, serial;
    uint64_t shutterCount = 0;                 // 0 unknown
    uint64_t photos = 0;                       // its photos on this computer
    int64_t firstCapture = 0, lastCapture = 0; // below 1: none
    static CameraListRow from(const zq::QueryRow& row);
    bool operator==(const CameraListRow&) const = default;
};

// camera_properties: one setting the camera reported, its stored state as a blob.
struct CameraPropertyRow {
    static constexpr std::string_view QUERY = "camera_properties";
    static constexpr size_t COLUMNS = 2;
    std::string property;
    std::string state; // a CameraPropertyState blob
    static CameraPropertyRow from(const zq::QueryRow& row);
    bool operator==(const CameraPropertyRow&) const = default;
};

// import_sources: one import source the core knows.
struct ImportSourceRow {
    static constexpr std::string_view QUERY = "import_sources";
    static constexpr size_t COLUMNS = 11;
    std::string source, kind, cameraId, path;
    std::string state;     // "scanning", "done", "stopped", "failed", "unsupported"
    std::string readStamp; // changes whenever the source is read again
    uint64_t files = 0;
    bool kept = false; // a folder the user added
    uint64_t newObjects = 0, folders = 0;
    int64_t changeMark = 0;
    static ImportSourceRow from(const zq::QueryRow& row);
    bool operator==(const ImportSourceRow&) const = default;
};

// import_objects (and import_objects_since): one object of a source, a file or a raw+JPEG pair.
struct ImportObjectRow {
    static constexpr std::string_view QUERY = "import_objects";
    static constexpr size_t COLUMNS = 13;
    std::string key, cameraUuid, folder, filename;
    int64_t format = 0, bytes = 0, capturedAt = 0, width = 0, height = 0;
    std::string state, photoId;
    std::string pairName; // the companion's file name; empty for a single file
    int64_t pairBytes = 0;
    static ImportObjectRow from(const zq::QueryRow& row);
    // A source can list tens of thousands: its texts are moved, not copied.
    static ImportObjectRow from(zq::QueryRow&& row);
    bool operator==(const ImportObjectRow&) const = default;
};
struct ImportObjectSinceRow : ImportObjectRow {
    static constexpr std::string_view QUERY = "import_objects_since";
};

// import_thumbnail: the encoded thumbnail of one object, its bytes whole.
struct ImportThumbnailRow {
    static constexpr std::string_view QUERY = "import_thumbnail";
    static constexpr size_t COLUMNS = 2;
    std::string bytes;
    std::string libraryThumbnail; // the imported photo's own thumbnail file
    static ImportThumbnailRow from(const zq::QueryRow& row);
    bool operator==(const ImportThumbnailRow&) const = default;
};

// camera_stage: the Camera page's stage photo, in the live_frames layout, with the number of
// photos counted (the same on every row).
struct CameraStageRow {
    static constexpr std::string_view QUERY = "camera_stage";
    static constexpr size_t COLUMNS = 17;
    LiveFrameRow frame;
    uint64_t counted = 0;
    static CameraStageRow from(const zq::QueryRow& row);
    bool operator==(const CameraStageRow&) const = default;
};

// All rows of a result as one struct each.
template <class Row> std::vector<Row> rowsOf(const zq::QueryRows& rows)
{
    std::vector<Row> typed;
    typed.reserve(rows.size());
    for (const zq::QueryRow& row : rows)
        typed.push_back(Row::from(row));
    return typed;
}
// The same from rows no one needs afterwards: a struct that can take its texts over does.
template <class Row> std::vector<Row> rowsOf(zq::QueryRows&& rows)
{
    std::vector<Row> typed;
    typed.reserve(rows.size());
    for (zq::QueryRow& row : rows)
        typed.push_back(Row::from(std::move(row)));
    return typed;
}

// Each named query's struct: its name and its column count (the shape test prepares every query
// and compares).
struct QueryShape {
    std::string_view name;
    size_t columns;
};
std::vector<QueryShape> queryShapes();

} // namespace quorin
