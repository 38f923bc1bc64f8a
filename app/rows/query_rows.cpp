// The one place where the named queries' column numbers live (pure; any thread).
#include "rows/query_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace quorin {
namespace {

std::string text(const zq::QueryRow& row, size_t index)
{
    // A missing column reads as empty, so a short row never indexes past its end.
    return index < row.size() ? row[index] : std::string();
}

int64_t integer(const zq::QueryRow& row, size_t index)
{
    // strtoll keeps leading digits and ignores the rest, so "12x" gives 12 and text with no digits
    // gives 0; a missing column also gives 0.
    return index < row.size() ? std::strtoll(row[index].c_str(), nullptr, 10) : 0;
}

// A flag column of '0' and '1': anything but "0" reads as set, as the pages always read it.
bool flag(const zq::QueryRow& row, size_t index)
{
    // A missing column reads as empty and therefore as set.
    return text(row, index) != "0";
}

// A flag that only a written value other than "0" sets: a missing column is not a yes.
bool written(const zq::QueryRow& row, size_t index)
{
    // "" and "0" read as unset, any other text as set; unlike flag, a short row reads as no.
    const std::string value = text(row, index);
    return !value.empty() && value != "0";
}

// An unsigned decimal: a negative, malformed or empty text reads as 0.
uint64_t unsigned_(const zq::QueryRow& row, size_t index)
{
    if (index >= row.size())
        return 0;
    const std::string& value = row[index];
    uint64_t parsed = 0;
    // from_chars accepts no sign, so "-5" fails and reads as 0; leading digits still parse, so
    // "12x" gives 12, and a value too large for 64 bits fails and reads as 0.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    return error == std::errc() ? parsed : 0;
}

} // namespace

LibraryRow LibraryRow::from(const zq::QueryRow& r)
{
    // The last field is set by any non-zero integer in column 5.
    return {integer(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4), integer(r, 5) != 0};
}

DeviceSettingsRow DeviceSettingsRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), integer(r, 1), text(r, 2)};
}

TransferHistoryDaysRow TransferHistoryDaysRow::from(const zq::QueryRow& r)
{
    return {integer(r, 0)};
}

LibraryCountRow LibraryCountRow::from(const zq::QueryRow& r)
{
    return {integer(r, 0)};
}

LibraryHoldingRow LibraryHoldingRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), integer(r, 1), integer(r, 2)};
}

PhotoFileRow PhotoFileRow::from(const zq::QueryRow& r)
{
    // Column 7 uses written, so a row missing it does not set the last field.
    return {text(r, 0),    integer(r, 1), integer(r, 2), integer(r, 3),
            integer(r, 4), text(r, 5),    text(r, 6),    written(r, 7)};
}

PhotoHistogramRow PhotoHistogramRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1)};
}

TransferStateRow TransferStateRow::from(const zq::QueryRow& r)
{
    // Parsed unsigned and then cast: a value past the signed range comes out negative, which
    // aggregateTransferStates counts as 0.
    return {text(r, 0), text(r, 1), static_cast<int64_t>(unsigned_(r, 2))};
}

CameraRow CameraRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1), text(r, 2), text(r, 3)};
}

LiveFrameRow LiveFrameRow::from(const zq::QueryRow& r)
{
    LiveFrameRow f;
    f.id = text(r, 0);
    f.cameraFilename = text(r, 1);
    f.capturedAt = integer(r, 2);
    f.width = text(r, 3);
    f.height = text(r, 4);
    f.displayPath = text(r, 5);
    f.thumbnailPath = text(r, 6);
    f.rating = integer(r, 7);
    f.originalPath = text(r, 8);
    // culled uses flag, so a row without column 9 reads as culled; damaged uses written and reads
    // as not damaged.
    f.culled = flag(r, 9);
    f.camera = text(r, 10);
    f.make = text(r, 11);
    f.cameraDetail = text(r, 12);
    f.sessionNumber = integer(r, 13);
    f.sessionName = text(r, 14);
    f.damaged = written(r, 15);
    return f;
}

