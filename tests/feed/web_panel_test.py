#!/usr/bin/python3
"""The web panel in a real browser, headless Chromium against the real quarvel-feed, as a table of
cases, each with a feeder of its own: the page and a TCP client see the same sentence, from the
port itself, through a tunnel as ssh -L makes one, and over https and wss; another site's page and
a name rebound to 127.0.0.1 move nothing; a feeder killed, or silent past three heartbeats, greys
the page out and says since when; a restart is marked in the sentence list and a mere reconnect
is not; a 400 px window scrolls nowhere sideways; token mode gets the stream; a 1 ms period keeps
the tab connected; the page is usable from the keyboard; the plot has a point per streamed
sentence at the feeder's own X and Y; an output's failure, its reason and recovery show; faults
typed on the page are refused with a reason or put in force; a replay's progress shows. Qt says nothing of its own on standard error. A screenshot of each case
goes to $QUARVEL_ARTIFACTS (else web_panel_artifacts in the working folder). Usage: BINARY."""
import base64
import hashlib
import http.server
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 30  # seconds: a bound on each wait, not a speed requirement
DAY = "86400000"  # ms: the sentences a case sees come from Single, not from the period


class Feeder:
    """A run of quarvel-feed, its addresses read from its ready line."""

    def __init__(self, binary, *args, control="0", tcp=True):
        command = [binary, "--control", control] + (["--tcp", "127.0.0.1:0"] if tcp else
                                                    ["--no-tcp"]) + list(args)
        self.process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
        line = self.ready_line()
        self.url = re.search(r"control (https?://\S+/)", line).group(1)
        self.port = int(re.search(r":(\d+)/$", self.url).group(1))
        found = re.search(r"tcp 127\.0\.0\.1:(\d+)", line)
        self.tcp_port = int(found.group(1)) if found else None

    def ready_line(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if line.startswith("quarvel-feed: ready:"):
                return line
            if not line and self.process.poll() is not None:
                break
        raise AssertionError("no ready line from quarvel-feed")

    def client(self):
        return socket.create_connection(("127.0.0.1", self.tcp_port), timeout=WAIT)

    def values_of_x(self, until):
        """The values of X the feeder was told to take, as its stderr names them, up to `until`."""
        values = []
        while True:
            line = self.process.stderr.readline()
            if not line:
                return values
            found = re.search(r" set x '([^']*)'", line)
            if found:
                values.append(found.group(1))
                if found.group(1) == until:
                    return values

    def stop(self):
        """Ends the run in order; every refusal was told in our words, on the wire: Qt wrote
        nothing of its own."""
        self.process.terminate()
        self.process.wait(WAIT)
        told = [line for line in self.process.stderr.read().splitlines()
                if not line.startswith("quarvel-feed: ")]
        assert not told, told

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()


class Tunnel:
    """Forwards each connection to 127.0.0.1:PORT from a port of its own, byte for byte, as
    ssh -L PORT:127.0.0.1:PORT does; cut() drops the connections it carries and goes on
    listening, as a network that hiccups."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.accepted = 0
        self.live = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            try:
                far = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                near.close()
                continue
            with self.lock:
                self.accepted += 1
                self.live += [near, far]
            for source, sink in ((near, far), (far, near)):
                threading.Thread(target=self.pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            live, self.live = self.live, []
        for s in live:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.cut()
        self.listener.close()


# Another site's page: it sends the control port a "simple" POST, which needs no preflight, a
# PATCH, and opens its stream, and tells what came of each.
HOSTILE_PAGE = """<!doctype html><title>elsewhere</title><script>
const target = "http://127.0.0.1:%d";
window.outcome = {};
fetch(target + "/api/v1/single", {method: "POST", mode: "no-cors", body: "x"})
  .then(() => { window.outcome.post = "sent"; }, () => { window.outcome.post = "failed"; });
fetch(target + "/api/v1/state", {method: "PATCH", body: '{"frame":"este"}'})
  .then(() => { window.outcome.patch = "answered"; }, () => { window.outcome.patch = "failed"; });
const ws = new WebSocket("ws://127.0.0.1:%d/api/v1/stream");
ws.onopen = () => { window.outcome.stream = "open"; };
ws.onclose = () => { window.outcome.stream = window.outcome.stream || "refused"; };
</script>"""


def serve_hostile_page(control_port):
    page = (HOSTILE_PAGE % (control_port, control_port)).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def state_of(port, token=None):
    """The state as a client of the port reads it, beside the browser."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        auth = "Authorization: Bearer %s\r\n" % token if token else ""
        s.sendall(("GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n%sConnection: close\r\n\r\n"
                   % auth).encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return json.loads(answer.split(b"\r\n\r\n", 1)[1])


def page_state(driver):
    return json.loads(driver.execute_script("return fetch('/api/v1/state').then(r => r.text())"))


def sentence_carrying(client, text):
    """The first sentence on `client` that carries `text`. Before it may come only the sentence
    the feeder sends at start, at the position it started from."""
    received = b""
    before = []
    while True:
        while b"\r\n" not in received:
            chunk = client.recv(4096)
            if not chunk:
                raise AssertionError("the TCP client was closed")
            received += chunk
        line, received = received.split(b"\r\n", 1)
        line = line.decode()
        if text in line:
            return line
        before.append(line)
        assert len(before) == 1 and ",0.00,0.00,0.00," in line, before


def shown_sentences(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#sentences .sentence')].map(e => e.textContent)")


def waiter(driver, seconds=WAIT):
    return WebDriverWait(driver, seconds, poll_frequency=0.05)


def connected(driver):
    waiter(driver).until(lambda d: d.find_element(By.ID, "link").text == "connected")


def type_into(driver, field, text):
    edit = driver.find_element(By.ID, field)
    edit.clear()
    edit.send_keys(text + Keys.ENTER)


def single_shows_on_both(driver, client, x):
    """X typed and Single pressed: the sentence on the TCP client is the one the page shows."""
    type_into(driver, "x", x)
    waiter(driver).until(lambda d: page_state(d)["x"]["text"] == x)
    driver.find_element(By.ID, "single").click()
    on_tcp = sentence_carrying(client, ",%.2f," % float(x))
    waiter(driver).until(lambda d: on_tcp in shown_sentences(d))
    return on_tcp


# The cases. Each gets the browser and what the run made, starts its own feeder and ends it.

def case_page_and_tcp_client(ctx):
    feed = Feeder(ctx.binary, "--interval", DAY)
    try:
        client = feed.client()
        driver = ctx.driver
        driver.get(feed.url)
        connected(driver)
        wait = waiter(driver)
        # The frames and the longest period come from the feeder, which takes them from telegram/.
        state = page_state(driver)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#frames label"))
        captions = [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "#frames label")]
        assert captions and captions == [f["caption"] for f in state["frames"]], captions
        words = [e.get_attribute("id") for e in
                 driver.find_elements(By.CSS_SELECTOR, "#frames input[type=radio]")]
        assert words == ["frame-" + f["word"] for f in state["frames"]], words
        interval_max = driver.find_element(By.ID, "interval").get_attribute("max")
        assert interval_max == str(state["interval_ms_max"]), interval_max
        # A frame picked on the page is the word the feeder reads.
        for frame in (state["frames"][1]["word"], state["frames"][0]["word"]):
            driver.find_element(By.ID, "frame-" + frame).click()
            wait.until(lambda d: page_state(d)["frame"] == frame)

        edit = driver.find_element(By.ID, "x")
        edit.clear()
        # Typed, the value is not meant yet: nothing goes until Enter, and then the whole of it.
        edit.send_keys("1234.567")
        edit.send_keys(Keys.ENTER)
        wait.until(lambda d: page_state(d)["x"]["text"] == "1234.567")
        taken = feed.values_of_x("1234.567")
        partial = [v for v in taken if v and "1234.567".startswith(v) and v != "1234.567"]
        assert not partial and taken[-1] == "1234.567", taken
        # Beside the edit, the value as the sentences carry it, as the feeder answered it.
        wait.until(ready.text_to_be_present_in_element((By.ID, "x-sent"), "1234.57"))
        # Leaving the edit means it too, once.
        edit.send_keys(Keys.BACKSPACE)
        driver.find_element(By.ID, "z").click()
        wait.until(lambda d: page_state(d)["x"]["text"] == "1234.56")
        assert feed.values_of_x("1234.56") == ["1234.56"]
        driver.find_element(By.ID, "single").click()
        on_tcp = sentence_carrying(client, ",1234.56,")
        wait.until(lambda d: on_tcp in shown_sentences(d))
        # Each sentence with the time it was sent, in the browser's local time.
        entry = driver.find_elements(By.CSS_SELECTOR, "#sentences li.entry")[-1]
        stamp = entry.find_element(By.TAG_NAME, "time").text
        assert re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3}", stamp), stamp

        # The spinner: Y wraps at its end as the desktop panel's does, X stops.
        y = driver.find_element(By.ID, "y")
        y.clear()
        y.send_keys("20000")
        driver.find_element(By.CSS_SELECTOR, "button[data-axis=y][data-dir='1']").click()
        wait.until(lambda d: y.get_attribute("value") == "-20000")
        x = driver.find_element(By.ID, "x")
        x.clear()
        x.send_keys("19999.5")
        driver.find_element(By.CSS_SELECTOR, "button[data-axis=x][data-dir='1']").click()
        wait.until(lambda d: page_state(d)["x"]["text"] == "20000")
        assert x.get_attribute("value") == "20000", x.get_attribute("value")
        ctx.shot("page_and_tcp_client")
        feed.stop()
    finally:
        feed.kill()


def case_tunnel(ctx):
    """Through a tunnel from another port, to a loopback name: the page works as it does."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    tunnel = Tunnel(feed.port)
    try:
        client = feed.client()
        ctx.driver.get("http://localhost:%d/" % tunnel.port)
        connected(ctx.driver)
        single_shows_on_both(ctx.driver, client, "777")
        ctx.shot("tunnel")
        feed.stop()
    finally:
        tunnel.close()
        feed.kill()


def case_hostile_page(ctx):
    """Another site's page asks, and nothing moves; the answers say why (403)."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    hostile = serve_hostile_page(feed.port)
    try:
        before = state_of(feed.port)
        ctx.driver.get("http://127.0.0.1:%d/" % hostile.server_address[1])
        waiter(ctx.driver).until(lambda d: len(d.execute_script("return window.outcome")) == 3)
        outcome = ctx.driver.execute_script("return window.outcome")
        # A no-cors POST always looks sent to the page: the count tells whether it acted.
        assert outcome["patch"] == "failed" and outcome["stream"] == "refused", outcome
        after = state_of(feed.port)
        assert (after["counters"]["sentences"], after["frame"]) == \
            (before["counters"]["sentences"], before["frame"]), (before, after)
        ctx.shot("hostile_page")
        feed.stop()
    finally:
        hostile.shutdown()
        feed.kill()


def case_rebinding(ctx):
    """A name rebound to 127.0.0.1: the port does not serve its page, nor act for it."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    try:
        before = state_of(feed.port)["counters"]["sentences"]
        ctx.driver.get("http://rebound.example:%d/" % feed.port)
        assert "Host names another server" in ctx.driver.page_source, ctx.driver.page_source[:300]
        status = ctx.driver.execute_script(
            "return fetch('/api/v1/single', {method: 'POST'}).then(r => r.status)")
        assert status == 421, status
        assert state_of(feed.port)["counters"]["sentences"] == before
        ctx.shot("rebinding")
        feed.stop()
    finally:
        feed.kill()


# Every control of the page, and whether it is disabled, a fieldset's disabling included.
CONTROLS = """return [...document.querySelectorAll('#controls input, #controls textarea, #controls button')]
    .map(e => [e.id || e.getAttribute('aria-label') || e.textContent, e.matches(':disabled')]);"""


def case_feeder_killed(ctx):
    """With the feeder gone, every control is disabled within 3 s and the page says since when."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        controls = driver.execute_script(CONTROLS)
        assert len(controls) > 10 and not any(off for _, off in controls), controls
    finally:
        feed.kill()
    # A bound on how soon the page tells, as the issue asks: polled, not slept.
    waiter(driver, 3).until(
        lambda d: all(off for _, off in d.execute_script(CONTROLS)))
    waiter(driver, 3).until(lambda d: re.fullmatch(
        r"feeder not reachable since \d\d:\d\d:\d\d", d.find_element(By.ID, "link").text))
    ctx.shot("feeder_killed")


def case_silent_feeder(ctx):
    """A feeder that stops answering without closing anything (SIGSTOP, as a network that drops
    everything) is taken as gone once its heartbeats stop; back, it is the same run."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        heartbeat = page_state(driver)["heartbeat_ms"] / 1000
        feed.process.send_signal(signal.SIGSTOP)
        try:
            # Three heartbeats of silence, and the page's own look once a second.
            waiter(driver, 3 * heartbeat + WAIT).until(lambda d: re.fullmatch(
                r"feeder not reachable since \d\d:\d\d:\d\d", d.find_element(By.ID, "link").text))
            assert all(off for _, off in driver.execute_script(CONTROLS))
            ctx.shot("silent_feeder")
        finally:
            feed.process.send_signal(signal.SIGCONT)
        connected(driver)
        marks = driver.find_elements(By.CSS_SELECTOR, "#sentences li.restart")
        assert marks == [], [m.text for m in marks]
        feed.stop()
    finally:
        feed.kill()


def case_restart_marked(ctx):
    """A reconnect to the same run leaves the list as it was; a new feeder on the same port is
    marked in it, and the page follows the new run."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    tunnel = Tunnel(feed.port)
    driver = ctx.driver
    marks = lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, "#sentences li.restart")]
    try:
        client = feed.client()
        driver.get("http://localhost:%d/" % tunnel.port)
        connected(driver)
        first = single_shows_on_both(driver, client, "11")
        # The way to the feeder breaks and comes back: the page's state and stream come again.
        accepted = tunnel.accepted
        tunnel.cut()
        waiter(driver).until(lambda d: tunnel.accepted >= accepted + 2 and
                             d.find_element(By.ID, "link").text == "connected")
        second = single_shows_on_both(driver, client, "22")
        assert marks(driver) == [], marks(driver)
        shown = shown_sentences(driver)
        assert shown.count(first) == 1 and shown.count(second) == 1, shown
        feed.kill()
        feed = Feeder(ctx.binary, "--interval", DAY, control=str(feed.port))
        client = feed.client()
        waiter(driver).until(lambda d: len(marks(d)) == 1)
        assert re.fullmatch(r"feeder restarted \d\d:\d\d:\d\d", marks(driver)[0]), marks(driver)
        connected(driver)
        third = single_shows_on_both(driver, client, "33")
        # Old sentences above the mark, the new run's below it.
        texts = driver.execute_script(
            "return [...document.querySelectorAll('#sentences li')].map(e => e.className + ' ' +"
            " (e.querySelector('.sentence') || e).textContent)")
        order = [i for i, t in enumerate(texts) if second in t or t.startswith("restart")
                 or third in t]
        assert len(order) == 3 and texts[order[1]].startswith("restart"), texts
        # The page took the new run's state afresh.
        assert page_state(driver)["run_id"] == driver.execute_script("return runId")
        ctx.shot("restart_marked")
        feed.stop()
    finally:
        tunnel.close()
        feed.kill()


