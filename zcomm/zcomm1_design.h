// The values that the main window's design gives its serial component ZComm1, in one place for
// the window and for the tests that need a component as the program uses it.
#pragma once

class TZComm;

namespace zcomm {

// Overwrites the constructor's values where the design differs: MaxReadLength 1024, software
// flow control off in both directions; the rest as the design restates it.
void load_zcomm1_design(TZComm& comm);

}  // namespace zcomm
