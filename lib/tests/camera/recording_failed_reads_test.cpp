// The engine's recording of an announced file when the read that decides it fails: the shot
// group lookup. The engine is driven here on the test thread (no transport), so the failing view
// on this thread's connection is the engine's.
#include <gtest/gtest.h>

#include <memory>

#include "camera/camera_engine.h"
#include "support/failing_reads.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/scripted_camera.h"

namespace zqtest {
namespace {

constexpr uint8_t JPEG = 1;
constexpr uint8_t RAW = 2;

// A file of shot group 7, announced without being fetched.
ScriptedCamera::Object groupFile(uint32_t handle, const char* name, uint8_t format, uint8_t index, bool primary)
{
    ScriptedCamera::Object object = shotFile(
        handle, name, format, zq::Bytes(std::span<const uint8_t>(encodeJpeg(16, 16))), 7, 2, index, primary, RAW);
    object.event.fetchNow = false;
    return object;
}

class RecordingFailedReads : public LibraryFixture {};

// A failed lookup is no "first of its group": recording it would split one shot into two photos.
TEST_F(RecordingFailedReads, AFileWhoseShotGroupCannotBeLookedUpIsNotRecorded)
{
    auto camera = std::make_shared<ScriptedCamera>();
    zq::CameraEngine engine(makeScriptedDriver(camera));
    engine.start(1);
    camera->announce(groupFile(1, "IMG_0001.CR3", RAW, 0, true));
    engine.tick(0);
    ASSERT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);

    camera->announce(groupFile(2, "IMG_0001.JPG", JPEG, 1, false));
    {
        FailingReads failing("photos");
        engine.tick(0);
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);
    EXPECT_EQ(m_log.count("camera 1: could not look up the shot group of \"IMG_0001.JPG\" - not recorded"), 1u);

    camera->announce(groupFile(3, "IMG_0001.JPG", JPEG, 1, false));
    engine.tick(0);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1) << "the group's photo is found again";
}

} // namespace
} // namespace zqtest