def case_narrow_window(ctx):
    """At 400 px nothing scrolls sideways and the longest sentence shows whole, its checksum
    in view."""
    far = "-1e19"
    feed = Feeder(ctx.binary, "--interval", DAY, "-x", far, "-y", far, "-z", far)
    driver = ctx.driver
    try:
        # The viewport itself, whatever least width the browser gives a window.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 400, "height": 900, "deviceScaleFactor": 1,
                                "mobile": False})
        driver.get(feed.url)
        connected(driver)
        driver.find_element(By.ID, "single").click()
        waiter(driver).until(lambda d: len(shown_sentences(d)) >= 2)
        sentence = shown_sentences(driver)[-1]
        assert len(sentence) > 118 and re.search(r"\*[0-9A-F]{2}$", sentence), sentence
        widths = driver.execute_script("""
            const page = document.documentElement, list = document.getElementById('sentences');
            return [page.scrollWidth, page.clientWidth, list.scrollWidth, list.clientWidth];""")
        assert widths[0] <= widths[1] and widths[2] <= widths[3], widths
        assert widths[1] <= 400, widths
        # The checksum's own box lies inside the list's and the window's.
        inside = driver.execute_script("""
            const spans = document.querySelectorAll('#sentences .sentence');
            const text = spans[spans.length - 1].lastChild;
            const range = document.createRange();
            range.setStart(text, text.length - 3);
            range.setEnd(text, text.length);
            const box = range.getBoundingClientRect();
            const list = document.getElementById('sentences').getBoundingClientRect();
            return [box.left >= list.left, box.right <= list.right,
                    box.right <= document.documentElement.clientWidth, box.width > 0];""")
        assert all(inside), inside
        ctx.shot("narrow_window")
        feed.stop()
    finally:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        feed.kill()


