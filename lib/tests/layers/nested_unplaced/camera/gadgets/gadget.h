// Fixture of the layer check: a sub-folder the camera folder's order does not place.
#pragma once
#include "base/log.h"