LiveDeviceRow LiveDeviceRow::from(const zq::QueryRow& r)
{
    // Only the exact text "1" sets the flag, stricter than flag.
    return {text(r, 0), text(r, 1) == "1", text(r, 2)};
}

LibraryPageRow LibraryPageRow::from(const zq::QueryRow& r)
{
    LibraryPageRow p;
    p.id = text(r, 0);
    p.originalName = text(r, 1);
    p.capturedAt = integer(r, 2);
    p.width = text(r, 3);
    p.height = text(r, 4);
    // Columns 5 to 7, 11 and 12 are not read.
    p.camera = text(r, 8);
    p.thumbnailPath = text(r, 9);
    p.rating = integer(r, 10);
    p.marked = flag(r, 13);
    p.storedPath = text(r, 14);
    p.tags = text(r, 15);
    p.cameraDetail = text(r, 16);
    p.sessionNumber = integer(r, 17);
    p.sessionName = text(r, 18);
    p.importedAt = integer(r, 19);
    p.matches = integer(r, 20);
    return p;
}

LibraryMarkedRow LibraryMarkedRow::from(const zq::QueryRow& r)
{
    return {text(r, 0)};
}

PhotoDetailRow PhotoDetailRow::from(const zq::QueryRow& r)
{
    PhotoDetailRow d;
    d.id = text(r, 0);
    d.cameraFilename = text(r, 1);
    d.capturedAt = integer(r, 2);
    d.importedAt = integer(r, 3);
    d.width = integer(r, 4);
    d.height = integer(r, 5);
    d.sequence = text(r, 6);
    d.make = text(r, 7);
    d.camera = text(r, 8);
    d.cameraDetail = text(r, 9);
    d.displayPath = text(r, 10);
    d.thumbnailPath = text(r, 11);
    d.rating = integer(r, 12);
    // Only the exact text "1" counts as marked.
    d.marked = text(r, 13) == "1";
    d.originalPath = text(r, 14);
    d.tags = text(r, 15);
    d.sessionNumber = integer(r, 16);
    d.sessionName = text(r, 17);
    d.originalState = text(r, 18);
    d.originalBytesDone = integer(r, 19);
    d.originalBytes = integer(r, 20);
    d.damaged = written(r, 21);
    return d;
}

PhotoTagAddableRow PhotoTagAddableRow::from(const zq::QueryRow& r)
{
    return {text(r, 0)};
}

PhotoHolderCheckRow PhotoHolderCheckRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), written(r, 1), written(r, 2)};
}

PhotoHolderRow PhotoHolderRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1), text(r, 2), written(r, 3), written(r, 4)};
}

TransferPageRow TransferPageRow::from(const zq::QueryRow& r)
{
    TransferPageRow t;
    t.id = text(r, 0);
    t.path = text(r, 1);
    t.originalName = text(r, 2);
    t.capturedAt = integer(r, 3);
    t.state = text(r, 4);
    t.bytesDone = integer(r, 5);
    t.bytesTotal = integer(r, 6);
    t.byteSize = integer(r, 7);
    t.thumbnailPath = text(r, 8);
    // Columns 9, 11 to 16, 22 and 23 are not read.
    t.cameraLabel = text(r, 10);
    t.sessionName = text(r, 17);
    t.triedAt = text(r, 18);
    t.attempts = text(r, 19);
    t.width = integer(r, 20);
    t.height = integer(r, 21);
    t.cameraText = text(r, 24);
    t.sessionNumber = integer(r, 25);
    t.lastActivityAt = integer(r, 26);
    t.direction = text(r, 27);
    t.reason = text(r, 28);
    // Each entry of kinds takes the next column from 29 on; matches reads column 35, so kinds must
    // hold at most six entries not to overlap it.
    for (size_t i = 0; i < t.kinds.size(); ++i)
        t.kinds[i] = text(r, 29 + i);
    t.matches = integer(r, 35);
    return t;
}