def case_token_mode(ctx):
    """With a token, the page asks for it once, trades it for a cookie it cannot read, and gets
    the stream: each sentence once, the first one too."""
    token_file = os.path.join(ctx.folder, "token")
    with open(token_file, "w") as f:
        f.write("web-s3cret\n")
    os.chmod(token_file, 0o600)
    feed = Feeder(ctx.binary, "--interval", DAY, "--control-token", token_file)
    driver = ctx.driver
    try:
        client = feed.client()
        driver.get(feed.url)
        wait = waiter(driver)
        wait.until(lambda d: d.find_element(By.ID, "token-row").is_displayed())
        assert driver.find_element(By.ID, "link").text == "token needed"
        type_into(driver, "token", "wrong")
        wait.until(ready.text_to_be_present_in_element((By.ID, "error"), "refused this token"))
        type_into(driver, "token", "web-s3cret")
        connected(driver)
        assert not driver.find_element(By.ID, "token-row").is_displayed()
        assert "quarvel_session" not in driver.execute_script("return document.cookie")
        start = state_of(feed.port, "web-s3cret")["last_sentence"].rstrip("\r\n")
        wait.until(lambda d: start in shown_sentences(d))
        sent = single_shows_on_both(driver, client, "55")
        # The stream carried it: a page that polled would not have it this soon, nor once only.
        shown = shown_sentences(driver)
        assert shown.count(start) == 1 and shown.count(sent) == 1, shown
        assert len(shown) == 2, shown
        ctx.shot("token_mode")
        feed.stop()
    finally:
        feed.kill()


