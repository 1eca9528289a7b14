// SIGINT and SIGTERM as a readable descriptor. A signal handler may do almost nothing safely;
// a signalfd turns the signal into an ordinary event of the main loop, where closing the serial
// port and the clients can run as usual.
#pragma once

#include "platform/socket_calls.h"

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread (threads started later inherit the mask) and
// returns a non-blocking signalfd that becomes readable when one is pending. Call it before any
// thread starts. Fails naming "pthread_sigmask" or "signalfd".
FdResult open_termination_signals();

// Takes one pending signal from the descriptor: its number, or 0 when none is pending.
int take_termination_signal(int fd);

}  // namespace platform
