// Fixture of the layer check: a folder the layer order does not place.
#pragma once
#include "base/log.h"
