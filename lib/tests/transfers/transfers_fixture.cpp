// Fixture of the rendition, library and transfer query tests (see transfers_fixture.h).
#include "transfers_fixture.h"

namespace zqtest {

// Inserts one photo row with raw SQL and returns its id by looking the uuid up again, or -1 when
// that lookup finds no row.
int64_t TransfersFixture::addPhoto(const std::string& uuid, int64_t capturedAt, int64_t deletedAt,
                                   int64_t filesDeletedAt)
{
    // Every photo row refers to camera id 1, so the camera model and camera rows are inserted on
    // this fixture's first call only.
    if (!m_haveCamera) {
        EXPECT_TRUE(dbExec("INSERT INTO camera_models (id, uuid, make, model) VALUES (1, 'model-1', 'Make', 'Model');"
                           "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'camera-1', 1, 'S1');"));
        m_haveCamera = true;
    }
    // Camera filename becomes IMG_<uuid>.JPG, for example IMG_live-new.JPG, which AUsersRequest
    // reads back; zero deleted_at and files_deleted_at make a live photo.
    EXPECT_TRUE(dbExec("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, "
                       "deleted_at, files_deleted_at) VALUES ('" +
                       uuid + "', 1, 1, 'IMG_" + uuid + ".JPG', " + std::to_string(capturedAt) + ", 10, 10, " +
                       std::to_string(deletedAt) + ", " + std::to_string(filesDeletedAt) + ")"));
    return dbInt("SELECT id FROM photos WHERE uuid = '" + uuid + "'").value_or(-1);
}

} // namespace zqtest
