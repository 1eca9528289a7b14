#!/usr/bin/python3
"""The feed under attack on its control port, beside an idle feeder in the same run. Two
quarvel-feed processes at 100 ms, X one more each sentence; the attacks go at one of them, all at
once, bounded, on loopback: a ping flood whose pongs are never read, a frame flood from two
subscribers, trickling connections, silent connections held, bursts beyond the connection cap,
subscribers that read and more beyond their cap, requests over the size limits, Connection: close
and HTTP/1.0, junk for a request line. Prints, for each feeder, the p99 deviation of the period
(kernel receive stamps, SO_TIMESTAMPNS, on one TCP client each), the sentences that came out of
order or cut, the ratio of the attacked feeder's p99 to the idle one's against the goal of 1.2,
its peak memory (VmHWM) beside the idle one's plus what the control port's caps allow, what
each attack met, and what each feeder wrote on standard error after its ready line (where Qt's
warnings would be). The attacks and the measuring clients stand for other machines and run at
nice 10, so that on a small machine they take the CPU the feeders leave.
Usage: attack_bench.py BINARY."""
import asyncio
import collections
import multiprocessing
import os
import resource
import select
import socket
import sys
import time

from control_bench import UPGRADE, percentile, start
from stamped_lines import StampedLines

PERIOD_MS = 100
SENTENCES = 600
WARM_UP = 10

# The control port's caps, as its man page gives them.
MAX_CONNECTIONS = 64
MAX_SUBSCRIBERS = 32
STREAM_BACKLOG = 256 * 1024
SUBSCRIBER_READ_BUFFER = 2048
UNANSWERED_BYTES = 80 * 1024
CAPS_BYTES = (MAX_SUBSCRIBERS * (STREAM_BACKLOG + SUBSCRIBER_READ_BUFFER)
              + MAX_CONNECTIONS * UNANSWERED_BYTES)

# Within the caps, and with room for the bursts beyond them and the one-shot requests.
TRICKLERS = 30
HOLDERS = 20
BURST = 24
READERS = MAX_SUBSCRIBERS - 3  # the ping and frame flooders take the other three places
BEYOND = 4  # subscribers that come at once beyond them


def ws_frame(opcode, payload):
    key = b"\x12\x34\x56\x78"
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + key + masked


