// The photo storage fixture (see storage_fixture.h).
#include "storage_fixture.h"

#include <chrono>

#include "camera/camera_context.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "support/temp_dir.h"

namespace zqtest {

// Builds every storage test on the library fixture: SetUp opens the camera context on a photos
// folder inside the test directory, records one camera whose id later rows and folders use, and
// drains the setup's events; TearDown closes the context and checks the thumbnailer stopped. Tests
// seed photo rows, build StoredPhotoFile values from them, and read rendition rows back from the
// database. Events are read up to a marker request posted by takeEvents, and m_seen keeps the
// position in the recorder across calls so each event is returned once.
void StorageFixture::SetUp()
{
    LibraryFixture::SetUp();
    m_root = m_dir / "photos";
    ASSERT_TRUE(zq::cameraOpen(zq::String(m_root.string()), "01890a5d-ac96-774b-bcce-000000000001"));
    const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Canon", "EOS R7"}, "1");
    ASSERT_TRUE(camera);
    m_camera = *camera;
    takeEvents();
}

void StorageFixture::TearDown()
{
    zq::thumbnailerHold(false); // a test that failed while holding it must not stall the close
    zq::cameraClose();
    // Closing the camera context must also stop the thumbnailer.
    EXPECT_FALSE(zq::thumbnailerState().running);
    LibraryFixture::TearDown();
}

zq::String StorageFixture::seedPhoto(const char* cameraFilename, uint32_t width, uint32_t height)
{
    zq::PhotoRow row;
    row.cameraUuid = m_camera;
    row.cameraFilename = cameraFilename;
    row.capturedAt = 1000;
    row.width = width;
    row.height = height;
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
    EXPECT_TRUE(recorded);
    // Drains the photo's own record event, so a test's next takeEvents sees only what the test did
    // after seeding.
    takeEvents();
    return recorded ? recorded->uuid : zq::String();
}

zq::PhotoRow StorageFixture::photoRow(const zq::String& photo)
{
    const std::optional<zq::PhotoRow> row = zq::dbPhotoGet(photo);
    EXPECT_TRUE(row) << photo.str();
    return row.value_or(zq::PhotoRow());
}

zq::StoredPhotoFile StorageFixture::original(const zq::String& photo, const Blob& bytes,
                                             const char* cameraFilename) const
{
    zq::StoredPhotoFile file;
    file.photoUuid = photo;
    file.seqnum = photoRow(photo).seqnum;
    file.cameraUuid = m_camera;
    file.cameraFilename = cameraFilename;
    file.bytes = zq::Bytes(std::span<const uint8_t>(bytes));
    file.format = 1;
    return file;
}

std::vector<zq::EventFields> StorageFixture::takeEvents()
{
    // A counter makes each call's marker distinct, so a later call never stops at an earlier
    // call's marker.
    const uint64_t marker = 0x7100000000000000ull + ++m_marker;
    zq::eventPost(
        zq::makeEventMessage(zq::EventKind::RequestDone, 0, 0, marker, zq::RequestStatus::Ok, zq::DbTable::None));
    std::vector<zq::EventFields> out;
    for (;;) {
        // Fails the test instead of hanging if the marker never arrives; events read so far are
        // still returned.
        if (!m_events.waitFor(m_seen + 1)) {
            ADD_FAILURE() << "the marker event never arrived";
            return out;
        }
        const zq::Bytes message = m_events.messages()[m_seen++];
        const std::optional<zq::EventFields> fields = zq::readEvent(message.span());
        // Messages that do not read as events are skipped, not returned.
        if (!fields)
            continue;
        // Events are delivered in order, so reaching this call's marker means everything posted
        // before it has been read.
        if (fields->kind == zq::EventKind::RequestDone && fields->request == marker)
            return out;
        out.push_back(*fields);
    }
}

size_t StorageFixture::renditionEvents(const std::vector<zq::EventFields>& events)
{
    size_t n = 0;
    for (const zq::EventFields& e : events)
        n += e.kind == zq::EventKind::RenditionMade && e.detail == zq::DbTable::Renditions;
    return n;
}

std::vector<zq::RenditionRow> StorageFixture::renditions(const zq::String& photo)
{
    return zq::dbRenditionsOfPhoto(photo);
}

std::optional<zq::RenditionRow> StorageFixture::renditionOfKind(const zq::String& photo, const char* kind)
{
    // Returns the first row of that kind, or nullopt when the photo has none.
    for (const zq::RenditionRow& row : zq::dbRenditionsOfPhoto(photo)) {
        if (row.kind == zq::String(kind))
            return row;
    }
    return std::nullopt;
}

std::filesystem::path StorageFixture::folder() const
{
    return zq::cameraFolderPath(m_camera, zq::String(m_root.string()));
}

void StorageFixture::putFile(const std::filesystem::path& path, const Blob& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
    ASSERT_TRUE(std::filesystem::exists(path));
}

void StorageFixture::waitThumbnailer()
{
    // A 60 second deadline turns a stuck thumbnailer into a failure instead of a hung test.
    ASSERT_TRUE(zq::thumbnailerWaitIdle(std::chrono::seconds(60))) << "the thumbnailer never went idle";
}

} // namespace zqtest
