"""The messages of the mail benchmark: texts put into the POP3 mailboxes, and the helpers that
compare a stored or retrieved text with what was sent."""

import hashlib
import re

from common import DOMAIN, TRACE_FIELDS


def normalize(text):
    """CR LF line ends throughout (maildir files keep bare LF)."""
    return re.sub(rb"\r?\n", b"\r\n", text)


def split_message(text):
    """(header fields as (name, raw field) without trace fields, body) of a CR LF text."""
    end = text.find(b"\r\n\r\n")
    if end < 0:
        return None, None
    fields = []
    for line in text[:end].split(b"\r\n"):
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1] = (fields[-1][0], fields[-1][1] + b"\r\n" + line)
        else:
            fields.append((line.split(b":", 1)[0].strip().lower().decode("latin-1"), line))
    kept = [f for f in fields if f[0] not in TRACE_FIELDS]
    return kept, text[end + 4:]


def pop3_message(mailbox, number, size):
    """A deterministic message of about size bytes, with lines a POP3 server must dot-stuff."""
    head = ("From: Sender <sender@client.test>\r\nTo: %s@%s\r\nSubject: message %d of %s\r\n"
            "Message-ID: <%s.%d@client.test>\r\n\r\n" % (mailbox, DOMAIN, number, mailbox, mailbox, number)).encode()
    lines = [b".a line that starts with a dot", b"..two dots", b"."]
    seed = hashlib.sha256(("%s/%d" % (mailbox, number)).encode()).hexdigest().encode()
    length = len(head) + sum(len(l) + 2 for l in lines)
    n = 0
    while length < size:
        line = b"%06d " % n + seed + seed[: n % 64]
        lines.append(line)
        length += len(line) + 2
        n += 1
    return head + b"".join(l + b"\r\n" for l in lines)
