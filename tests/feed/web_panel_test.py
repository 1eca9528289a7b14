#!/usr/bin/python3
"""The web panel in a real browser: X typed and Single pressed in headless Chromium give the
same sentence in the page and on a TCP client of the real quarvel-feed, from the port itself and
through a tunnel from another port, as ssh -L makes one. Another site's page and a name rebound to
127.0.0.1 move nothing, and Qt says nothing on standard error; over https, with a throwaway
certificate, the page streams through wss. Usage: BINARY."""
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 30  # seconds: a bound on each wait, not a speed requirement


def ready_line(feed):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        line = feed.stderr.readline()
        if line.startswith("quarvel-feed: ready:"):
            return line
        if not line and feed.poll() is not None:
            break
    sys.exit("no ready line from quarvel-feed")


class Tunnel:
    """Forwards each connection to 127.0.0.1:PORT from a port of its own, byte for byte, as
    ssh -L PORT:127.0.0.1:PORT does."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            far = socket.create_connection(("127.0.0.1", self.target))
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

    def close(self):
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


def values_of_x(feed, until):
    """The values of X the feeder was told to take, as its stderr names them, up to `until`."""
    values = []
    while True:
        line = feed.stderr.readline()
        if not line:
            return values
        found = re.search(r" set x '([^']*)'", line)
        if found:
            values.append(found.group(1))
            if found.group(1) == until:
                return values


def sentences_sent(url):
    with socket.create_connection(("127.0.0.1", int(re.search(r":(\d+)/$", url).group(1)))) as s:
        s.sendall(b"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"}"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    state = json.loads(answer.split(b"\r\n\r\n", 1)[1])
    return state["counters"]["sentences"], state["frame"]


def sentence_carrying(client, text):
    """The first sentence on `client` that carries `text`. Before it may come only the sentence
    the feeder sends at start, at the position it started from: a client that connected before
    that one left reads it first."""
    received = b""
    before = []
    while True:
        while b"\r\n" not in received:
            chunk = client.recv(4096)
            if not chunk:
                sys.exit("the TCP client was closed")
            received += chunk
        line, received = received.split(b"\r\n", 1)
        line = line.decode()
        if text in line:
            return line
        before.append(line)
        assert len(before) == 1 and ",0.00,0.00,0.00," in line, before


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


def check_over_https(binary, driver, cert, key, client_of):
    """The page loaded over https opens its stream with wss and works as over http."""
    feed = subprocess.Popen([binary, "--tcp", "127.0.0.1:0", "--control", "0", "--interval",
                             "86400000", "--control-cert", cert, "--control-key", key],
                            stderr=subprocess.PIPE, text=True)
    try:
        line = ready_line(feed)
        url = re.search(r"control (https://\S+/)", line).group(1)
        client = client_of(int(re.search(r"tcp 127\.0\.0\.1:(\d+)", line).group(1)))
        driver.get(url)
        wait = WebDriverWait(driver, WAIT)
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "connected"))
        edit = driver.find_element(By.ID, "x")
        edit.clear()
        edit.send_keys("4321" + Keys.ENTER)
        wait.until(lambda d: '"4321"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        driver.find_element(By.ID, "single").click()
        on_tcp = sentence_carrying(client, ",4321.00,")
        # The page shows it from its stream, which only wss could have opened.
        wait.until(lambda d: on_tcp in [e.text for e in d.find_elements(
            By.CSS_SELECTOR, "#sentences .sentence")])
        feed.terminate()
        feed.wait(WAIT)
        told = [line for line in feed.stderr.read().splitlines()
                if not line.startswith("quarvel-feed: ")]
        assert not told, told
    finally:
        feed.kill()
        feed.wait()


def main():
    binary = sys.argv[1]
    folder = tempfile.mkdtemp()
    cert, key, public_key_hash = throwaway_certificate(folder)
    # A long interval: the sentences the test sees come from Single, not from the period.
    feed = subprocess.Popen([binary, "--tcp", "127.0.0.1:0", "--control", "0",
                             "--interval", "86400000"],
                            stderr=subprocess.PIPE, text=True)
    driver = None
    try:
        line = ready_line(feed)
        tcp_port = int(re.search(r"tcp 127\.0\.0\.1:(\d+)", line).group(1))
        url = re.search(r"control (http://\S+/)", line).group(1)
        client = socket.create_connection(("127.0.0.1", tcp_port), timeout=WAIT)

        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage"):
            options.add_argument(argument)
        # A name of another site's, rebound to this machine, as DNS rebinding makes it.
        options.add_argument("--host-resolver-rules=MAP rebound.example 127.0.0.1")
        # The throwaway certificate's key is trusted, as an operator trusts the rig's own.
        options.add_argument("--ignore-certificate-errors-spki-list=" + public_key_hash)
        options.binary_location = "/usr/bin/chromium"
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get(url)
        wait = WebDriverWait(driver, WAIT)
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "connected"))
        assert driver.find_element(By.ID, "link").text == "connected"
        # The frames and the longest period come from the feeder, which takes them from telegram/.
        state = json.loads(driver.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#frames label"))
        captions = [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "#frames label")]
        assert captions == [f["caption"] for f in state["frames"]], (captions, state["frames"])
        assert captions, "no frames"
        words = [e.get_attribute("id") for e in
                 driver.find_elements(By.CSS_SELECTOR, "#frames input[type=radio]")]
        assert words == ["frame-" + f["word"] for f in state["frames"]], words
        interval_max = driver.find_element(By.ID, "interval").get_attribute("max")
        assert interval_max == str(state["interval_ms_max"]), interval_max
        # A frame picked on the page is the word the feeder reads.
        north = state["frames"][1]["word"]
        driver.find_element(By.ID, "frame-" + north).click()
        wait.until(lambda d: json.loads(d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))["frame"] == north)
        first = state["frames"][0]["word"]
        driver.find_element(By.ID, "frame-" + first).click()
        wait.until(lambda d: json.loads(d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))["frame"] == first)

        edit = driver.find_element(By.ID, "x")
        edit.clear()
        # Typed, the value is not meant yet: nothing goes until Enter, and then the whole of it.
        edit.send_keys("1234.567")
        edit.send_keys(Keys.ENTER)
        wait.until(lambda d: '"1234.567"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        taken = values_of_x(feed, "1234.567")
        partial = [v for v in taken if v and "1234.567".startswith(v) and v != "1234.567"]
        assert not partial and taken[-1] == "1234.567", taken
        # Beside the edit, the value as the sentences carry it, as the feeder answered it.
        wait.until(ready.text_to_be_present_in_element((By.ID, "x-sent"), "1234.57"))
        # Leaving the edit means it too, once.
        edit.send_keys(Keys.BACKSPACE)
        driver.find_element(By.ID, "z").click()
        wait.until(lambda d: '"1234.56"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        assert values_of_x(feed, "1234.56") == ["1234.56"]
        driver.find_element(By.ID, "single").click()

        client.settimeout(WAIT)
        on_tcp = sentence_carrying(client, ",1234.56,")
        wait.until(lambda d: on_tcp in [e.text for e in
                                        d.find_elements(By.CSS_SELECTOR, "#sentences .sentence")])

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
        wait.until(lambda d: '"20000"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        assert x.get_attribute("value") == "20000", x.get_attribute("value")

        # Through a tunnel from another port, to a loopback name: the page works as it did.
        port = int(re.search(r":(\d+)/$", url).group(1))
        tunnel = Tunnel(port)
        driver.get("http://localhost:%d/" % tunnel.port)
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "connected"))
        edit = driver.find_element(By.ID, "x")
        edit.clear()
        edit.send_keys("777" + Keys.ENTER)
        wait.until(lambda d: '"777"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        driver.find_element(By.ID, "single").click()
        through_tunnel = sentence_carrying(client, ",777.00,")
        wait.until(lambda d: through_tunnel in [e.text for e in d.find_elements(
            By.CSS_SELECTOR, "#sentences .sentence")])
        tunnel.close()

        # Another site's page asks, and nothing moves; the answers say why (403).
        before = sentences_sent(url)
        hostile = serve_hostile_page(port)
        driver.get("http://127.0.0.1:%d/" % hostile.server_address[1])
        wait.until(lambda d: len(d.execute_script("return window.outcome")) == 3)
        outcome = driver.execute_script("return window.outcome")
        # A no-cors POST always looks sent to the page: the count tells whether it acted.
        assert outcome["patch"] == "failed" and outcome["stream"] == "refused", outcome
        hostile.shutdown()
        # A name rebound to 127.0.0.1: the port does not serve its page, nor act for it.
        driver.get("http://rebound.example:%d/" % port)
        assert "Host names another server" in driver.page_source, driver.page_source[:300]
        status = driver.execute_script(
            "return fetch('/api/v1/single', {method: 'POST'}).then(r => r.status)")
        assert status == 421, status
        assert sentences_sent(url) == before, (before, sentences_sent(url))

        # The page notices the feeder going away and comes back when it is there again.
        driver.get(url)
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "connected"))
        feed.terminate()
        feed.wait(WAIT)
        # Every refusal was told in our words, on the wire: Qt wrote nothing of its own.
        told = [line for line in feed.stderr.read().splitlines()
                if not line.startswith("quarvel-feed: ")]
        assert not told, told
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "not connected"))
        feed = subprocess.Popen([binary, "--no-tcp", "--control", str(port),
                                 "--interval", "86400000"], stderr=subprocess.PIPE, text=True)
        ready_line(feed)
        wait.until(lambda d: d.find_element(By.ID, "link").text == "connected")
        check_over_https(binary, driver, cert, key,
                         lambda p: socket.create_connection(("127.0.0.1", p), timeout=WAIT))
        print("web panel: the page and the TCP client saw", on_tcp)
    finally:
        if driver:
            driver.quit()
        feed.kill()
        feed.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
