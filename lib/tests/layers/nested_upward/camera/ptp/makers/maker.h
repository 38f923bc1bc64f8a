// Fixture of the layer check: a maker's driver over the device service, which is allowed.
#pragma once
#include "camera/ptp/device/service.h"
