// A PtpDevice, or the PTP camera driver that chooses a maker's driver for it, over a simulated body
// with the profile context open for the scope: the fixtures of the device and driver tests. Test
// thread only; one rig at a time (the profile context is one).
#pragma once

#include <memory>
#include <string>

#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/device/ptp_device.h"
#include "support/ptp_profiles_fixture.h"
#include "support/sim_ptp_executor.h"

namespace zqtest {

struct PtpDeviceRig {
    ScopedPtpProfiles profiles;
    std::shared_ptr<SimPtpCamera> camera;
    SimPtpExecutor executor;
    zq::PtpDevice device;

    explicit PtpDeviceRig(SimPersonality personality = standardBody(),
                          const std::string& profileDir = ZQ_SOURCE_PTP_DATA)
        : profiles(profileDir),
          camera(std::make_shared<SimPtpCamera>(std::move(personality))),
          executor(camera),
          device(executor)
    {
    }
};

struct PtpCameraRig {
    ScopedPtpProfiles profiles;
    std::shared_ptr<SimPtpCamera> camera;
    SimPtpExecutor executor;
    zq::CameraPtpDriver ptp;

    explicit PtpCameraRig(SimPersonality personality = standardBody(),
                          const std::string& profileDir = ZQ_SOURCE_PTP_DATA)
        : profiles(profileDir),
          camera(std::make_shared<SimPtpCamera>(std::move(personality))),
          executor(camera),
          ptp(executor)
    {
    }
};

} // namespace zqtest
