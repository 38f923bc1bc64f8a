// The Nikon driver: on the base driver's defaults until it is built. A driver belongs to its
// device and runs only on that device's thread.
#pragma once

#include "camera/ptp/ptp_driver.h"

namespace zq {

class PtpNikonDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;
};

} // namespace zq