ActivityStatusRow ActivityStatusRow::from(const zq::QueryRow& r)
{
    ActivityStatusRow a;
    a.downloading = integer(r, 0);
    a.queued = integer(r, 1);
    a.downloadsDone = integer(r, 2);
    a.downloadsDoneBytes = integer(r, 3);
    a.receivedTotal = integer(r, 4);
    a.downloadingDone = integer(r, 5);
    a.downloadingTotal = integer(r, 6);
    a.uploading = integer(r, 7);
    a.uploadsDone = integer(r, 8);
    a.sentTotal = integer(r, 9);
    a.uploadingDone = integer(r, 10);
    a.uploadingTotal = integer(r, 11);
    a.waiting = integer(r, 12);
    a.failedDown = integer(r, 13);
    a.failedUp = integer(r, 14);
    a.movedToday = integer(r, 15);
    a.movedTodayBytes = integer(r, 16);
    a.lastTransferAt = integer(r, 17);
    a.syncState = text(r, 18);
    a.historyDays = integer(r, 19);
    // Any non-zero integer counts as reachable; a missing column reads as not reachable.
    a.reachable = integer(r, 20) != 0;
    return a;
}

TransferRetriableRow TransferRetriableRow::from(const zq::QueryRow& r)
{
    return {text(r, 0)};
}

SessionRow SessionRow::from(const zq::QueryRow& r)
{
    SessionRow s;
    s.uuid = text(r, 0);
    s.number = text(r, 1);
    s.name = text(r, 2);
    s.startedAt = integer(r, 3);
    const std::string photos = text(r, 4);
    uint64_t value = 0;
    // Parsed like unsigned_: empty, signed or malformed text gives 0.
    const auto [end, error] = std::from_chars(photos.data(), photos.data() + photos.size(), value);
    s.photos = error == std::errc() ? value : 0;
    s.tags = text(r, 5);
    return s;
}

SessionTagAddableRow SessionTagAddableRow::from(const zq::QueryRow& r)
{
    return {text(r, 0)};
}

CameraListRow CameraListRow::from(const zq::QueryRow& r)
{
    return {text(r, 0),      text(r, 1),      text(r, 2),    text(r, 3),
            unsigned_(r, 4), unsigned_(r, 5), integer(r, 6), integer(r, 7)};
}

CameraPropertyRow CameraPropertyRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1)};
}

ImportSourceRow ImportSourceRow::from(const zq::QueryRow& r)
{
    ImportSourceRow s;
    s.source = text(r, 0);
    s.kind = text(r, 1);
    s.cameraId = text(r, 2);
    s.path = text(r, 3);
    s.state = text(r, 4);
    s.readStamp = text(r, 5);
    s.files = unsigned_(r, 6);
    // Only the exact text "1" counts as kept.
    s.kept = text(r, 7) == "1";
    s.newObjects = unsigned_(r, 8);
    s.folders = unsigned_(r, 9);
    s.changeMark = integer(r, 10);
    return s;
}

ImportObjectRow ImportObjectRow::from(zq::QueryRow&& r)
{
    // Text columns are moved out of r instead of copied. The parsed columns (4 to 8 and 12) and
    // the moved ones (0 to 3 and 9 to 11) do not overlap, so no read sees a moved-from string.
    const auto take = [&r](size_t index) { return index < r.size() ? std::move(r[index]) : std::string(); };
    ImportObjectRow o;
    o.format = integer(r, 4);
    o.bytes = integer(r, 5);
    o.capturedAt = integer(r, 6);
    o.width = integer(r, 7);
    o.height = integer(r, 8);
    o.pairBytes = integer(r, 12);
    o.key = take(0);
    o.cameraUuid = take(1);
    o.folder = take(2);
    o.filename = take(3);
    o.state = take(9);
    o.photoId = take(10);
    o.pairName = take(11);
    return o;
}

ImportObjectRow ImportObjectRow::from(const zq::QueryRow& r)
{
    // Same fields as the moving overload, copied, so r stays intact for the caller.
    ImportObjectRow o;
    o.key = text(r, 0);
    o.cameraUuid = text(r, 1);
    o.folder = text(r, 2);
    o.filename = text(r, 3);
    o.format = integer(r, 4);
    o.bytes = integer(r, 5);
    o.capturedAt = integer(r, 6);
    o.width = integer(r, 7);
    o.height = integer(r, 8);
    o.state = text(r, 9);
    o.photoId = text(r, 10);
    o.pairName = text(r, 11);
    o.pairBytes = integer(r, 12);
    return o;
}

