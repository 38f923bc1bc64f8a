// The number box of the settings pages: a spin field whose changes reach the page as whole
// numbers within the bounds. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include "ui/controls.h"

namespace zq::kit {

struct NumberBounds {
    int defaultValue = 0; // the page's; the box does not use it
    int minimum = 0;
    int maximum = 0;
};

// What a new value of the box becomes: nothing for NaN, else rounded (halves away from zero)
// and clamped, minimum first, then maximum.
std::optional<int> numberBoxValue(double value, const NumberBounds& bounds);

ui::NumberBox* numberBox(int value, const NumberBounds& bounds, int step, std::function<void(int)> onChange);

} // namespace zq::kit
