// ZComm1's design values, kept out of the window so that tests use the component as the
// program does.
#include "zcomm/zcomm1_design.h"

#include "zcomm/zcomm.h"

namespace zcomm {

void load_zcomm1_design(TZComm& comm) {
    comm.MaxReadLength = 1024;
    comm.InputQueueSize = 1024;
    comm.OutputQueueSize = 1024;
    comm.EnableParity = false;
    comm.XOuputFlowCtl = false;
    comm.XInputFlowCtl = false;
    comm.ErrorReplace = true;
    comm.AbortOnError = false;
    comm.ErrorChar = 126;
    comm.TimeoutReadInterval = 65535;
    comm.TimeoutReadMultiplier = 1;
    comm.TimeoutReadConstant = 5000;
    comm.TimeoutWriteMultiplier = 1;
    comm.SetVersion("1.0.8");
}

}  // namespace zcomm
