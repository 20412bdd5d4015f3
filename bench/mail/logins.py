"""Simultaneous log-ins: many POP3 clients send their PASS at once while another client sends SMTP
NOOPs and times their answers."""

import selectors
import socket
import time

from common import WAIT_LIMIT, fail
from retrieval import client_address


# Seconds between an answered NOOP and the next while the log-ins wait.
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


def login_storm(pop3_port, smtp_port, users):
    """Every user's connection sends its PASS at the same moment while another connection sends a
    NOOP every NOOP_INTERVAL seconds over SMTP. Returns (the seconds each log-in took, the seconds
    each NOOP took)."""
    connections = []
    for index, (user, password) in enumerate(users):
        sock = socket.create_connection(("127.0.0.1", pop3_port), timeout=60, source_address=client_address(index))
        greeting, rest = read_reply(sock, b"")
        if not greeting.startswith(b"+OK"):
            fail("POP3 greeting %r" % greeting)
        sock.sendall(b"USER %s\r\n" % user.encode())
        reply, rest = read_reply(sock, rest)
        if not reply.startswith(b"+OK"):
            fail("POP3 USER: %r" % reply)
        connections.append([sock, password, rest, None])
    smtp = socket.create_connection(("127.0.0.1", smtp_port), timeout=60)
    line, smtp_rest = read_reply(smtp, b"")
    smtp.sendall(b"EHLO client.test\r\n")
    while True:
        line, smtp_rest = read_reply(smtp, smtp_rest)
        if line[:4] != b"250-":
            break
    selector = selectors.DefaultSelector()
    smtp.setblocking(False)
    selector.register(smtp, selectors.EVENT_READ, None)
    started = time.monotonic()
    for connection in connections:
        connection[0].sendall(b"PASS %s\r\n" % connection[1].encode())
    for index, connection in enumerate(connections):
        connection[0].setblocking(False)
        selector.register(connection[0], selectors.EVENT_READ, index)
    logins = [None] * len(connections)
    noops = []
    noop_sent = time.monotonic()
    noop_due = None
    smtp.sendall(b"NOOP\r\n")
    deadline = started + WAIT_LIMIT
    while any(t is None for t in logins):
        now = time.monotonic()
        if now > deadline:
            fail("gave up waiting for the simultaneous log-ins")
        if noop_due is not None and now >= noop_due:
            noop_due = None
            noop_sent = now
            smtp.sendall(b"NOOP\r\n")
        wait = 1 if noop_due is None else max(0, noop_due - now)
        for key, _ in selector.select(timeout=wait):
            data = key.fileobj.recv(65536)
            now = time.monotonic()
            if not data:
                fail("a connection closed during the simultaneous log-ins")
            if key.data is None:
                smtp_rest += data
                while b"\r\n" in smtp_rest:
                    line, _, smtp_rest = smtp_rest.partition(b"\r\n")
                    if not line.startswith(b"250"):
                        fail("SMTP NOOP: %r" % line)
                    noops.append(now - noop_sent)
                    noop_due = now + NOOP_INTERVAL
            else:
                connection = connections[key.data]
                connection[2] += data
                if b"\r\n" in connection[2]:
                    line = connection[2].split(b"\r\n", 1)[0]
                    if not line.startswith(b"+OK"):
                        fail("POP3 PASS: %r" % line)
                    logins[key.data] = now - started
                    selector.unregister(key.fileobj)
    selector.close()
    for connection in connections:
        connection[0].setblocking(True)
        connection[0].sendall(b"QUIT\r\n")
    for connection in connections:
        try:
            connection[0].recv(4096)
        except OSError:
            pass
        connection[0].close()
    smtp.setblocking(True)
    smtp.sendall(b"QUIT\r\n")
    smtp.close()
    return logins, noops
