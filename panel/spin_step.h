// Where one press of a spinner lands, apart from the widget, so that the rule is tested without
// a window.
#pragma once

namespace panel {

// What a step past an end of the range does.
enum class AtTheEnds { Stop, Wrap };

// The next whole number after `from` in the direction of the press (+1 up, -1 down): 12.5 gives
// 13 up and 12 down, 12 gives 13 and 11. A result beyond the range stops at the end it passed, or
// with Wrap lands on the other end when the press started inside the range (at an end); a press
// that starts outside the range, infinity included, lands on the nearer end.
int spin_step(double from, int direction, int min, int max, AtTheEnds ends);

}  // namespace panel
