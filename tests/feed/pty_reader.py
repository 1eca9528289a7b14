#!/usr/bin/python3
"""A serial reader of a pseudo-terminal the feeder made: opens LINK as any reader would, waits
STALL seconds before its first read, writes the first COUNT lines it gets to standard output as
they came (CR LF kept), then holds the line LINGER seconds more without reading before it lets
go. Ends with status 3 when the lines did not come within 20 s."""
import os
import select
import sys
import time

link, count = sys.argv[1], int(sys.argv[2])
stall = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
linger = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0

fd = os.open(link, os.O_RDONLY | os.O_NOCTTY)
time.sleep(stall)
data = b""
deadline = time.monotonic() + 20
while data.count(b"\n") < count:
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        sys.exit(3)
    data += os.read(fd, 65536)
sys.stdout.buffer.write(b"".join(line + b"\n" for line in data.split(b"\n")[:count]))
sys.stdout.flush()
time.sleep(linger)
os.close(fd)