class Attacks:
    """Every attack at once on one control port, in a process of its own at nice 10; counts what
    each met."""

    def __init__(self, control):
        self.control = control
        self.stop_event = multiprocessing.Event()
        self.results = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=self.main)
        self.process.start()

    def main(self):
        os.nice(10)
        asyncio.run(self.run())

    async def connect(self, receive_buffer=0):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.setblocking(False)
        await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", self.control))
        return sock

    async def exchange(self, data, receive_buffer=0):
        """Sends `data` on a connection of its own and reads until the server closes it: the
        status of the first answer, or 'closed' when none came."""
        loop = asyncio.get_running_loop()
        sock = await self.connect(receive_buffer)
        got = b""
        try:
            await loop.sock_sendall(sock, data)
            while True:
                chunk = await loop.sock_recv(sock, 65536)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        finally:
            sock.close()
        return got[9:12].decode() if got.startswith(b"HTTP/1.") else "closed"

    async def upgrade(self, receive_buffer=0):
        """A subscriber: its socket, and its head's status."""
        loop = asyncio.get_running_loop()
        sock = await self.connect(receive_buffer)
        await loop.sock_sendall(sock, UPGRADE)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = await loop.sock_recv(sock, 1)
            if not chunk:
                break
            head += chunk
        return sock, head[9:12].decode()

    async def ping_flood(self, counts):
        loop = asyncio.get_running_loop()
        pings = ws_frame(0x9, b"ping") * 400
        while True:
            sock, status = await self.upgrade(2048)
            try:
                if status != "101":
                    counts["ping flooder refused " + status] += 1
                    await asyncio.sleep(0.1)
                    continue
                # Never reads: the pongs pile up on its side.
                await asyncio.wait_for(self.send_until_closed(sock, pings), 10)
                counts["ping flooder closed"] += 1
            except asyncio.TimeoutError:
                counts["ping flooder still open after 10 s"] += 1
            finally:
                sock.close()

    async def send_until_closed(self, sock, data):
        loop = asyncio.get_running_loop()
        try:
            while True:
                await loop.sock_sendall(sock, data)
        except OSError:
            pass

    async def frame_flood(self, counts):
        loop = asyncio.get_running_loop()
        frames = ws_frame(0x1, b'{"x":1}') * 200
        while True:
            sock, status = await self.upgrade()
            if status != "101":
                counts["frame flooder refused " + status] += 1
                sock.close()
                await asyncio.sleep(0.1)
                continue
            sender = asyncio.create_task(self.send_until_closed(sock, frames))
            got = b""
            try:
                while True:
                    chunk = await asyncio.wait_for(loop.sock_recv(sock, 65536), 10)
                    if not chunk:
                        break
                    got = (got + chunk)[-4096:]
            except (OSError, asyncio.TimeoutError):
                pass
            sender.cancel()
            sock.close()
            counts["frame flooder closed with 1008" if b"\x03\xf0the stream is read-only" in got
                   else "frame flooder closed otherwise"] += 1

    async def trickler(self, counts):
        loop = asyncio.get_running_loop()
        request = b"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        while True:
            sock = await self.connect()
            got = b""
            try:
                for byte in request:
                    await loop.sock_sendall(sock, bytes([byte]))
                    try:
                        chunk = await asyncio.wait_for(loop.sock_recv(sock, 65536), 1)
                        got += chunk
                        if not chunk or b"\r\n\r\n" in got:
                            break
                    except asyncio.TimeoutError:
                        pass
            except OSError:
                pass
            sock.close()
            counts["trickler answered " + (got[9:12].decode() if got else "nothing")] += 1

    async def holder(self, counts):
        loop = asyncio.get_running_loop()
        while True:
            sock = await self.connect()
            try:
                got = await loop.sock_recv(sock, 65536)
            except OSError:
                got = b""
            sock.close()
            counts["silent connection closed" + (" with " + got[9:12].decode() if got else "")] += 1

    async def bursts(self, counts):
        ask = b"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        while True:
            for status in await asyncio.gather(*(self.exchange(ask) for _ in range(BURST))):
                counts["burst answered " + status] += 1
            await asyncio.sleep(1)

    async def reader(self, counts):
        loop = asyncio.get_running_loop()
        while True:
            sock, status = await self.upgrade()
            try:
                if status == "101":
                    while await loop.sock_recv(sock, 65536):
                        pass
                    counts["reading subscriber closed"] += 1
            except OSError:
                counts["reading subscriber closed"] += 1
            sock.close()
            await asyncio.sleep(0.1)

    async def beyond_subscribers(self, counts):
        while True:
            await asyncio.gather(*(self.beyond_subscriber(counts) for _ in range(BEYOND)))
            await asyncio.sleep(0.2)

    async def beyond_subscriber(self, counts):
        loop = asyncio.get_running_loop()
        sock, status = await self.upgrade()
        got = b""
        until = time.monotonic() + 1
        try:
            # A place it took is given back after a second.
            while status == "101":
                chunk = await asyncio.wait_for(loop.sock_recv(sock, 65536),
                                               until - time.monotonic())
                if not chunk:
                    break
                got = (got + chunk)[-4096:]
        except (OSError, asyncio.TimeoutError):
            pass
        sock.close()
        counts["subscriber beyond the cap closed with 4503" if b"\x11\x97at most" in got
               else "subscriber beyond the cap let in" if status == "101"
               else "subscriber beyond the cap refused " + status] += 1

    async def one_shots(self, counts):
        pad = b"X-Pad: " + b"a" * (87 * 1024) + b"\r\n"
        patch = b'{"x":-4242.5}'
        asks = {
            "87 KB of headers": b"PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n" + pad
            + b"Content-Length: %d\r\n\r\n" % len(patch) + patch,
            "Connection: close": b"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Connection: close\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "HTTP/1.0": b"GET /api/v1/state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
            "junk": b"HELLO\r\n\r\n",
        }
        while True:
            for name, ask in asks.items():
                counts[name + " answered " + await self.exchange(ask)] += 1
            await asyncio.sleep(0.1)

    async def run(self):
        counts = collections.Counter()
        tasks = [self.ping_flood(counts), self.frame_flood(counts), self.frame_flood(counts),
                 self.bursts(counts), self.beyond_subscribers(counts), self.one_shots(counts)]
        tasks += [self.trickler(counts) for _ in range(TRICKLERS)]
        tasks += [self.holder(counts) for _ in range(HOLDERS)]
        tasks += [self.reader(counts) for _ in range(READERS)]
        running = [asyncio.create_task(task) for task in tasks]
        while not self.stop_event.is_set():
            await asyncio.sleep(0.05)
        for task in running:
            if task.done() and task.exception() is not None:
                counts["attack ended by %r" % task.exception()] += 1
        self.results.put(dict(counts))
        self.results.close()
        self.results.join_thread()
        # Python 3.11's wait_for can swallow a cancellation, and an attack would run on: the
        # process ends here, its sockets with it.
        os._exit(0)

    def end(self):
        self.stop_event.set()
        result = self.results.get()
        self.process.join()
        return result


