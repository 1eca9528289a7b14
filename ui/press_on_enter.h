// Enter and Return on a focused push button press it, as on the desktop the windows come from.
// Qt presses a button on Enter only when it is a dialog's default, and neither window has one:
// in the dialog, Enter in a list must still commit nothing.
#pragma once

class QPushButton;

namespace ui {

// From now on, Enter or Return while `button` has the focus clicks it once per key press (a held
// key does not repeat the click). The button owns what this installs. UI thread only.
void press_on_enter(QPushButton* button);

}  // namespace ui
