// Number box (UI thread).
#include "kit/number_box.h"

#include <cmath>

namespace zq::kit {

std::optional<int> numberBoxValue(double value, const NumberBounds& bounds)
{
    // NaN gives nothing, so the box's handler never calls onChange for it.
    if (std::isnan(value))
        return std::nullopt;
    // Clamped before rounding: lround of a value beyond the integer range is undefined.
    if (value < double(bounds.minimum))
        value = double(bounds.minimum);
    if (value > double(bounds.maximum))
        value = double(bounds.maximum);
    // Rounding happens after the value is clamped. With bounds 1..10, 2.5 becomes 3, 10.4 becomes
    // 10 and 0.5 is clamped to 1.
    long result = std::lround(value);
    if (result < bounds.minimum)
        result = bounds.minimum;
    if (result > bounds.maximum)
        result = bounds.maximum;
    return int(result);
}

ui::NumberBox* numberBox(int value, const NumberBounds& bounds, int step, std::function<void(int)> onChange)
{
    auto* box = new ui::NumberBox;
    box->setMinimum(bounds.minimum);
    box->setMaximum(bounds.maximum);
    box->setSmallChange(step);
    // A large change is ten small ones; for example, step 5 gives 50.
    box->setLargeChange(10.0 * step);
    box->setValue(value);
    box->setHorizontalAlignment(ui::HAlign::Left);
    box->setMinWidth(160);
    // The handler holds its own copies of the bounds and onChange.
    box->onValueChanged([bounds, onChange](double next) {
        // A NaN value or an empty onChange leaves the page untouched.
        if (const auto chosen = numberBoxValue(next, bounds); chosen && onChange)
            onChange(*chosen);
    });
    return box;
}

} // namespace zq::kit
