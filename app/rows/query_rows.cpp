// The one place where the named queries' column numbers live (pure; any thread).
#include "rows/query_rows.h"

#include <charconv>
#include <cstdlib>

namespace quorin {
namespace {

std::string text(const zq::QueryRow& row, size_t index)
{
    return index < row.size() ? row[index] : std::string();
}

int64_t integer(const zq::QueryRow& row, size_t index)
{
    return index < row.size() ? std::strtoll(row[index].c_str(), nullptr, 10) : 0;
}

// A flag column of '0' and '1': anything but "0" reads as set, as the pages always read it.
bool flag(const zq::QueryRow& row, size_t index)
{
    return text(row, index) != "0";
}

} // namespace

LibraryRow LibraryRow::from(const zq::QueryRow& r)
{
    return {integer(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4)};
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
    return {text(r, 0), integer(r, 1), integer(r, 2), integer(r, 3), integer(r, 4), text(r, 5), text(r, 6)};
}

PhotoHistogramRow PhotoHistogramRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1)};
}

TransferStateRow TransferStateRow::from(const zq::QueryRow& r)
{
    return {text(r, 0), text(r, 1), integer(r, 2)};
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
    f.culled = flag(r, 9);
    f.camera = text(r, 10);
    f.make = text(r, 11);
    f.cameraDetail = text(r, 12);
    f.sessionNumber = integer(r, 13);
    f.sessionName = text(r, 14);
    return f;
}

LiveDeviceRow LiveDeviceRow::from(const zq::QueryRow& r)
{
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
    return p;
}

TransferPageRow TransferPageRow::from(const zq::QueryRow& r)
{
    TransferPageRow t;
    t.id = text(r, 0);
    t.path = text(r, 1);
    t.originalName = text(r, 2);
    t.capturedAt = integer(r, 3);
    t.thumbnailPath = text(r, 8);
    t.cameraLabel = text(r, 10);
    t.sessionName = text(r, 17);
    t.width = integer(r, 20);
    t.height = integer(r, 21);
    t.cameraText = text(r, 24);
    t.sessionNumber = integer(r, 25);
    return t;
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
    const auto [end, error] = std::from_chars(photos.data(), photos.data() + photos.size(), value);
    s.photos = error == std::errc() ? value : 0;
    return s;
}

std::vector<QueryShape> queryShapes()
{
    return {
        {LibraryRow::QUERY, LibraryRow::COLUMNS},
        {DeviceSettingsRow::QUERY, DeviceSettingsRow::COLUMNS},
        {TransferHistoryDaysRow::QUERY, TransferHistoryDaysRow::COLUMNS},
        {LibraryCountRow::QUERY, LibraryCountRow::COLUMNS},
        {LibraryHoldingRow::QUERY, LibraryHoldingRow::COLUMNS},
        {PhotoFileRow::QUERY, PhotoFileRow::COLUMNS},
        {PhotoHistogramRow::QUERY, PhotoHistogramRow::COLUMNS},
        {TransferStateRow::QUERY, TransferStateRow::COLUMNS},
        {CameraRow::QUERY, CameraRow::COLUMNS},
        {LiveFrameRow::QUERY, LiveFrameRow::COLUMNS},
        {LiveDeviceRow::QUERY, LiveDeviceRow::COLUMNS},
    };
}

} // namespace quorin
