#!/usr/bin/python3
"""The control port's cost to the feed, measured on the real quarvel-feed. Prints its figures:
- the round trip from a PATCH of X to the first sentence on a TCP client that carries it, against
  one period;
- with 1000 TCP clients at 10 Hz, the p99 deviation of the period (at one client) and the p99
  spread from first to last client of each sentence, with 100 PATCH requests a second and 32
  stream subscribers, and without any control traffic, with the PATCH rate achieved and the
  feeder's CPU time per second of each run.
Sentence times are the kernel's receive stamps (SO_TIMESTAMPNS), taken when the feeder's write
reached each client's socket: the figures are the feeder's, not how soon this script read them.
The load generator and the measuring clients stand for other machines and run at nice 10, so that
on a small machine they take the CPU the feeder leaves; the load average is printed beside the
figures.
Usage: control_bench.py BINARY."""
import asyncio
import http.client
import json
import os
import re
import resource
import select
import socket
import subprocess
import sys
import random
import threading
import multiprocessing
import time

from stamped_lines import StampedLines

CLIENTS = 1000
PERIOD_MS = 100
# A p99 over a few hundred sub-millisecond deviations moves by several times between runs.
SENTENCES = 600
WARM_UP = 10


def start(binary, *args):
    feed = subprocess.Popen([binary, "--tcp", "127.0.0.1:0", "--control", "0",
                             "--interval", str(PERIOD_MS), *args],
                            stderr=subprocess.PIPE, text=True)
    while True:
        line = feed.stderr.readline()
        if not line:
            sys.exit("quarvel-feed ended before it was ready")
        if "ready:" in line:
            tcp = int(re.search(r"tcp 127\.0\.0\.1:(\d+)", line).group(1))
            control = int(re.search(r"control http://127\.0\.0\.1:(\d+)/", line).group(1))
            # Every change is told on standard error: a pipe left unread would stop the feeder.
            threading.Thread(target=feed.stderr.read, daemon=True).start()
            return feed, tcp, control


def cpu_seconds(process):
    """The user and system time the process used so far."""
    with open("/proc/%d/stat" % process.pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))] if values else float("nan")


def round_trip(binary, samples=200):
    feed, tcp, control = start(binary)
    client = socket.create_connection(("127.0.0.1", tcp))
    api = http.client.HTTPConnection("127.0.0.1", control)
    times = []
    buffer = b""
    for i in range(samples):
        value = 1000 + i
        # Anywhere in the period, not just after a sentence arrived.
        time.sleep(random.uniform(0, PERIOD_MS / 1000))
        t0 = time.monotonic()
        api.request("PATCH", "/api/v1/state", json.dumps({"x": value}))
        api.getresponse().read()
        wanted = b",F,%d.00," % value
        while True:
            lines = buffer.split(b"\r\n")
            buffer = lines.pop()
            if any(wanted in line for line in lines):
                break
            buffer += client.recv(65536)
        times.append((time.monotonic() - t0) * 1000)
    feed.terminate()
    feed.wait()
    return times


