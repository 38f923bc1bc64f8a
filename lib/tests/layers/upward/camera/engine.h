// Fixture of the layer check: a camera header that includes down, which is allowed.
#pragma once
#include "storage/writer.h"
