// Fixture of the layer check: the device service reaching up to a maker's driver in its folder's order.
#pragma once
#include "camera/ptp/makers/maker.h"
