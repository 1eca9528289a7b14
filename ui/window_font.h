// The face both windows draw their captions in. The windows were laid out for "MS Sans Serif";
// on Debian a face metric-compatible with Arial (fonts-liberation2, a package dependency) keeps
// every caption inside the room that layout gives it, where DejaVu Sans, wider, cuts some.
#pragma once

#include <QFont>

namespace ui {

enum class Weight { Normal, Bold };

// A font of `pixel_size` pixels in the first installed face of "MS Sans Serif",
// "Liberation Sans", "Arimo", then the system's sans-serif.
QFont window_font(int pixel_size, Weight weight = Weight::Normal);

// The windows' default size: 8 point at 96 pixels per inch.
inline constexpr int kWindowFontPixels = 11;

}  // namespace ui