UPGRADE = (b"GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           b"Sec-WebSocket-Version: 13\r\n\r\n")
PATCH_RATE = 100
PATCH_CONNECTIONS = 4
# As many as the control port takes at once.
SUBSCRIBERS = 32


class Traffic:
    """PATCH_RATE requests a second and SUBSCRIBERS stream subscribers that read all they are
    sent, in a process of their own so that they do not slow the measuring clients.

    One asyncio loop on raw sockets: each of PATCH_CONNECTIONS keep-alive connections sends on its
    own fixed schedule and catches up when an answer came late, so the rate holds however the
    answers bunch. The subscribers read the bytes without decoding the WebSocket frames: a
    subscriber that decoded each message (one state per PATCH to each of them, 5000 a second) took
    the loop's time from the PATCHes, and the generator, not the feeder, set the rate."""

    def __init__(self, control):
        self.control = control
        self.stop_event = multiprocessing.Event()
        self.results = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=self.main, daemon=True)
        self.process.start()

    def main(self):
        os.nice(10)
        asyncio.run(self.run())

    async def subscriber(self, received):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.control)
        writer.write(UPGRADE)
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit("the stream refused a subscriber: %r" % head)
        while True:
            data = await reader.read(65536)
            if not data:
                sys.exit("the stream closed a subscriber that reads")
            received[0] += len(data)

    async def patcher(self, index, start, counts):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.control)
        sent = 0
        while True:
            due = start + (sent * PATCH_CONNECTIONS + index) / PATCH_RATE
            await asyncio.sleep(max(0, due - time.monotonic()))
            body = json.dumps({"y": sent % 500}).encode()
            writer.write(b"PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         b"application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: (\d+)", head).group(1))
            await reader.readexactly(length)
            counts[0 if head.startswith(b"HTTP/1.1 200") else 1] += 1
            sent += 1

    async def run(self):
        received = [0]
        counts = [0, 0]  # answered 200, answered otherwise
        subscribers = [asyncio.create_task(self.subscriber(received)) for _ in range(SUBSCRIBERS)]
        start = time.monotonic()
        patchers = [asyncio.create_task(self.patcher(i, start, counts))
                    for i in range(PATCH_CONNECTIONS)]
        while not self.stop_event.is_set():
            await asyncio.sleep(0.05)
        elapsed = time.monotonic() - start
        for task in subscribers + patchers:
            task.cancel()
        await asyncio.gather(*subscribers, *patchers, return_exceptions=True)
        self.results.put((counts[0], counts[1], elapsed, received[0]))

    def end(self):
        """(PATCHes answered 200, answered otherwise, seconds, bytes the subscribers read)."""
        self.stop_event.set()
        result = self.results.get()
        self.process.join()
        return result


def measure(tcp, results):
    """In a process of its own at nice 10: connects the clients, reads until SENTENCES sentences
    after the warm-up reached every client, and puts the stamps of client 0 and the spreads."""
    os.nice(10)
    clients = [StampedLines(socket.create_connection(("127.0.0.1", tcp)))
               for _ in range(CLIENTS)]
    poller = select.epoll()
    for c in clients:
        poller.register(c.fileno(), select.EPOLLIN)
    by_fd = {c.fileno(): i for i, c in enumerate(clients)}
    arrivals = {}  # sentence -> [first, last, clients stamped, clients in all]
    first_client_times = []  # (sentence number at client 0, stamp)
    seen_at_first = 0
    done = []  # per sentence every client got: its spread, or None when a stamp is missing
    while len(done) < SENTENCES + WARM_UP:
        for fd, _ in poller.poll(5):
            i = by_fd[fd]
            try:
                lines = clients[i].read()
            except EOFError:
                sys.exit("a TCP client was closed")
            for line, when in lines:
                a = arrivals.setdefault(line, [None, None, 0, 0])
                a[3] += 1
                if when is not None:
                    a[0] = when if a[0] is None else min(a[0], when)
                    a[1] = when if a[1] is None else max(a[1], when)
                    a[2] += 1
                if i == 0:
                    seen_at_first += 1
                    if when is not None:
                        first_client_times.append((seen_at_first, when))
                if a[3] == CLIENTS:
                    done.append(a[1] - a[0] if a[2] == CLIENTS else None)
    results.put((first_client_times, done))
    for c in clients:
        c.close()


def fan_out(binary, control_traffic):
    feed, tcp, control = start(binary, "--wait-clients", str(CLIENTS))
    traffic = Traffic(control) if control_traffic else None
    started = time.monotonic()
    results = multiprocessing.Queue()
    clients = multiprocessing.Process(target=measure, args=(tcp, results), daemon=True)
    clients.start()
    try:
        first_client_times, done = results.get(timeout=300)
    except Exception:
        feed.kill()
        sys.exit("the measuring clients gave no result (exit status %s)" % clients.exitcode)
    clients.join()
    cpu = cpu_seconds(feed) / (time.monotonic() - started)
    extra = traffic.end() if traffic else None
    feed.terminate()
    feed.wait()
    gaps = [abs((b - a) * 1000 - PERIOD_MS)
            for (m, a), (n, b) in zip(first_client_times, first_client_times[1:])
            if m > WARM_UP and n == m + 1]
    spreads = [s * 1000 for s in done[WARM_UP:] if s is not None]
    unstamped = sum(1 for s in done[WARM_UP:] if s is None)
    return (percentile(gaps, 0.99), percentile(spreads, 0.99), extra, cpu, unstamped,
            percentile(gaps, 0.5))


def main():
    binary = sys.argv[1]
    # The machine's load is part of every figure here.
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    times = round_trip(binary)
    print("PATCH of X to the first TCP sentence carrying it (%d samples, period %d ms):"
          % (len(times), PERIOD_MS))
    print("  p50 %.1f ms   p99 %.1f ms   (p50/period %.2f)"
          % (percentile(times, 0.5), percentile(times, 0.99),
             percentile(times, 0.5) / PERIOD_MS))
    quiet = fan_out(binary, False)
    busy = fan_out(binary, True)
    print("%d TCP clients at %d ms, %d sentences:" % (CLIENTS, PERIOD_MS, SENTENCES))
    print("  without control traffic:  period deviation p99 %7.2f ms   spread p99 %7.2f ms"
          "   deviation p50 %.2f ms   feeder CPU %.0f %%   (%d sentences without every stamp)"
          % (quiet[0], quiet[1], quiet[5], quiet[3] * 100, quiet[4]))
    patches, refused, seconds, received = busy[2]
    if refused:
        # Refused traffic costs the feeder next to nothing: the figures would be false.
        sys.exit("the control port refused %d of the PATCHes" % refused)
    print("  with %d PATCH/s asked, %.1f/s achieved (%d answered 200, %d otherwise, %.1f s), "
          "%d stream subscribers (%.1f MB read):"
          % (PATCH_RATE, (patches + refused) / seconds, patches, refused, seconds, SUBSCRIBERS,
             received / 1e6))
    print("                            period deviation p99 %7.2f ms   spread p99 %7.2f ms"
          "   deviation p50 %.2f ms   feeder CPU %.0f %%   (%d sentences without every stamp)"
          % (busy[0], busy[1], busy[5], busy[3] * 100, busy[4]))
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    print("  ratio with/without: deviation %.2f, spread %.2f (goal <= 1.2)"
          % (busy[0] / quiet[0], busy[1] / quiet[1]))


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    main()
