// The devices' state the core's events keep: tethered, opening and silent devices, the camera
// that stopped answering, commands that linger once done, and requests answered before they were
// tracked.
#include <gtest/gtest.h>

#include "event/event_message.h"
#include "shell/device_state.h"

namespace {

using namespace std::chrono_literals;
using quorin::DeviceState;

// Builds one event message; unused arguments default to zero, an Ok status and no table.
zq::Bytes stateEvent(zq::EventKind kind, int32_t camera, uint64_t value = 0, uint64_t request = 0,
                     zq::RequestStatus status = zq::RequestStatus::Ok, zq::DbTable detail = zq::DbTable::None)
{
    return zq::makeEventMessage(kind, camera, value, request, status, detail);
}

// The fixture has a clock the test moves by hand, plus a count of how many events reach the sink.
class DeviceStateTest : public ::testing::Test {
protected:
    void deliver(const zq::Bytes& message) { state.intake(message.data(), message.size()); }

    std::chrono::steady_clock::time_point clock{};
    int sinkCalls = 0;
    // The state reads time only through this lambda, so a line like clock += 200ms is exactly the
    // time it sees; clock is declared first and so exists before state is built.
    DeviceState state{[this] { return clock; }};
};

TEST_F(DeviceStateTest, IntakeKeepsTheDeviceState)
{
    state.setSink([this](zq::EventKind) { ++sinkCalls; });
    using K = zq::EventKind;
    deliver(stateEvent(K::CameraOpening, 3));
    EXPECT_TRUE(state.cameraOpening());
    deliver(stateEvent(K::CameraOpened, 3));
    EXPECT_FALSE(state.cameraOpening());
    // Opening alone gives no current camera; it needs the row id carried by a change event.
    EXPECT_EQ(state.currentCamera(), std::nullopt) << "not identified yet";
    deliver(stateEvent(K::CameraChanged, 3, 41, 0, zq::RequestStatus::Ok, zq::DbTable::CameraModels));
    EXPECT_EQ(state.currentCamera(), std::nullopt) << "only a change of the cameras table carries the row id";
    deliver(stateEvent(K::CameraChanged, 3, 42, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
    ASSERT_TRUE(state.currentCamera());
    EXPECT_EQ(state.currentCamera()->device, 3);
    EXPECT_EQ(state.currentCamera()->cameraRowId, 42);
    // Device 9 was never opened, so its change is ignored and device 3 stays current.
    deliver(stateEvent(K::CameraChanged, 9, 77, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
    EXPECT_EQ(state.currentCamera()->device, 3) << "a change for an unknown device adds none";

    deliver(stateEvent(K::CameraStalled, 3));
    EXPECT_TRUE(state.cameraSilent());
    deliver(stateEvent(K::CameraStallEnded, 3));
    EXPECT_FALSE(state.cameraSilent());
    deliver(stateEvent(K::CameraStalled, 3));
    // A stall followed by a close with the StoppedAnswering reason drops the camera, clears the
    // silent flag and raises the one-shot stopped-answering flag.
    deliver(stateEvent(K::CameraClosed, 3, 0, 0, zq::closeReasonStatus(zq::CameraCloseReason::StoppedAnswering)));
    EXPECT_EQ(state.currentCamera(), std::nullopt);
    EXPECT_FALSE(state.cameraSilent());
    EXPECT_TRUE(state.takeStoppedAnswering());
    EXPECT_FALSE(state.takeStoppedAnswering()) << "taking clears it";

    // A close of a device never opened changes nothing but the flag.
    deliver(stateEvent(K::CameraClosed, 8, 0, 0, zq::closeReasonStatus(zq::CameraCloseReason::Removed)));
    EXPECT_FALSE(state.takeStoppedAnswering());
    // Ten verified events were delivered, including the change for device 9 and the close of
    // device 8, and each reached the sink once, even when it changed no state.
    EXPECT_EQ(sinkCalls, 10);

    // Messages that do not verify reach neither the state nor the sink.
    const uint8_t junk[16] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    state.intake(junk, sizeof junk);
    state.intake(nullptr, 8);
    zq::Bytes good = stateEvent(K::CameraOpening, 5);
    state.intake(good.data(), 0);
    state.intake(good.data(), good.size() - 1);
    EXPECT_FALSE(state.cameraOpening());
    EXPECT_EQ(sinkCalls, 10);
    // onEvent is a static callback taking the state as an untyped context; a null context is
    // dropped, and a real one acts as intake.
    DeviceState::onEvent(nullptr, good.data(), good.size());
    EXPECT_EQ(sinkCalls, 10);
    DeviceState::onEvent(&state, good.data(), good.size());
    EXPECT_EQ(sinkCalls, 11);
}

// Only the StoppedAnswering reason sets the flag; every other reason leaves it clear, while every
// reason drops the current camera.
TEST_F(DeviceStateTest, OnlyACameraThatStoppedAnsweringIsToldAsSuch)
{
    using R = zq::CameraCloseReason;
    struct Case {
        const char* name;
        R reason;
        bool stoppedAnswering;
    };
    const Case cases[] = {
        {"an unplugged camera reads as stopped answering", R::Removed, false},
        {"a camera that stopped answering is not told", R::StoppedAnswering, true},
        {"a camera that could not be opened reads as stopped answering", R::OpenFailed, false},
        {"a failed device handler reads as the camera not answering", R::HandlerFailed, false},
    };
    for (const Case& c : cases) {
        // Each case reopens and identifies device 3, so every close starts with a current camera
        // and the previous case's flag already taken.
        deliver(stateEvent(zq::EventKind::CameraOpened, 3));
        deliver(stateEvent(zq::EventKind::CameraChanged, 3, 42, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
        deliver(stateEvent(zq::EventKind::CameraClosed, 3, 0, 0, zq::closeReasonStatus(c.reason)));
        EXPECT_EQ(state.takeStoppedAnswering(), c.stoppedAnswering) << c.name;
        EXPECT_EQ(state.currentCamera(), std::nullopt) << c.name << ": every close lets the camera go";
    }
}

TEST_F(DeviceStateTest, CommandsLingerBrieflyOnceDone)
{
    // Id 0 marks a request that was refused, so it is not tracked at all.
    state.trackCommand(0, quorin::COMMAND_CAPTURE);
    EXPECT_FALSE(state.commandPending()) << "request id 0 is a refused request";

    // Sent at t=0 and answered at 200 ms, the capture still shows at 1499 ms and is gone at 1500
    // ms, so the lingering runs from when it was sent.
    state.trackCommand(7, quorin::COMMAND_CAPTURE);
    clock += 200ms;
    deliver(stateEvent(zq::EventKind::RequestDone, 1, 0, 7));
    EXPECT_EQ(state.commandState(), quorin::COMMAND_CAPTURE);
    clock += 1299ms;
    EXPECT_EQ(state.commandState(), quorin::COMMAND_CAPTURE) << "1.499 s after it was sent";
    clock += 1ms;
    EXPECT_EQ(state.commandState(), 0);
    EXPECT_FALSE(state.commandPending());

    // The newest command's kind shows; one never answered stays while the core runs.
    state.trackCommand(8, quorin::COMMAND_CAPTURE);
    state.trackCommand(9, quorin::COMMAND_FOCUS);
    EXPECT_EQ(state.commandState(), quorin::COMMAND_FOCUS);
    deliver(stateEvent(zq::EventKind::RequestDone, 1, 0, 9));
    clock += 1h;
    EXPECT_EQ(state.commandState(), quorin::COMMAND_CAPTURE);
    EXPECT_TRUE(state.commandPending());

    // An answer that comes before the sender tracked its id (the core answers on its own thread)
    // must not leave the id waiting for ever.
    deliver(stateEvent(zq::EventKind::RequestDone, 0, 0, 40));
    deliver(stateEvent(zq::EventKind::RequestDone, 1, 0, 41));
    state.trackRequest(40);
    EXPECT_FALSE(state.requestPending(40));
    state.trackCommand(41, quorin::COMMAND_FOCUS);
    clock += 1500ms;
    // After 41 has gone, command 8 is still unanswered, so capture is what shows.
    EXPECT_EQ(state.commandState(), quorin::COMMAND_CAPTURE) << "the early-answered focus lingers, then goes";

    // Id 0 is never tracked; 20 is cleared by its answer, while 21, never answered, stays pending.
    state.trackRequest(0);
    state.trackRequest(20);
    state.trackRequest(21);
    EXPECT_FALSE(state.requestPending(0));
    deliver(stateEvent(zq::EventKind::RequestDone, 0, 0, 20));
    EXPECT_FALSE(state.requestPending(20));
    EXPECT_TRUE(state.requestPending(21));
}

} // namespace