ImportThumbnailRow ImportThumbnailRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1)};
}

CameraStageRow CameraStageRow::from(const zq::QueryRow& r)
{
    // The first sixteen columns read as a frame row, then column 16 as an unsigned count.
    return {LiveFrameRow::from(r), unsigned_(r, 16)};
}

AccountDeviceRow AccountDeviceRow::from(const zq::QueryRow& r)
{
    return {text(r, 0),    text(r, 1),    written(r, 2), written(r, 3), text(r, 4),    text(r, 5),
            integer(r, 6), integer(r, 7), integer(r, 8), integer(r, 9), integer(r, 10)};
}

TransferTotalsRow TransferTotalsRow::from(const zq::QueryRow& r)
{
    return {integer(r, 0), integer(r, 1), integer(r, 2), integer(r, 3), integer(r, 4),
            integer(r, 5), integer(r, 6), integer(r, 7), integer(r, 8), integer(r, 9)};
}

std::vector<QueryShape> queryShapes()
{
    // Each named query is paired with its expected column count; SessionRow's two queries share
    // one count.
    return {
        {LibraryRow::QUERY, LibraryRow::COLUMNS},
        {DeviceSettingsRow::QUERY, DeviceSettingsRow::COLUMNS},
        {TransferHistoryDaysRow::QUERY, TransferHistoryDaysRow::COLUMNS},
        {LibraryCountRow::QUERY, LibraryCountRow::COLUMNS},
        {LibraryHoldingRow::QUERY, LibraryHoldingRow::COLUMNS},
        {PhotoFileRow::QUERY, PhotoFileRow::COLUMNS},
        {PhotoHistogramRow::QUERY, PhotoHistogramRow::COLUMNS},
        {TransferStateRow::QUERY, TransferStateRow::COLUMNS},
        {TransferRetriableRow::QUERY, TransferRetriableRow::COLUMNS},
        {ActivityStatusRow::QUERY, ActivityStatusRow::COLUMNS},
        {TransferPageRow::QUERY, TransferPageRow::COLUMNS},
        {CameraRow::QUERY, CameraRow::COLUMNS},
        {LiveFrameRow::QUERY, LiveFrameRow::COLUMNS},
        {LiveDeviceRow::QUERY, LiveDeviceRow::COLUMNS},
        {AccountDeviceRow::QUERY, AccountDeviceRow::COLUMNS},
        {TransferTotalsRow::QUERY, TransferTotalsRow::COLUMNS},
        {LibraryPageRow::QUERY, LibraryPageRow::COLUMNS},
        {LibraryMarkedRow::QUERY, LibraryMarkedRow::COLUMNS},
        {PhotoDetailRow::QUERY, PhotoDetailRow::COLUMNS},
        {PhotoTagAddableRow::QUERY, PhotoTagAddableRow::COLUMNS},
        {PhotoHolderCheckRow::QUERY, PhotoHolderCheckRow::COLUMNS},
        {PhotoHolderRow::QUERY, PhotoHolderRow::COLUMNS},
        {SessionRow::QUERY, SessionRow::COLUMNS},
        {SessionRow::CURRENT_QUERY, SessionRow::COLUMNS},
        {SessionTagAddableRow::QUERY, SessionTagAddableRow::COLUMNS},
        {CameraListRow::QUERY, CameraListRow::COLUMNS},
        {CameraPropertyRow::QUERY, CameraPropertyRow::COLUMNS},
        {ImportSourceRow::QUERY, ImportSourceRow::COLUMNS},
        {CameraStageRow::QUERY, CameraStageRow::COLUMNS},
        {ImportObjectRow::QUERY, ImportObjectRow::COLUMNS},
        {ImportObjectSinceRow::QUERY, ImportObjectSinceRow::COLUMNS},
        {ImportThumbnailRow::QUERY, ImportThumbnailRow::COLUMNS},
    };
}

} // namespace quorin
