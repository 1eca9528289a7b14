#!/usr/bin/python3
"""GET /metrics of the real quarvel-feed, scraped as Prometheus scrapes it (with the token, by a
host name the operator allowed), read by Debian's prometheus_client and by a strict reader of our
own: that parser takes more than the text format allows. The strict reader is shown bad texts
first, so that it is known to refuse them. Usage: BINARY."""
import http.client
import math
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

from prometheus_client.parser import text_string_to_metric_families

WAIT = 30  # seconds: a bound on each wait, not a speed requirement
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"

NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}


class Refused(Exception):
    pass


def parse_labels(text, at):
    """The labels from text[at] (just after "{") to the closing "}": (dict, index after "}")."""
    labels = {}
    while True:
        if text[at] == "}":
            return labels, at + 1
        match = LABEL_NAME.match(text, at)
        if not match or text[match.end():match.end() + 2] != '="':
            raise Refused(f"bad label at {text[at:]!r}")
        name = match.group()
        at = match.end() + 2
        value = ""
        while text[at] != '"':
            if text[at] == "\\":
                escape = text[at + 1]
                if escape not in '\\"n':
                    raise Refused(f"unknown escape \\{escape}")
                value += "\n" if escape == "n" else escape
                at += 2
            elif text[at] == "\n":
                raise Refused("a line feed inside a label value")
            else:
                value += text[at]
                at += 1
        at += 1
        if name in labels:
            raise Refused(f"label {name} twice")
        labels[name] = value
        if text[at] == ",":
            at += 1
        elif text[at] != "}":
            raise Refused(f"after a label: {text[at:]!r}")


def number(text):
    if text in ("+Inf", "-Inf", "NaN"):
        return float(text.replace("+", ""))
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text):
        raise Refused(f"not a number: {text!r}")
    return float(text)


def strict_read(text):
    """Families in order: {name: {"type", "help", "samples": [(name, labels, value)]}}, or
    Refused naming the first rule broken."""
    if not text.endswith("\n"):
        raise Refused("the last line has no line feed")
    families = {}
    order = []
    series = set()
    for line in text[:-1].split("\n"):
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                name = parts[2]
                if not NAME.fullmatch(name):
                    raise Refused(f"bad family name {name!r}")
                family = families.setdefault(name, {"type": None, "help": None, "samples": []})
                if family["samples"]:
                    raise Refused(f"{parts[1]} of {name} after its samples")
                key = parts[1].lower()
                if family[key] is not None:
                    raise Refused(f"a second {parts[1]} for {name}")
                value = parts[3] if len(parts) == 4 else ""
                if key == "type" and value not in TYPES:
                    raise Refused(f"unknown type {value!r}")
                family[key] = value
                if name not in order:
                    order.append(name)
            continue
        match = NAME.match(line)
        if not match:
            raise Refused(f"bad sample line {line!r}")
        name = match.group()
        at = match.end()
        labels = {}
        if line[at:at + 1] == "{":
            labels, at = parse_labels(line + "\n", at + 1)
        rest = line[at:].split(" ")
        if rest[0] != "" or len(rest) not in (2, 3):
            raise Refused(f"bad sample line {line!r}")
        value = number(rest[1])
        owner = name
        for suffix in ("_bucket", "_sum", "_count"):
            base = name[: -len(suffix)]
            if name.endswith(suffix) and families.get(base, {}).get("type") == "histogram":
                owner = base
        if owner not in families or families[owner]["type"] is None:
            raise Refused(f"{name} without a TYPE before it")
        if order[-1] != owner:
            raise Refused(f"{name} apart from the rest of its family")
        key = (name, tuple(sorted(labels.items())))
        if key in series:
            raise Refused(f"series {key} twice")
        series.add(key)
        if families[owner]["type"] == "counter" and not value >= 0:
            raise Refused(f"counter {name} is {value}")
        families[owner]["samples"].append((name, labels, value))
    for name, family in families.items():
        if family["type"] == "histogram":
            check_histogram(name, family["samples"])
    return families


def check_histogram(name, samples):
    groups = {}
    for sample_name, labels, value in samples:
        rest = tuple(sorted((k, v) for k, v in labels.items() if k != "le"))
        group = groups.setdefault(rest, {"buckets": [], "sum": None, "count": None})
        if sample_name == name + "_bucket":
            if "le" not in labels:
                raise Refused(f"{name} bucket without le")
            group["buckets"].append((number(labels["le"]), value))
        elif sample_name == name + "_sum":
            group["sum"] = value
        elif sample_name == name + "_count":
            group["count"] = value
        else:
            raise Refused(f"{sample_name} in histogram {name}")
    for rest, group in groups.items():
        buckets = group["buckets"]
        if not buckets or buckets[-1][0] != math.inf:
            raise Refused(f"{name}{rest}: the buckets do not end in +Inf")
        for (bound, count), (next_bound, next_count) in zip(buckets, buckets[1:]):
            if not bound < next_bound or not count <= next_count:
                raise Refused(f"{name}{rest}: buckets not ascending and cumulative")
        if group["sum"] is None or group["count"] is None:
            raise Refused(f"{name}{rest}: no _sum or _count")
        if group["count"] != buckets[-1][1]:
            raise Refused(f"{name}{rest}: _count is not the +Inf bucket")


