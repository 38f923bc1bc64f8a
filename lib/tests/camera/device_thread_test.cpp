// The engine and the virtual driver belong to the thread that first uses them (the camera's
// device thread); a call from any other thread is an ERROR line, which fails the test that made it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "camera/camera_engine.h"
#include "camera/camera_virtual_driver.h"
#include "support/library_fixture.h"
#include "support/scripted_camera.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

class DeviceThread : public LibraryFixture {};

void onAnotherThread(const std::function<void()>& call)
{
    std::thread other(call);
    other.join();
}

TEST_F(DeviceThread, ACallFromAnotherThreadIsReported)
{
    struct Case {
        const char* name;
        std::string line;
        std::function<void()> own;   // run here first: this thread becomes the owner
        std::function<void()> other; // run on another thread
    };
    auto engine = std::make_shared<zq::CameraEngine>(makeScriptedDriver(std::make_shared<ScriptedCamera>()));
    auto faults = std::make_shared<zq::VirtualFaults>();
    auto driver = std::make_shared<zq::CameraVirtualDriver>(
        std::make_unique<zq::VirtualSlot>(faults, std::make_shared<zq::FaultDelayCancel>()), 0, zq::String("abc"));
    const Case cases[] = {
        {"camera engine", "camera engine used off its owning thread", [=] { engine->start(1); },
         [=] { engine->tick(0); }},
        {"virtual driver", "virtual camera driver used off its owning thread", [=] { driver->tick(0); },
         [=] { driver->downloadObject(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.own();
        ExpectedErrors expected(c.line);
        onAnotherThread(c.other);
        EXPECT_EQ(expected.seen(), 1u);
        c.own(); // the owner is still this thread
        EXPECT_EQ(expected.seen(), 1u);
    }
}

} // namespace
} // namespace zqtest