def case_fast_period(ctx):
    """At a period of 1 ms the tab stays connected, and sentences keep arriving, for seconds."""
    feed = Feeder(ctx.binary, "--interval", "1")
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        seen = set()
        links = set()
        # Five seconds at least, and until ten sentences have been seen: a loaded machine slows
        # the browser and each look at the page, not the feed, so the count is bounded, not timed.
        least = time.monotonic() + 5
        bound = time.monotonic() + WAIT
        while time.monotonic() < least or (len(seen) < 10 and time.monotonic() < bound):
            shown = shown_sentences(driver)
            if shown:
                seen.add(shown[-1])
            links.add(driver.find_element(By.ID, "link").text)
            time.sleep(0.2)
        assert links == {"connected"}, links
        assert len(seen) >= 10, seen
        count = state_of(feed.port)["counters"]["sentences"]
        assert count > 1000, count
        ctx.shot("fast_period")
        feed.stop()
    finally:
        feed.kill()


def case_keyboard_and_labels(ctx):
    """Every field has a label, every button a name, the list is read out politely, and Tab
    reaches the buttons: Single pressed from the keyboard sends a sentence."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        unnamed = driver.execute_script("""
            const named = e => (e.labels && e.labels.length > 0) || e.getAttribute('aria-label') ||
                               e.getAttribute('aria-labelledby');
            return [...document.querySelectorAll('input, output')].filter(e => !named(e))
                .map(e => e.outerHTML).concat([...document.querySelectorAll('button')]
                .filter(e => !e.getAttribute('aria-label') && !/\\w/.test(e.textContent))
                .map(e => e.outerHTML));""")
        assert unnamed == [], unnamed
        live = driver.find_element(By.ID, "sentences").get_attribute("aria-live")
        assert live == "polite", live
        driver.execute_script("document.activeElement.blur()")
        reached = []
        for _ in range(40):
            ActionChains(driver).send_keys(Keys.TAB).perform()
            reached.append(driver.switch_to.active_element.get_attribute("id") or
                           driver.switch_to.active_element.get_attribute("aria-label"))
            if reached[-1] == "single":
                break
        assert "x" in reached and "X up" in reached and reached[-1] == "single", reached
        before = state_of(feed.port)["counters"]["sentences"]
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        waiter(driver).until(
            lambda d: state_of(feed.port)["counters"]["sentences"] == before + 1)
        waiter(driver).until(lambda d: len(shown_sentences(d)) == 2)
        ctx.shot("keyboard_and_labels")
        feed.stop()
    finally:
        feed.kill()


def plot_points(driver):
    return int(driver.find_element(By.ID, "plot").get_attribute("data-points"))


def case_plot(ctx):
    """Each sentence of the stream is a point of the track, at the position the feeder holds:
    with Norte the sentence swaps X and Y, the plot does not."""
    feed = Feeder(ctx.binary, "--interval", DAY, "--frame", "norte", "-x", "12.5", "-y", "-34")
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        # The sentence sent at start came before the page: it is listed, not streamed.
        waiter(driver).until(lambda d: len(shown_sentences(d)) == 1)
        sent = 4
        for i in range(sent):
            driver.find_element(By.ID, "single").click()
            waiter(driver).until(lambda d: len(shown_sentences(d)) == i + 2)
        waiter(driver).until(lambda d: plot_points(d) == sent)
        last = json.loads(driver.find_element(By.ID, "plot").get_attribute("data-last"))
        assert last == {"x": 12.5, "y": -34, "frame": "norte"}, last
        assert ",-34.00,12.50," in shown_sentences(driver)[-1], shown_sentences(driver)[-1]
        legend = driver.find_element(By.ID, "plot-legend").text
        assert all(f["caption"] in legend for f in page_state(driver)["frames"]), legend
        ctx.shot("plot")
        feed.stop()
    finally:
        feed.kill()


def closed_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def case_outputs_and_track(ctx):
    """A UDP destination nobody listens on: the page tells why it fails, beside its counts, and
    when it recovered once a reader came; the track of a moving position fills the plot, capped,
    with Z and the rate under it."""
    track = os.path.join(ctx.folder, "circle.csv")
    with open(track, "w") as f:
        for i in range(120):
            a = i * 2 * 3.14159265 / 120
            f.write("%.3f,%.3f,%.3f,%s\n" % (300 + 200 * math.cos(a), -150 + 200 * math.sin(a),
                                             10 * math.sin(3 * a), ("proa", "este")[i // 60]))
    port = closed_udp_port()
    feed = Feeder(ctx.binary, "--interval", "20", "--track", track, "--udp", "127.0.0.1:%d" % port)
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        outputs = lambda d: d.find_element(By.ID, "outputs").text
        waiter(driver).until(lambda d: "Connection refused" in outputs(d))
        assert re.search(r"udp 127\.0\.0\.1:\d+: \d+ sent, [1-9]\d* failed", outputs(driver)), \
            outputs(driver)
        assert driver.find_element(By.ID, "pace").text == "every 20 ms"
        # A reader comes to the port: the output recovers, and the page says after how many.
        reader = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            reader.bind(("127.0.0.1", port))
            waiter(driver).until(lambda d: re.search(
                r"recovered \d\d:\d\d:\d\d after [1-9]\d* failed", outputs(d)))
        finally:
            reader.close()
        waiter(driver).until(lambda d: plot_points(d) == 500)
        driver.execute_script("document.getElementById('outputs').parentElement.scrollIntoView()")
        ctx.shot("outputs_and_track")
        feed.stop()
    finally:
        feed.kill()


def case_faults_from_page(ctx):
    """Faults typed on the page: a bad text is refused with --fault's reason beside the field,
    a good one is in force and shown so."""
    feed = Feeder(ctx.binary, "--interval", DAY)
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        assert driver.find_element(By.ID, "faults-now").text == "none"
        type_into(driver, "faults-edit", "tcp/frobnicate:2")
        waiter(driver).until(lambda d: d.find_element(By.ID, "faults-error").text.startswith("400: "))
        assert "frobnicate" in driver.find_element(By.ID, "faults-error").text
        assert page_state(driver)["faults"] == []
        type_into(driver, "faults-edit", "tcp/drop:1")
        waiter(driver).until(lambda d: page_state(d)["faults"] != [])
        in_force = page_state(driver)["faults"]
        waiter(driver).until(lambda d: d.find_element(By.ID, "faults-now").text == " ".join(in_force))
        assert "drop" in in_force[0], in_force
        assert driver.find_element(By.ID, "faults-error").text == ""
        ctx.shot("faults_from_page")
        feed.stop()
    finally:
        feed.kill()


def case_replay_pace(ctx):
    """A replayed log: the pace says so, with the line it is at, kept up by the stream; the
    feeder's own sentences read back give the plot their position."""
    log = os.path.join(ctx.folder, "replay.log")
    with open(log, "w") as f:
        subprocess.run([ctx.binary, "--no-tcp", "--stdout", "--count", "4", "--interval", "1",
                        "-x", "5", "-y", "6"], stdout=f, stderr=subprocess.DEVNULL, check=True)
    feed = Feeder(ctx.binary, "--replay", log, "--interval", "50", "--loop")
    driver = ctx.driver
    try:
        driver.get(feed.url)
        connected(driver)
        pace = lambda d: d.find_element(By.ID, "pace").text
        shape = r"replay, gaps from interval, speed 1, looping; line (\d) of 4 \(file line \d\), " \
                r"pass (\d+)"
        waiter(driver).until(lambda d: re.fullmatch(shape, pace(d)))
        first = pace(driver)
        waiter(driver).until(lambda d: pace(d) != first and re.fullmatch(shape, pace(d)))
        waiter(driver).until(lambda d: plot_points(d) > 0)
        last = json.loads(driver.find_element(By.ID, "plot").get_attribute("data-last"))
        assert (last["x"], last["y"]) == (5, 6), last
        ctx.shot("replay_pace")
        feed.stop()
    finally:
        feed.kill()