# Each breaks one rule the strict reader holds, and nothing else.
GOOD = (
    "# HELP a_total A.\n# TYPE a_total counter\na_total{x=\"q\\\"\\\\\\n\"} 1\n"
    "# TYPE h histogram\nh_bucket{le=\"0.5\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 0.7\nh_count 2\n"
)
BAD = {
    "no line feed at the end": GOOD[:-1],
    "a sample before its TYPE": "a 1\n# TYPE a gauge\n",
    "two TYPEs": "# TYPE a gauge\n# TYPE a gauge\na 1\n",
    "a HELP after the samples": "# TYPE a gauge\na 1\n# HELP a A.\n",
    "a series twice": "# TYPE a gauge\na{x=\"1\"} 1\na{x=\"1\"} 2\n",
    "a family split": "# TYPE a gauge\n# TYPE b gauge\nb 1\na 1\nb{x=\"2\"} 1\n",
    "an unknown escape": "# TYPE a gauge\na{x=\"\\t\"} 1\n",
    "a bare quote in a value": "# TYPE a gauge\na{x=\"a\"b\"} 1\n",
    "a locale's decimal comma": "# TYPE a gauge\na 1,5\n",
    "buckets not cumulative": "# TYPE h histogram\nh_bucket{le=\"1\"} 3\n"
    "h_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 2\n",
    "no +Inf bucket": "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_sum 1\nh_count 2\n",
    "no _sum": "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_count 2\n",
    "_count apart from +Inf": "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n",
    "a negative counter": "# TYPE a_total counter\na_total -1\n",
}


def check_the_reader():
    strict_read(GOOD)
    for what, text in BAD.items():
        try:
            strict_read(text)
        except Refused:
            continue
        sys.exit(f"the strict reader took a text with {what}")


def ready_line(feed):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        line = feed.stderr.readline()
        if line.startswith("quarvel-feed: ready:"):
            return line
        if not line and feed.poll() is not None:
            break
    sys.exit("no ready line from quarvel-feed")


def scrape(port, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    connection.request("GET", "/metrics", headers=headers)
    reply = connection.getresponse()
    body = reply.read().decode("utf-8")
    connection.close()
    return reply.status, reply.getheader("Content-Type"), body


def samples_of(families):
    """{(sample name, frozenset(labels)): value} as prometheus_client reads them."""
    found = {}
    for family in families:
        for sample in family.samples:
            found[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return found


def main():
    check_the_reader()
    binary = sys.argv[1]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    destination = "127.0.0.1:%d" % udp.getsockname()[1]
    with tempfile.TemporaryDirectory() as folder:
        token = os.path.join(folder, "token")
        with open(os.open(token, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write("scrape-token\n")
        # The same destination twice: two outputs of one name, each its own series.
        feed = subprocess.Popen(
            [binary, "--tcp", "127.0.0.1:0", "--control", "0", "--control-token", token,
             "--control-allow-host", "prom.lab", "--udp", destination, "--udp", destination,
             "--fault", "udp/drop:0.5", "--seed", "7", "--interval", "20"],
            stderr=subprocess.PIPE, text=True, env=dict(os.environ, LC_ALL="C"))
        try:
            line = ready_line(feed)
            tcp_port = int(re.search(r"tcp 127\.0\.0\.1:(\d+)", line).group(1))
            control_port = int(re.search(r"control http://127\.0\.0\.1:(\d+)/", line).group(1))
            client = socket.create_connection(("127.0.0.1", tcp_port), timeout=WAIT)
            received = b""
            while received.count(b"\r\n") < 10:
                received += client.recv(4096)
            headers = {"Authorization": "Bearer scrape-token", "Host": "prom.lab:9090"}
            status, content_type, body = scrape(control_port, headers)
            if status != 200:
                sys.exit(f"scrape answered {status}: {body}")
            if content_type != CONTENT_TYPE:
                sys.exit(f"Content-Type {content_type!r}")
            ours = strict_read(body)
            theirs = samples_of(text_string_to_metric_families(body))
        finally:
            feed.terminate()
            _, err = feed.communicate(timeout=WAIT)
    if feed.returncode != 0:
        sys.exit(f"quarvel-feed ended with {feed.returncode}: {err}")

    def value(name, **labels):
        key = (name, frozenset(labels.items()))
        if key not in theirs:
            sys.exit(f"no {name}{labels} in:\n{body}")
        return theirs[key]

    composed = value("quarvel_feed_sentences_composed_total")
    problems = []
    if composed < 10:
        problems.append(f"{composed} sentences composed after 10 reached the client")
    if value("quarvel_feed_output_sentences_total", output="tcp") != composed:
        problems.append("the TCP output sent other than every sentence")
    if value("quarvel_feed_output_clients", output="tcp") != 1:
        problems.append("not the one TCP client")
    if value("quarvel_feed_output_bytes_total", output="tcp") < len(received):
        problems.append("fewer bytes than the client took")
    for output in ("udp " + destination, "udp " + destination + " #2"):
        dropped = value("quarvel_feed_output_faults_total", output=output, kind="drop")
        sent = value("quarvel_feed_output_sentences_total", output=output)
        if dropped == 0 or dropped + sent != composed:
            problems.append(f"{output}: {dropped} dropped and {sent} sent of {composed}")
    count = value("quarvel_feed_lateness_seconds_count")
    if count != composed or value("quarvel_feed_lateness_seconds_bucket", le="+Inf") != count:
        problems.append(f"lateness counts {count} departures of {composed}")
    if ours["quarvel_feed_lateness_seconds"]["type"] != "histogram":
        problems.append("lateness is not a histogram")
    if problems:
        sys.exit("\n".join(problems) + "\n" + body)
    print(f"{len(ours)} families, {len(theirs)} samples")


if __name__ == "__main__":
    main()
