"""POP3 retrieval: clients that read in bulk log in, retrieve and delete every message of their
mailboxes and quit, on our server and on Dovecot."""

import hashlib
import smtplib
import socket
import time

from common import DOMAIN, fail
from texts import normalize, pop3_message, split_message


# Bytes a POP3 client asks the socket for at a time.
POP3_CHUNK = 256 * 1024


class BulkPop3:
    """A POP3 client that reads what the socket has in large chunks and finds the replies in its
    buffer (no pipelining: one command at a time), so the client does not set the pace."""

    def __init__(self, port, source=0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=300, source_address=client_address(source))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = bytearray()
        self.reply(b"greeting")

    def fill(self):
        data = self.sock.recv(POP3_CHUNK)
        if not data:
            fail("a POP3 server closed the connection while a reply was awaited")
        self.buffer += data

    def line(self):
        start = 0
        while True:
            end = self.buffer.find(b"\r\n", start)
            if end >= 0:
                line = bytes(self.buffer[:end])
                del self.buffer[:end + 2]
                return line
            start = max(0, len(self.buffer) - 1)
            self.fill()

    def reply(self, command):
        line = self.line()
        if not line.startswith(b"+OK"):
            fail("POP3 %s: %r" % (command.split(b" ")[0].decode(), line[:200]))
        return line

    def command(self, command):
        self.sock.sendall(command + b"\r\n")
        return self.reply(command)

    def lines(self, command):
        """The text of a multi-line reply, dot-stuffing undone, every line with its CR LF."""
        self.command(command)
        start = 0
        while True:
            if self.buffer.startswith(b".\r\n"):
                del self.buffer[:3]
                return b""
            end = self.buffer.find(b"\r\n.\r\n", start)
            if end >= 0:
                text = bytes(self.buffer[:end + 2])
                del self.buffer[:end + 5]
                if text.startswith(b".."):
                    text = text[1:]
                return text.replace(b"\r\n..", b"\r\n.")
            start = max(0, len(self.buffer) - 4)
            self.fill()

    def log_in(self, user, password):
        self.command(b"USER " + user.encode())
        self.command(b"PASS " + password.encode())

    def close(self):
        self.command(b"QUIT")
        self.sock.close()


def client_address(index):
    """A loopback source address of its own for the index-th client, as if each came from another
    machine, so that no limit per peer address applies to the load."""
    return ("127.0.%d.%d" % (1 + index // 250, 2 + index % 250), 0)


def message_digest(text):
    """The digest of a message's text without the trace fields a server adds at the top."""
    if text.count(b"\n") != text.count(b"\r\n"):
        text = normalize(text)
    end = text.find(b"\r\n\r\n")
    if end < 0:
        return hashlib.sha256(text).hexdigest()
    fields, _ = split_message(text[:end + 4])
    digest = hashlib.sha256(b"".join(raw + b"\r\n" for _, raw in fields) + b"\r\n")
    digest.update(memoryview(text)[end + 4:])
    return digest.hexdigest()


def retrieve_mailbox(job):
    """Retrieves and deletes every message of one mailbox: (bytes, digests of the texts)."""
    port, user, password, index = job
    client = BulkPop3(port, index)
    client.log_in(user, password)
    count = int(client.command(b"STAT").split()[1])
    total = 0
    digests = []
    for n in range(1, count + 1):
        text = client.lines(b"RETR %d" % n)
        total += len(text)
        digests.append(message_digest(text))
        client.command(b"DELE %d" % n)
    client.close()
    return total, sorted(digests)


def messages_left(job):
    port, user, password, index = job
    client = BulkPop3(port, index)
    client.log_in(user, password)
    left = int(client.command(b"STAT").split()[1])
    client.close()
    return left


def seed_mailbox(job):
    """Puts one mailbox's messages into our server over SMTP."""
    port, user, count, size, index = job
    with smtplib.SMTP("127.0.0.1", port, local_hostname="client.test", timeout=300,
                      source_address=client_address(index)) as s:
        for k in range(count):
            s.sendmail("sender@client.test", ["%s@%s" % (user, DOMAIN)], pop3_message(user, k, size))


class Retrieval:
    """POP3 retrieval of one size over one number of connections: as many mailboxes as
    connections, each retrieved and emptied by one client. Each side's figures per run: (seconds
    until every mailbox was retrieved and emptied, seconds until it settled, CPU seconds of its
    processes until it settled)."""

    def __init__(self, label, size, total, connections):
        self.label = label
        self.size = size
        self.connections = connections
        self.per_mailbox = max(1, total // connections)
        self.mailboxes = [("pop%s-%d" % (label, m), "pw-pop%s-%d" % (label, m)) for m in range(1, connections + 1)]
        self.want = {user: sorted(message_digest(pop3_message(user, k, size)) for k in range(self.per_mailbox))
                     for user, _ in self.mailboxes}
        self.bytes = None
        self.ours = []
        self.reference = []

    def seed(self, pool, ours, dovecot):
        pool.map(seed_mailbox, [(ours.smtp_port, user, self.per_mailbox, self.size, index)
                                for index, (user, _) in enumerate(self.mailboxes)], chunksize=1)
        for user, _ in self.mailboxes:
            dovecot.seed(user, [pop3_message(user, k, self.size) for k in range(self.per_mailbox)])
        dovecot.give_mail_to_dovecot()
        ours.processes.settle()
        dovecot.processes.settle()

    def run_side(self, pool, port, processes, who):
        cpu = processes.cpu_seconds()
        started = time.monotonic()
        jobs = [(port, user, password, index) for index, (user, password) in enumerate(self.mailboxes)]
        results = pool.map(retrieve_mailbox, jobs, chunksize=1)
        seconds = time.monotonic() - started
        settled = processes.settle()
        cpu = processes.cpu_seconds() - cpu
        total = 0
        for (octets, digests), (user, _) in zip(results, self.mailboxes):
            if digests != self.want[user]:
                fail("%s: %s's messages did not come back intact (%d of %d)" % (who, user, len(digests),
                                                                             len(self.want[user])))
            total += octets
        for left, (user, _) in zip(pool.map(messages_left, jobs, chunksize=1), self.mailboxes):
            if left != 0:
                fail("%s: %d messages left in %s after DELE and QUIT" % (who, left, user))
        processes.settle()
        if self.bytes is None:
            self.bytes = total
        return seconds, settled - started, cpu

    def run(self, pool, ours, dovecot, reference_first):
        self.seed(pool, ours, dovecot)
        for who in (["reference", "ours"] if reference_first else ["ours", "reference"]):
            if who == "reference":
                self.reference.append(self.run_side(pool, dovecot.port, dovecot.processes, "Dovecot"))
            else:
                self.ours.append(self.run_side(pool, ours.pop3_port, ours.processes, "our server"))


def log_in_and_out(job):
    port, user, password, index = job
    client = BulkPop3(port, index)
    client.log_in(user, password)
    client.command(b"STAT")
    client.close()
