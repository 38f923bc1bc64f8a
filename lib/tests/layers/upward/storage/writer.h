// Fixture of the layer check: a storage header that reaches up into the camera folder.
#pragma once
#include "camera/engine.h"
