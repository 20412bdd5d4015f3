"""Simultaneous log-ins: many POP3 clients connect and log in at once while another process sends
SMTP NOOPs and times their answers."""

import errno
import multiprocessing
import selectors
import socket
import time

from common import WAIT_LIMIT, fail
from retrieval import client_address


# Seconds between an answered NOOP and the next while the log-ins go on.
NOOP_INTERVAL = 0.01


def read_reply(sock, buffer):
    """Reads until buffer holds a whole line; returns (line, rest)."""
    while b"\r\n" not in buffer:
        data = sock.recv(4096)
        if not data:
            fail("a connection closed while a reply was awaited")
        buffer += data
    line, _, rest = buffer.partition(b"\r\n")
    return line, rest


def noop_prober(smtp_port, ready, stop, results):
    """In a process of its own (so that the log-in clients' work does not delay its readings): sends
    a NOOP, times its answer, waits NOOP_INTERVAL, and again, until stop is set; puts the times into
    results."""
    smtp = socket.create_connection(("127.0.0.1", smtp_port), timeout=60)
    line, rest = read_reply(smtp, b"")
    smtp.sendall(b"EHLO client.test\r\n")
    while True:
        line, rest = read_reply(smtp, rest)
        if line[:4] != b"250-":
            break
    ready.set()
    noops = []
    while not stop.is_set():
        sent = time.monotonic()
        smtp.sendall(b"NOOP\r\n")
        line, rest = read_reply(smtp, rest)
        noops.append(time.monotonic() - sent)
        if not line.startswith(b"250"):
            results.put(("SMTP NOOP: %r" % line, noops))
            return
        stop.wait(NOOP_INTERVAL)
    smtp.sendall(b"QUIT\r\n")
    smtp.close()
    results.put((None, noops))


def login_storm(pop3_port, smtp_port, users):
    """Every user's connection is opened, from an address of its own, at the same moment, and logs
    in (greeting, USER, PASS) as fast as the server answers, while another process sends a NOOP
    every NOOP_INTERVAL seconds over SMTP. Returns (the seconds from the start until each log-in's
    +OK, the seconds each NOOP took)."""
    context = multiprocessing.get_context("fork")
    ready, stop, results = context.Event(), context.Event(), context.Queue()
    prober = context.Process(target=noop_prober, args=(smtp_port, ready, stop, results))
    prober.start()
    try:
        if not ready.wait(WAIT_LIMIT):
            fail("the NOOP client did not get its session")
        logins = storm(pop3_port, users)
    finally:
        stop.set()
    problem, noops = results.get(timeout=WAIT_LIMIT)
    prober.join(WAIT_LIMIT)
    if problem:
        fail(problem)
    return logins, noops


def storm(pop3_port, users):
    """The log-ins of login_storm; returns the seconds from the start until each log-in's +OK."""
    selector = selectors.DefaultSelector()
    connections = []
    started = time.monotonic()
    for index, (user, password) in enumerate(users):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind(client_address(index))
        result = sock.connect_ex(("127.0.0.1", pop3_port))
        if result not in (0, errno.EINPROGRESS):
            fail("POP3 connection: %s" % errno.errorcode.get(result, result))
        # stage: 0 awaits the greeting, 1 the answer to USER, 2 the answer to PASS
        connections.append({"sock": sock, "user": user, "password": password, "buffer": b"", "stage": 0})
        selector.register(sock, selectors.EVENT_READ, index)
    logins = [None] * len(connections)
    deadline = started + WAIT_LIMIT
    while any(t is None for t in logins):
        if time.monotonic() > deadline:
            fail("gave up waiting for the simultaneous log-ins")
        for key, _ in selector.select(timeout=1):
            connection = connections[key.data]
            try:
                data = key.fileobj.recv(65536)
            except OSError as error:
                fail("a POP3 connection failed during the simultaneous log-ins: %s" % error)
            now = time.monotonic()
            if not data:
                fail("a connection closed during the simultaneous log-ins")
            connection["buffer"] += data
            while b"\r\n" in connection["buffer"]:
                line, _, connection["buffer"] = connection["buffer"].partition(b"\r\n")
                if not line.startswith(b"+OK"):
                    fail("POP3 %s: %r" % (("greeting", "USER", "PASS")[connection["stage"]], line))
                if connection["stage"] == 0:
                    key.fileobj.sendall(b"USER %s\r\n" % connection["user"].encode())
                elif connection["stage"] == 1:
                    key.fileobj.sendall(b"PASS %s\r\n" % connection["password"].encode())
                else:
                    logins[key.data] = now - started
                    selector.unregister(key.fileobj)
                connection["stage"] += 1
    selector.close()
    for connection in connections:
        connection["sock"].setblocking(True)
        connection["sock"].sendall(b"QUIT\r\n")
    for connection in connections:
        try:
            connection["sock"].recv(4096)
        except OSError:
            pass
        connection["sock"].close()
    return logins