def measure(ports):
    """One client of each feed; reads until every feed sent SENTENCES sentences after the
    warm-up. For each: the stamps of consecutive sentences, and the lines that were cut or came
    out of order (X one more each)."""
    clients = [StampedLines(socket.create_connection(("127.0.0.1", port))) for port in ports]
    poller = select.epoll()
    for c in clients:
        poller.register(c.fileno(), select.EPOLLIN)
    by_fd = {c.fileno(): i for i, c in enumerate(clients)}
    stamps = [[] for _ in clients]  # (sentence number, stamp)
    count = [0] * len(clients)
    last_x = [None] * len(clients)
    broken = [0] * len(clients)
    while min(count) < SENTENCES + WARM_UP:
        for fd, _ in poller.poll(1):
            i = by_fd[fd]
            try:
                lines = clients[i].read()
            except EOFError:
                sys.exit("a feed closed its client")
            for line, stamp in lines:
                count[i] += 1
                fields = line.split(b",")
                try:
                    x = float(fields[8])
                except (IndexError, ValueError):
                    x = None
                if x is None or (last_x[i] is not None and x != last_x[i] + 1):
                    broken[i] += 1
                last_x[i] = x
                if stamp is not None:
                    stamps[i].append((count[i], stamp))
    for c in clients:
        c.close()
    deviations = []
    for series in stamps:
        deviations.append([abs((b - a) * 1000 - PERIOD_MS)
                           for (m, a), (n, b) in zip(series, series[1:])
                           if m > WARM_UP and n == m + 1])
    return deviations, broken


def peak_memory(process):
    with open("/proc/%d/status" % process.pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    binary = sys.argv[1]
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle, idle_tcp, _ = start(binary, "--step", "1,0,0")
    attacked, attacked_tcp, control = start(binary, "--step", "1,0,0")
    attacks = Attacks(control)
    os.nice(10)
    (idle_dev, attacked_dev), (idle_broken, attacked_broken) = measure([idle_tcp, attacked_tcp])
    memory = peak_memory(idle), peak_memory(attacked)
    counts = attacks.end()
    said = []
    for feed in (idle, attacked):
        feed.terminate()
        feed.wait()
        said.append(feed.stderr.read().splitlines())
    print("%d sentences at %d ms on each feed, one attacked on its control port:"
          % (SENTENCES, PERIOD_MS))
    for name, dev, broken in (("idle", idle_dev, idle_broken),
                              ("attacked", attacked_dev, attacked_broken)):
        print("  %-9s period deviation p99 %7.2f ms   p50 %.2f ms   max %.2f ms   "
              "(%d stamped gaps, %d lines cut or out of order)"
              % (name, percentile(dev, 0.99), percentile(dev, 0.5), max(dev, default=0),
                 len(dev), broken))
    ratio = percentile(attacked_dev, 0.99) / max(percentile(idle_dev, 0.99), 1e-6)
    print("  ratio attacked/idle p99: %.2f (goal <= 1.2: %s)"
          % (ratio, "met" if ratio <= 1.2 else "NOT met"))
    over = memory[1] - memory[0]
    print("  peak memory (VmHWM): idle %.1f MB, attacked %.1f MB; the caps allow %.1f MB above "
          "idle (%d subscribers x %d KiB queued and read, %d connections x %d KiB unanswered): %s"
          % (memory[0] / 1e6, memory[1] / 1e6, CAPS_BYTES / 1e6, MAX_SUBSCRIBERS,
             (STREAM_BACKLOG + SUBSCRIBER_READ_BUFFER) // 1024, MAX_CONNECTIONS,
             UNANSWERED_BYTES // 1024, "within" if over <= CAPS_BYTES else "OVER"))
    print("  what the attacks met:")
    for what in sorted(counts):
        print("    %6d  %s" % (counts[what], what))
    for name, lines in zip(("idle", "attacked"), said):
        print("  the %s feeder's standard error after its ready line:" % name)
        for line in lines or ["(nothing)"]:
            print("    " + line)
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    main()
