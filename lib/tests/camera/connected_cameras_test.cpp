// The connected-camera registry: marks counted per camera, listed once each in order.
#include <gtest/gtest.h>

#include <vector>

#include "camera/camera_context.h"

namespace zqtest {
namespace {

using zq::String;

// Marks are counted per name. "b" is marked twice, so it stays listed after one disconnect and
// leaves only with the second. The list reads "a" then "b" although "b" was marked first.
TEST(ConnectedCameras, MarksAreCountedAndListedOnceInOrder)
{
    const zq::CameraMark b1 = zq::cameraMarkConnected("b");
    const zq::CameraMark a = zq::cameraMarkConnected("a");
    const zq::CameraMark b2 = zq::cameraMarkConnected("b");
    EXPECT_EQ(zq::cameraListConnected(), (std::vector<String>{"a", "b"}));

    zq::cameraMarkDisconnected(b1);
    EXPECT_EQ(zq::cameraListConnected(), (std::vector<String>{"a", "b"})) << "one mark of b is still held";
    // Disconnecting a mark for a name that was never marked leaves the list unchanged.
    zq::cameraMarkDisconnected(zq::CameraMark{"never-marked"});
    zq::cameraMarkDisconnected(b2);
    EXPECT_EQ(zq::cameraListConnected(), (std::vector<String>{"a"}));
    zq::cameraMarkDisconnected(a);
    EXPECT_TRUE(zq::cameraListConnected().empty());
}

} // namespace
} // namespace zqtest
