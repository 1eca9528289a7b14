#!/usr/bin/python3
"""The control port's cost to the feed, measured on the real quarvel-feed. Prints its figures:
- the round trip from a PATCH of X to the first sentence on a TCP client that carries it, against
  one period;
- with 1000 TCP clients at 10 Hz, the p99 deviation of the period (at one client) and the p99
  spread from first to last client of each sentence, with 100 PATCH requests a second and 50
  stream subscribers, and without any control traffic. Usage: control_bench.py BINARY."""
import asyncio
import http.client
import json
import re
import resource
import select
import socket
import subprocess
import sys
import random
import multiprocessing
import time

import websockets

CLIENTS = 1000
PERIOD_MS = 100
SENTENCES = 150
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
            return feed, tcp, control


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


class Traffic:
    """100 PATCH requests a second and 50 stream subscribers that read, in a process of their
    own so that they do not slow the measuring clients."""

    def __init__(self, control):
        self.control = control
        self.stop_event = multiprocessing.Event()
        self.counts = multiprocessing.Array("q", 2)
        self.process = multiprocessing.Process(target=lambda: asyncio.run(self.run()))
        self.process.start()

    @property
    def stop(self):
        return self.stop_event.is_set()

    async def subscriber(self):
        async with websockets.connect("ws://127.0.0.1:%d/api/v1/stream" % self.control) as ws:
            while not self.stop:
                try:
                    await asyncio.wait_for(ws.recv(), 0.5)
                    self.counts[1] += 1
                except asyncio.TimeoutError:
                    pass

    async def patcher(self):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.control)
        next_at = time.monotonic()
        while not self.stop:
            body = json.dumps({"y": self.counts[0] % 500}).encode()
            writer.write(b"PATCH /api/v1/state HTTP/1.1\r\nHost: b\r\nContent-Type: "
                         b"application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: (\d+)", head).group(1))
            await reader.readexactly(length)
            self.counts[0] += 1
            next_at += 0.01
            await asyncio.sleep(max(0, next_at - time.monotonic()))
        writer.close()

    async def run(self):
        await asyncio.gather(self.patcher(), *(self.subscriber() for _ in range(50)))

    def end(self):
        self.stop_event.set()
        self.process.join()
        return self.counts[0], self.counts[1]


def fan_out(binary, control_traffic):
    feed, tcp, control = start(binary, "--wait-clients", str(CLIENTS))
    traffic = Traffic(control) if control_traffic else None
    clients = [socket.create_connection(("127.0.0.1", tcp)) for _ in range(CLIENTS)]
    poller = select.epoll()
    for i, c in enumerate(clients):
        c.setblocking(False)
        poller.register(c.fileno(), select.EPOLLIN)
    by_fd = {c.fileno(): i for i, c in enumerate(clients)}
    partial = [b""] * CLIENTS
    arrivals = {}  # sentence -> [first, last, count]
    first_client_times = []
    done = []
    while len(done) < SENTENCES + WARM_UP:
        for fd, _ in poller.poll(5):
            now = time.monotonic()
            i = by_fd[fd]
            data = clients[i].recv(65536)
            if not data:
                sys.exit("a TCP client was closed")
            lines = (partial[i] + data).split(b"\r\n")
            partial[i] = lines.pop()
            for line in lines:
                a = arrivals.setdefault(line, [now, now, 0])
                a[1] = now
                a[2] += 1
                if i == 0:
                    first_client_times.append(now)
                if a[2] == CLIENTS:
                    done.append(a[1] - a[0])
    extra = traffic.end() if traffic else (0, 0)
    feed.terminate()
    feed.wait()
    for c in clients:
        c.close()
    gaps = [abs((b - a) * 1000 - PERIOD_MS)
            for a, b in zip(first_client_times[WARM_UP:], first_client_times[WARM_UP + 1:])]
    spreads = [s * 1000 for s in done[WARM_UP:]]
    return percentile(gaps, 0.99), percentile(spreads, 0.99), extra


def main():
    binary = sys.argv[1]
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
          % quiet[:2])
    print("  with 100 PATCH/s and 50 stream subscribers (%d PATCHes, %d messages):"
          % busy[2])
    print("                            period deviation p99 %7.2f ms   spread p99 %7.2f ms"
          % busy[:2])
    print("  ratio with/without: deviation %.2f, spread %.2f (goal <= 1.2)"
          % (busy[0] / quiet[0], busy[1] / quiet[1]))


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    main()
