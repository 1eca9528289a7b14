#!/usr/bin/python3
"""The web panel in a real browser: X typed and Single pressed in headless Chromium give the
same sentence in the page and on a TCP client of the real quarvel-feed. Usage: BINARY."""
import json
import re
import socket
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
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


def main():
    binary = sys.argv[1]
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
        edit.send_keys("1234.5")
        # The edit's PATCH is answered before Single is pressed: the state shows it.
        wait.until(lambda d: '"1234.5"' in d.execute_script(
            "return fetch('/api/v1/state').then(r => r.text())"))
        driver.find_element(By.ID, "single").click()

        received = b""
        client.settimeout(WAIT)
        while b"\r\n" not in received:
            chunk = client.recv(4096)
            if not chunk:
                sys.exit("the TCP client was closed")
            received += chunk
        on_tcp = received.split(b"\r\n")[-2].decode() if received.endswith(b"\r\n") else \
            received.split(b"\r\n")[0].decode()
        assert "1234.50" in on_tcp, on_tcp
        wait.until(lambda d: on_tcp in [e.text for e in
                                        d.find_elements(By.CSS_SELECTOR, "#sentences .sentence")])

        # The spinner: Y wraps at its end as the desktop panel's does, X stops.
        y = driver.find_element(By.ID, "y")
        y.clear()
        y.send_keys("20000")
        driver.find_element(By.CSS_SELECTOR, "button[data-axis=y][data-dir='1']").click()
        assert y.get_attribute("value") == "-20000", y.get_attribute("value")
        x = driver.find_element(By.ID, "x")
        x.clear()
        x.send_keys("19999.5")
        driver.find_element(By.CSS_SELECTOR, "button[data-axis=x][data-dir='1']").click()
        driver.find_element(By.CSS_SELECTOR, "button[data-axis=x][data-dir='1']").click()
        assert x.get_attribute("value") == "20000", x.get_attribute("value")

        # The page notices the feeder going away and comes back when it is there again.
        port = int(re.search(r":(\d+)/$", url).group(1))
        feed.terminate()
        feed.wait(WAIT)
        wait.until(ready.text_to_be_present_in_element((By.ID, "link"), "not connected"))
        feed = subprocess.Popen([binary, "--no-tcp", "--control", str(port),
                                 "--interval", "86400000"], stderr=subprocess.PIPE, text=True)
        ready_line(feed)
        wait.until(lambda d: d.find_element(By.ID, "link").text == "connected")
        print("web panel: the page and the TCP client saw", on_tcp)
    finally:
        if driver:
            driver.quit()
        feed.kill()
        feed.wait()


if __name__ == "__main__":
    main()
