// The maker's driver for an opened PTP device, chosen by its DeviceInfo. Device thread only.
#pragma once

#include <memory>

#include "camera/ptp/device/ptp_device.h"
#include "camera/ptp/driver/ptp_driver.h"

namespace zq {

std::unique_ptr<PtpDriver> makePtpDriver(std::unique_ptr<PtpDevice> device);

} // namespace zq