def throwaway_certificate(folder):
    """A certificate for 127.0.0.1 and its key, made by openssl, and the base64 SHA-256 of its
    public key: what the browser is told to trust, and nothing else."""
    cert, key = os.path.join(folder, "port.crt"), os.path.join(folder, "port.key")
    subprocess.run(["openssl", "req", "-x509", "-noenc", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                            check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                         check=True, capture_output=True).stdout
    return cert, key, base64.b64encode(hashlib.sha256(der).digest()).decode()


def case_https(ctx):
    """The page loaded over https opens its stream with wss and works as over http."""
    feed = Feeder(ctx.binary, "--interval", DAY, "--control-cert", ctx.cert, "--control-key",
                  ctx.key)
    try:
        assert feed.url.startswith("https://"), feed.url
        client = feed.client()
        ctx.driver.get(feed.url)
        connected(ctx.driver)
        # The page shows it from its stream, which only wss could have opened.
        single_shows_on_both(ctx.driver, client, "4321")
        ctx.shot("https")
        feed.stop()
    finally:
        feed.kill()


CASES = [
    ("the page and a TCP client see the same sentence", case_page_and_tcp_client),
    ("through a tunnel", case_tunnel),
    ("another site's page moves nothing", case_hostile_page),
    ("a rebound name is refused", case_rebinding),
    ("a killed feeder disables the controls", case_feeder_killed),
    ("a silent feeder is taken as gone", case_silent_feeder),
    ("a restart is marked, a reconnect is not", case_restart_marked),
    ("400 px scroll nowhere sideways", case_narrow_window),
    ("token mode gets the stream", case_token_mode),
    ("a 1 ms period keeps the tab connected", case_fast_period),
    ("keyboard and labels", case_keyboard_and_labels),
    ("https and wss", case_https),
    ("the plot has a point per sentence, at the feeder's X and Y", case_plot),
    ("a refused UDP destination tells why, and the track fills", case_outputs_and_track),
    ("faults changed from the page", case_faults_from_page),
    ("a replay's pace and progress", case_replay_pace),
]


class Context:
    def __init__(self, binary, driver, folder, cert, key, artifacts):
        self.binary, self.driver, self.folder = binary, driver, folder
        self.cert, self.key, self.artifacts = cert, key, artifacts

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.artifacts, name + ".png"))


