// Fuzz target for the pull listings' readers: arbitrary bytes as a listing reply, read as the photo
// listing and, item by item, by every record reader and the device reader. Nothing may crash, and
// whatever a reader gives holds what the library relies on: keys that are uuid texts, whole
// histograms, known origins, capped camera lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "sync/pull_devices.h"
#include "sync/pull_listings.h"

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

void readItem(const nlohmann::json& item)
{
    (void)zq::listingCursor(item);
    (void)zq::jsonBool(item, "is_live");
    if (const auto device = zq::readAccountDevice(item))
        require(!device->deviceId.empty() && device->cameras.size() <= zq::MAX_DEVICE_CAMERAS &&
                device->pairedAt >= 0 && device->lastSeenAt >= 0 && device->heldOriginals >= 0 &&
                device->heldOriginalBytes >= 0 && device->heldDisplays >= 0);
    if (const auto session = zq::readRemoteSession(item))
        require(zq::isUuidText(session->uuid) && session->startedAt >= 0 && session->deletedAt >= 0);
    if (const auto tag = zq::readRemoteTag(item))
        require(zq::isUuidText(tag->targetUuid) && !tag->tag.empty() &&
                (tag->target == zq::TagTarget::Photo || tag->target == zq::TagTarget::Session));
    if (const auto camera = zq::readRemoteCamera(item))
        require(zq::isUuidText(camera->uuid) && camera->forgottenAt >= 0 && camera->forgottenUpdatedAt >= 0);
    if (const auto rating = zq::readRemoteRating(item))
        require(zq::isUuidText(rating->photoUuid) && rating->rating >= 0 && rating->updatedAt >= 0 &&
                rating->culledAt >= 0 && rating->culledUpdatedAt >= 0);
    if (const auto histogram = zq::readRemoteHistogram(item)) {
        require(zq::isUuidText(histogram->photoUuid) && histogram->total != 0);
        for (const auto* channel : {&histogram->red, &histogram->green, &histogram->blue, &histogram->luma}) {
            require(channel->size() == zq::HISTOGRAM_BINS);
            uint64_t sum = 0;
            for (const uint32_t count : *channel)
                sum += count;
            require(sum == histogram->total);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> body(data, size);
    for (const zq::RemotePhoto& photo : zq::parsePhotoListing(body)) {
        require(zq::isUuidText(photo.uuid) && !photo.cursor.empty() && photo.origin < 5);
        require(photo.cameraUuid.empty() || zq::isUuidText(photo.cameraUuid));
        require(photo.seqnum >= 0 && photo.capturedAt >= 0 && photo.recordedAt >= 0 && photo.deletedAt >= 0 &&
                photo.filesDeletedAt >= 0);
    }
    const nlohmann::json reply = zq::parseListingReply(body);
    if (reply.is_array()) {
        for (const nlohmann::json& item : reply)
            readItem(item);
    } else {
        readItem(reply);
    }
    return 0;
}
