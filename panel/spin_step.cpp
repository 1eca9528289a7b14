/*
 * Computes one spinner press: the next whole number, then the end rule when it leaves the range.
 */
#include "panel/spin_step.h"

#include <cmath>

namespace panel {

int spin_step(double from, int direction, int min, int max, AtTheEnds ends) {
    const double target = direction > 0 ? std::floor(from) + 1 : std::ceil(from) - 1;
    if (target >= min && target <= max) {
        return static_cast<int>(target);
    }
    // Wrap applies only from inside: in 0..5, 5 up gives 0, but 7 up gives 5.
    const bool started_inside = from >= min && from <= max;
    const bool past_top = target > max;
    if (ends == AtTheEnds::Wrap && started_inside) {
        return past_top ? min : max;
    }
    return past_top ? max : min;
}

}  // namespace panel
