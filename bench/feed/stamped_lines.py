"""Sentences as a TCP client received them, each with the kernel's receive stamp when it has one of
its own, for the benchmarks that judge the feed's timing from outside the feeder."""
import socket
import struct

# Linux's values; Python 3.11's socket module does not name them.
SO_TIMESTAMPNS = 35
SCM_TIMESTAMPNS = SO_TIMESTAMPNS
TIMESPEC = struct.Struct("@qq")


class StampedLines:
    """One non-blocking client of a feed; read() gives the whole lines that came since the last
    call, each with its stamp or None."""

    def __init__(self, sock):
        self.sock = sock
        self.partial = b""
        sock.setblocking(False)
        sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def fileno(self):
        return self.sock.fileno()

    def read(self):
        """Empty when nothing came; raises EOFError when the feed closed the connection."""
        data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(TIMESPEC.size))
        if not data:
            raise EOFError
        stamp = None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS:
                seconds, nanoseconds = TIMESPEC.unpack(payload[:TIMESPEC.size])
                stamp = seconds + nanoseconds / 1e9
        lines = (self.partial + data).split(b"\r\n")
        self.partial = lines.pop()
        # TCP stamps the newest segment of a read: only the read's last line has its own.
        last = len(lines) - 1 if not self.partial else -1
        return [(line, stamp if n == last else None) for n, line in enumerate(lines)]

    def close(self):
        self.sock.close()