def main():
    binary = sys.argv[1]
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    folder = tempfile.mkdtemp()
    artifacts = os.environ.get("QUARVEL_ARTIFACTS") or os.path.join(os.getcwd(),
                                                                    "web_panel_artifacts")
    os.makedirs(artifacts, exist_ok=True)
    cert, key, public_key_hash = throwaway_certificate(folder)
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1000,900"):
        options.add_argument(argument)
    # A name of another site's, rebound to this machine, as DNS rebinding makes it.
    options.add_argument("--host-resolver-rules=MAP rebound.example 127.0.0.1")
    # The throwaway certificate's key is trusted, as an operator trusts the rig's own.
    options.add_argument("--ignore-certificate-errors-spki-list=" + public_key_hash)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    failed = []
    try:
        ctx = Context(binary, driver, folder, cert, key, artifacts)
        for name, case in CASES:
            if only and only not in name:
                continue
            try:
                case(ctx)
                print("ok:", name, flush=True)
            except Exception:
                failed.append(name)
                print("FAILED:", name, flush=True)
                traceback.print_exc()
                try:
                    ctx.shot("failed_" + case.__name__)
                except Exception:
                    pass
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)
    print("screenshots in", artifacts)
    if failed:
        sys.exit("web panel: failed: " + "; ".join(failed))


if __name__ == "__main__":
    main()
