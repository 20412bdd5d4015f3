"""SMTP intake: smtp-source sends the same messages to our server and to Postfix, and every
stored message is checked against what was sent."""

import hashlib
import os
import socket
import subprocess
import threading
import time

from common import DOMAIN, SENDER, SIZES, WAIT_LIMIT, fail, run
from texts import normalize, split_message
from servers import postfix_environment, postfix_program


# Warm-up messages per size (at most a tenth of a run's).
WARM_UP_MESSAGES = {"1k": 200, "50k": 50, "1m": 10}


def capture_load_message(length):
    """One message exactly as smtp-source sends it with this length (its body is the same in
    every message of a run; From, To, Date and Message-Id vary)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    captured = []

    def serve():
        conn, _ = listener.accept()
        reader = conn.makefile("rb")
        conn.sendall(b"220 capture\r\n")
        data = None
        while True:
            line = reader.readline()
            if not line:
                break
            if data is not None:
                if line == b".\r\n":
                    captured.append(b"".join(data))
                    data = None
                    conn.sendall(b"250 ok\r\n")
                else:
                    data.append(line[1:] if line.startswith(b"..") else line)
                continue
            verb = line[:4].upper()
            if verb == b"DATA":
                data = []
                conn.sendall(b"354 go on\r\n")
            elif verb == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                break
            else:
                conn.sendall(b"250 ok\r\n")
        conn.close()

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    run([postfix_program("smtp-source"), "-m", "1", "-l", str(length), "-f", SENDER, "-t", "probe@" + DOMAIN,
         "-M", "client.test", "127.0.0.1:%d" % port], timeout=60, env=postfix_environment())
    server.join(30)
    listener.close()
    if len(captured) != 1:
        fail("smtp-source's message could not be captured")
    return captured[0]


class IntakeCheck:
    """Every stored text is one of smtp-source's messages, intact apart from trace fields, and
    each message arrived once. Texts are checked one at a time, so none needs to be kept."""

    def __init__(self, sample, who):
        want_fields, self.want_body = split_message(sample)
        self.want_names = [name for name, _ in want_fields]
        self.want_digest = hashlib.sha256(self.want_body).hexdigest()
        self.who = who
        self.count = 0
        self.ids = set()

    def add(self, text):
        fields, body = split_message(normalize(text))
        if fields is None or [name for name, _ in fields] != self.want_names:
            fail("%s: a stored message has other header fields: %r" % (self.who, text[:300]))
        if len(body) != len(self.want_body) or hashlib.sha256(body).hexdigest() != self.want_digest:
            fail("%s: a stored message's body differs (%d bytes, %d sent)" % (self.who, len(body), len(self.want_body)))
        self.ids.update(raw for name, raw in fields if name == "message-id")
        self.count += 1

    def finish(self, expected):
        if self.count != expected or len(self.ids) != expected:
            fail("%s: %d messages stored (%d distinct), %d sent" % (self.who, self.count, len(self.ids), expected))


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.02)


def smtp_load(port, recipient, messages, length, connections):
    """smtp-source's run: (seconds until every message was accepted (250 after the data), start)."""
    started = time.monotonic()
    result = subprocess.run([postfix_program("smtp-source"), "-s", str(connections), "-m", str(messages), "-l", str(length),
                             "-f", SENDER, "-t", recipient, "-M", "client.test", "127.0.0.1:%d" % port],
                            capture_output=True, text=True, timeout=WAIT_LIMIT, env=postfix_environment())
    elapsed = time.monotonic() - started
    if result.returncode != 0 or result.stderr.strip():
        fail("smtp-source to %s: %s%s" % (recipient, result.stdout, result.stderr))
    return elapsed, started


class Intake:
    """SMTP intake of one size over one number of connections on both servers, run after run.
    Each side's figures per run: (seconds until every message was accepted, seconds until it
    settled, CPU seconds of its processes until it settled)."""

    def __init__(self, label, length, messages, connections, sample):
        self.label = label
        self.length = length
        self.messages = messages
        self.connections = connections
        self.user = "sink" + label
        self.sample = sample
        self.ours = []
        self.reference = []

    def run_ours(self, ours):
        before = ours.stored_count()
        cpu = ours.processes.cpu_seconds()
        accepted, started = smtp_load(ours.smtp_port, "%s@%s" % (self.user, DOMAIN), self.messages, self.length,
                                      self.connections)
        # Its 250 comes once the message is durably stored, so the rows are there already.
        wait_until(lambda: ours.stored_count() >= before + self.messages, "our rows of " + self.user)
        settled = ours.processes.settle()
        self.ours.append((accepted, settled - started, ours.processes.cpu_seconds() - cpu))

    def run_reference(self, postfix, delivered):
        cpu = postfix.processes.cpu_seconds()
        accepted, started = smtp_load(postfix.port, "%s@%s" % (self.user, DOMAIN), self.messages, self.length,
                                      self.connections)
        wait_until(lambda: postfix.delivered_count(self.user) >= delivered + self.messages,
                   "Postfix's deliveries to " + self.user)
        settled = postfix.processes.settle()
        self.reference.append((accepted, settled - started, postfix.processes.cpu_seconds() - cpu))


def warm_up(args, ours, postfix):
    """A few messages of each size to both servers, all stored before anything is measured: the
    programs, their files and the system's caches are warm for the first measured run."""
    ours_before = ours.stored_count()
    sent = 0
    for label, length in SIZES:
        count = max(1, min(WARM_UP_MESSAGES[label], args.messages[label] // 10))
        smtp_load(ours.smtp_port, "warm@" + DOMAIN, count, length, max(args.connections))
        smtp_load(postfix.port, "warm@" + DOMAIN, count, length, max(args.connections))
        sent += count
    wait_until(lambda: ours.stored_count() >= ours_before + sent, "our warm-up rows")
    wait_until(lambda: postfix.delivered_count("warm") >= sent, "Postfix's warm-up deliveries")
    ours.processes.settle()
    postfix.processes.settle()


def check_intakes(intakes, ours, postfix, work, runs):
    """Every message of every run arrived once and intact at both servers."""
    expected = {}
    samples = {}
    for intake in intakes:
        expected[intake.user] = expected.get(intake.user, 0) + intake.messages * runs
        samples[intake.user] = intake.sample
    for user, sample in samples.items():
        check = IntakeCheck(sample, "Postfix " + user)
        for text in postfix.delivered_texts(user):
            check.add(text)
        check.finish(expected[user])
    checks = {user: IntakeCheck(sample, "our server " + user) for user, sample in samples.items()}
    for user, text in ours.stored_texts(os.path.join(work, "ours-intake")):
        if user in checks:
            checks[user].add(text)
    for user, check in checks.items():
        check.finish(expected[user])
