// Card work's records and the card object's import row. Device thread of the owning engine.
#include "camera/card_work.h"

#include <fmt/format.h>

namespace zq {

namespace {

constexpr int64_t LATEST_CAPTURE_TIME = 253'402'300'799'999'999; // 9999-12-31 23:59:59.999999 UTC

} // namespace

void CardWork::clearListing()
{
    listingRequests.clear();
    storagesListed = false;
    folderQueue.clear();
    objectQueue.clear();
    rows.clear();
    flushedRows = 0;
    seenHandles.clear();
    truncated = false;
}

String cardKeyOf(uint32_t handle)
{
    return String(fmt::format("{}", handle));
}

uint32_t cardHandleOfKey(std::string_view key)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(key[i] - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return i == 0 ? 0 : static_cast<uint32_t>(value);
}

ImportObjectRow cardObjectRow(const String& source, const String& cameraUuid, const CardObjectInfo& info,
                              const String& folder)
{
    ImportObjectRow row;
    row.source = source;
    row.key = cardKeyOf(info.handle);
    row.cameraUuid = cameraUuid;
    row.volume = cardKeyOf(info.storage);
    row.folder = folder;
    row.filename = info.fileName;
    row.format = info.kind <= static_cast<uint8_t>(FileFormat::Heif) ? info.kind : 0; // no other kinds exist
    row.byteSize = info.size;
    // A time outside the calendar is unknown; kept, it would overflow the pairing arithmetic.
    row.capturedAt = info.captureTime >= 0 && info.captureTime <= LATEST_CAPTURE_TIME ? info.captureTime : 0;
    row.width = info.width;
    row.height = info.height;
    row.state = "listed";
    return row;
}

bool cardObjectMatches(const ImportObjectRow& row, const CardObjectInfo& info)
{
    return !info.isFolder && info.fileName == row.filename && static_cast<int64_t>(info.size) == row.byteSize &&
           cardKeyOf(info.storage) == row.volume;
}

} // namespace zq
