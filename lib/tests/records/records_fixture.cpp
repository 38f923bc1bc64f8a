// Fixture of the record-module tests (see records_fixture.h).
#include "records_fixture.h"

#include "db/db_cameras.h"
#include "db/db_photos.h"

namespace zqtest {

// Records the camera through dbCameraUpsert, clears its events and returns its uuid. A failed
// upsert fails the calling test and returns an empty String.
zq::String RecordsFixture::seedCamera(const char* make, const char* model, const char* serial)
{
    const std::optional<zq::String> uuid = zq::dbCameraUpsert({"", make, model}, serial);
    EXPECT_TRUE(uuid);
    takeRecords();
    return uuid.value_or(zq::String());
}

// Records a 6000 x 4000 photo for the given camera through dbPhotoRecord, clears its events and
// returns its uuid. If recording fails, the expectation fails and an empty String is returned.
zq::String RecordsFixture::seedPhoto(const zq::String& cameraUuid, int64_t capturedAt)
{
    zq::PhotoRow row;
    row.cameraUuid = cameraUuid;
    row.cameraFilename = "IMG_0001.JPG";
    row.capturedAt = capturedAt;
    row.width = 6000;
    row.height = 4000;
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
    EXPECT_TRUE(recorded);
    takeRecords();
    return recorded ? recorded->uuid : zq::String();
}

} // namespace zqtest
