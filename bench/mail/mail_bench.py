#!/usr/bin/python3
"""The mail server benchmark: the same work against our server and against the reference
servers (Postfix for SMTP intake, Dovecot for POP3 retrieval), everything on 127.0.0.1.

Run it through bench/mail/run; see bench/mail/README.md."""

import argparse
import hashlib
import multiprocessing
import os
import poplib
import pwd
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import threading
import time

SIZES = [("1k", 1024), ("50k", 50 * 1024), ("1m", 1024 * 1024)]
DOMAIN = "bench.test"
SENDER = "loadgen@client.test"
TRACE_FIELDS = {"received", "return-path", "delivered-to", "x-original-to"}
WAIT_LIMIT = 600  # seconds; only a safety net against a hang


def say(text):
    print(text, flush=True)


def fail(text):
    raise SystemExit("mail bench: " + text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, what, process=None):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            fail("%s ended at start (status %d)" % (what, process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    fail("%s does not listen on 127.0.0.1:%d" % (what, port))


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s failed (%d): %s%s" % (" ".join(command), result.returncode, result.stdout, result.stderr))
    return result.stdout


def start_daemon(command, log):
    """Runs a command that leaves a daemon behind (which keeps its output files open)."""
    with open(log, "a") as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=120)
    if status.returncode != 0:
        with open(log) as f:
            fail("%s failed (%d): %s" % (" ".join(command), status.returncode, f.read()[-2000:]))


def peak_memory_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# ---------------------------------------------------------------------------------------------
# Message texts and their checks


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


def strip_trace(text):
    """The text without the trace fields a receiving server adds at the top."""
    fields, body = split_message(normalize(text))
    if fields is None:
        return text
    return b"".join(raw + b"\r\n" for _, raw in fields) + b"\r\n" + body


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
    run(["smtp-source", "-m", "1", "-l", str(length), "-f", SENDER, "-t", "probe@" + DOMAIN,
         "-M", "client.test", "127.0.0.1:%d" % port], timeout=60)
    server.join(30)
    listener.close()
    if len(captured) != 1:
        fail("smtp-source's message could not be captured")
    return captured[0]


def check_intake(texts, sample, expected_count, who):
    """Every stored text is one of smtp-source's messages, intact apart from trace fields."""
    want_fields, want_body = split_message(sample)
    want_names = [name for name, _ in want_fields]
    want_digest = hashlib.sha256(want_body).hexdigest()
    ids = set()
    for text in texts:
        fields, body = split_message(normalize(text))
        if fields is None or [name for name, _ in fields] != want_names:
            fail("%s: a stored message has other header fields: %r" % (who, text[:300]))
        if len(body) != len(want_body) or hashlib.sha256(body).hexdigest() != want_digest:
            fail("%s: a stored message's body differs (%d bytes, %d sent)" % (who, len(body), len(want_body)))
        ids.update(raw for name, raw in fields if name == "message-id")
    if len(texts) != expected_count or len(ids) != expected_count:
        fail("%s: %d messages stored (%d distinct), %d sent" % (who, len(texts), len(ids), expected_count))


def pop3_message(mailbox, number, size):
    """A deterministic message of about size bytes, with lines a POP3 server must dot-stuff."""
    head = ("From: Sender <sender@client.test>\r\nTo: %s@%s\r\nSubject: message %d of %s\r\n"
            "Message-ID: <%s.%d@client.test>\r\n\r\n" % (mailbox, DOMAIN, number, mailbox, mailbox, number)).encode()
    lines = [b".a line that starts with a dot", b"..two dots", b"."]
    seed = hashlib.sha256(("%s/%d" % (mailbox, number)).encode()).hexdigest().encode()
    n = 0
    while len(head) + sum(len(l) + 2 for l in lines) < size:
        lines.append(b"%06d " % n + seed + seed[: n % 64])
        n += 1
    return head + b"".join(l + b"\r\n" for l in lines)


# ---------------------------------------------------------------------------------------------
# The servers


class OurServer:
    def __init__(self, args, work, users):
        self.folder = os.path.join(work, "ours")
        os.makedirs(self.folder)
        self.store_tool = os.path.join(args.build, "bench/mail/bench-mail-store")
        self.smtp_port = free_port()
        self.pop3_port = free_port()
        users_file = os.path.join(work, "ours-users.txt")
        with open(users_file, "w") as f:
            for name, password in users:
                f.write("%s\t%s@%s\t%s\n" % (name, name, DOMAIN, password))
        if args.ours == "program":
            admin_file = os.path.join(work, "ours-admin-password")
            with open(admin_file, "w") as f:
                f.write("bench-admin-pw\n")
            run([os.path.join(args.build, "mail-server/app/tarvexmail-setup"), "--folder", self.folder,
                 "--admin", "benchadmin", "--admin-password-file", admin_file, "--users", users_file], timeout=300)
            command = [os.path.join(args.build, "mail-server/app/tarvexmail"), "--folder", self.folder,
                       "--pop3-port", str(self.pop3_port), "--smtp-port", str(self.smtp_port), "-platform", "offscreen"]
        else:
            command = [os.path.join(args.build, "bench/mail/bench-mail-host"), "--folder", self.folder,
                       "--users", users_file, "--pop3-port", str(self.pop3_port), "--smtp-port", str(self.smtp_port)]
        self.command = command
        self.wrap = args.wrap
        self.work = work
        self.process = None

    def start(self):
        command = self.command
        work = self.work
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.log = open(os.path.join(work, "ours.log"), "w")
        self.process = subprocess.Popen(self.wrap.split() + command if self.wrap else command,
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)
        wait_for_port(self.smtp_port, "our SMTP server", self.process)
        wait_for_port(self.pop3_port, "our POP3 server", self.process)

    def stored_count(self):
        return int(run([self.store_tool, "count", self.folder], timeout=120).strip())

    def stored_texts(self, out):
        run([self.store_tool, "dump", self.folder, out], timeout=600)
        texts = {}
        for name in os.listdir(out):
            user = name.split(".", 1)[0]
            with open(os.path.join(out, name), "rb") as f:
                texts.setdefault(user, []).append(f.read())
        return texts

    def peak_memory_kb(self):
        return peak_memory_kb(self.process.pid)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


POSTFIX_MAIN = """\
compatibility_level = 3.6
queue_directory = {dir}/queue
data_directory = {dir}/data
maillog_file = {dir}/postfix.log
myhostname = reference.{domain}
mydomain = {domain}
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
relayhost =
biff = no
smtpd_banner = $myhostname ESMTP
virtual_mailbox_domains = {domain}
virtual_mailbox_base = {dir}/vmail
virtual_mailbox_maps = texthash:{dir}/etc/vmailbox
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_mailbox_limit = 0
message_size_limit = 0
"""

POSTFIX_MASTER = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


class Postfix:
    """A private Postfix instance: its own configuration, queue and virtual mailboxes (maildirs)."""

    def __init__(self, work, users):
        self.dir = os.path.join(work, "postfix")
        self.etc = os.path.join(self.dir, "etc")
        self.vmail = os.path.join(self.dir, "vmail")
        os.makedirs(self.etc)
        os.makedirs(self.vmail)
        owner = pwd.getpwnam("nobody")
        os.chown(self.vmail, owner.pw_uid, owner.pw_gid)
        self.port = free_port()
        with open(os.path.join(self.etc, "main.cf"), "w") as f:
            f.write(POSTFIX_MAIN.format(dir=self.dir, domain=DOMAIN, uid=owner.pw_uid, gid=owner.pw_gid))
        with open(os.path.join(self.etc, "master.cf"), "w") as f:
            f.write(POSTFIX_MASTER.format(port=self.port))
        with open(os.path.join(self.etc, "vmailbox"), "w") as f:
            for name, _ in users:
                f.write("%s@%s %s/\n" % (name, DOMAIN, name))
        os.makedirs(os.path.join(self.dir, "queue"))
        data = os.path.join(self.dir, "data")
        os.makedirs(data)
        mailer = pwd.getpwnam("postfix")
        os.chown(data, mailer.pw_uid, mailer.pw_gid)

    def start(self):
        self.allow_config_directory()
        start_daemon(["postfix", "-c", self.etc, "start"], os.path.join(self.dir, "start.log"))
        self.started = True
        wait_for_port(self.port, "Postfix")

    def allow_config_directory(self):
        """postfix -c DIR works only for directories the default main.cf names."""
        current = run(["postconf", "-h", "alternate_config_directories"]).strip()
        listed = [d for d in re.split(r"[\s,]+", current) if d]
        if self.etc not in listed:
            run(["postconf", "-e", "alternate_config_directories = " + ", ".join(listed + [self.etc])])
            self.added = (current, True)
        else:
            self.added = (current, False)

    def delivered_count(self, user):
        total = 0
        for sub in ("new", "cur"):
            try:
                total += len(os.listdir(os.path.join(self.vmail, user, sub)))
            except FileNotFoundError:
                pass
        return total

    def delivered_texts(self, user):
        texts = []
        for sub in ("new", "cur"):
            folder = os.path.join(self.vmail, user, sub)
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    with open(os.path.join(folder, name), "rb") as f:
                        texts.append(f.read())
        return texts

    def stop(self):
        if getattr(self, "started", False):
            subprocess.run(["postfix", "-c", self.etc, "stop"], capture_output=True, timeout=120)
        if getattr(self, "added", (None, False))[1]:
            current = subprocess.run(["postconf", "-h", "alternate_config_directories"], capture_output=True,
                                     text=True).stdout.strip()
            listed = [d for d in re.split(r"[\s,]+", current) if d and d != self.etc]
            if listed:
                subprocess.run(["postconf", "-e", "alternate_config_directories = " + ", ".join(listed)])
            else:
                subprocess.run(["postconf", "-X", "alternate_config_directories"])


class Dovecot:
    """A private Dovecot instance serving POP3 from maildirs under the work folder."""

    def __init__(self, work, users):
        self.dir = os.path.join(work, "dovecot")
        self.mail = os.path.join(self.dir, "mail")
        os.makedirs(self.mail)
        os.makedirs(os.path.join(self.dir, "state"))
        self.port = free_port()
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            for name, password in users:
                f.write("%s:{PLAIN}%s::::::\n" % (name, password))
        d = self.dir
        self.config = os.path.join(d, "dovecot.conf")
        with open(self.config, "w") as f:
            f.write("base_dir = %s/run\nstate_dir = %s/state\nlog_path = %s/dovecot.log\n"
                    "instance_name = tarvex-mail-bench\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
                    "disable_plaintext_auth = no\nauth_username_format = %%u\nfirst_valid_uid = 1\n"
                    "mail_location = maildir:%s/mail/%%u\n"
                    "passdb {\n  driver = passwd-file\n  args = %s/passwd\n}\n"
                    "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=%s/mail/%%u allow_all_users=yes\n}\n"
                    "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                    "    port = %d\n  }\n}\nservice anvil {\n  chroot =\n}\n" % (d, d, d, d, d, d, self.port))
        self.started = False

    def seed(self, user, messages):
        """Puts the messages into the user's maildir as they are (CR LF kept)."""
        base = os.path.join(self.mail, user)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        for n, text in enumerate(messages):
            with open(os.path.join(base, "new", "%d.M%dP%d.bench" % (1700000000 + n, n, os.getpid())), "wb") as f:
                f.write(text)

    def start(self):
        run(["chown", "-R", "dovecot:dovecot", self.mail, os.path.join(self.dir, "state")])
        start_daemon(["dovecot", "-c", self.config], os.path.join(self.dir, "start.log"))
        self.started = True
        wait_for_port(self.port, "Dovecot")

    def stop(self):
        if self.started:
            subprocess.run(["dovecot", "-c", self.config, "stop"], capture_output=True, timeout=60)


# ---------------------------------------------------------------------------------------------
# SMTP intake


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.05)


def smtp_load(port, recipient, messages, length, connections):
    """smtp-source's run: seconds until every message was accepted (250 after the data)."""
    started = time.monotonic()
    result = subprocess.run(["smtp-source", "-s", str(connections), "-m", str(messages), "-l", str(length),
                             "-f", SENDER, "-t", recipient, "-M", "client.test", "127.0.0.1:%d" % port],
                            capture_output=True, text=True, timeout=WAIT_LIMIT)
    elapsed = time.monotonic() - started
    if result.returncode != 0 or result.stderr.strip():
        fail("smtp-source to %s: %s%s" % (recipient, result.stdout, result.stderr))
    return elapsed, started


def intake(args, ours, postfix, work):
    figures = []
    stored_before = ours.stored_count()
    for label, length in SIZES:
        sample = capture_load_message(length)
        user = "sink" + label
        recipient = "%s@%s" % (user, DOMAIN)

        accepted, started = smtp_load(ours.smtp_port, recipient, args.messages, length, args.connections)
        expected = stored_before + args.messages
        wait_until(lambda: ours.stored_count() >= expected, "our rows of " + user)
        our_stored = time.monotonic() - started
        stored_before = expected

        ref_accepted, started = smtp_load(postfix.port, recipient, args.messages, length, args.connections)
        wait_until(lambda: postfix.delivered_count(user) >= args.messages, "Postfix's deliveries to " + user)
        ref_stored = time.monotonic() - started
        check_intake(postfix.delivered_texts(user), sample, args.messages, "Postfix " + user)
        figures.append((label, length, sample, accepted, our_stored, ref_accepted, ref_stored))
        say("  %-4s ours %.2f s, Postfix %.2f s (accepted) / %.2f s (delivered)" % (label, accepted, ref_accepted, ref_stored))

    texts = ours.stored_texts(os.path.join(work, "ours-intake"))
    for label, _, sample, *_ in figures:
        check_intake(texts.get("sink" + label, []), sample, args.messages, "our server sink" + label)
    return figures


# ---------------------------------------------------------------------------------------------
# POP3 retrieval


def retrieve_mailbox(job):
    """Retrieves and deletes every message of one mailbox; (bytes, digests of the texts without
    trace fields, messages left after QUIT)."""
    port, user, password = job
    client = poplib.POP3("127.0.0.1", port, timeout=300)
    client.user(user)
    client.pass_(password)
    count, _ = client.stat()
    total = 0
    digests = []
    for n in range(1, count + 1):
        _, lines, _ = client.retr(n)
        text = b"".join(line + b"\r\n" for line in lines)
        total += len(text)
        digests.append(hashlib.sha256(strip_trace(text)).hexdigest())
        client.dele(n)
    client.quit()
    again = poplib.POP3("127.0.0.1", port, timeout=300)
    again.user(user)
    again.pass_(password)
    left = again.stat()[0]
    again.quit()
    return total, sorted(digests), left


def pop3_load(port, mailboxes, connections):
    started = time.monotonic()
    with multiprocessing.Pool(connections) as pool:
        results = pool.map(retrieve_mailbox, [(port, user, password) for user, password, _ in mailboxes])
    return time.monotonic() - started, results


def check_retrieval(results, mailboxes, who):
    total = 0
    for (octets, digests, left), (user, _, messages) in zip(results, mailboxes):
        want = sorted(hashlib.sha256(m).hexdigest() for m in messages)
        if digests != want:
            fail("%s: %s's messages did not come back intact (%d of %d)" % (who, user, len(digests), len(want)))
        if left != 0:
            fail("%s: %d messages left in %s after DELE and QUIT" % (who, left, user))
        total += octets
    return total


def seed_ours(ours, mailboxes):
    for user, _, messages in mailboxes:
        with smtplib.SMTP("127.0.0.1", ours.smtp_port, local_hostname="client.test", timeout=300) as s:
            for text in messages:
                s.sendmail("sender@client.test", ["%s@%s" % (user, DOMAIN)], text)


def retrieval(args, ours, dovecot):
    mailboxes = []
    for m in range(1, args.mailboxes + 1):
        user = "pop%d" % m
        messages = [pop3_message(user, k, SIZES[k % len(SIZES)][1]) for k in range(args.per_mailbox)]
        mailboxes.append((user, "pw-" + user, messages))
    seed_ours(ours, mailboxes)
    for user, _, messages in mailboxes:
        dovecot.seed(user, messages)
    dovecot.start()
    our_time, our_results = pop3_load(ours.pop3_port, mailboxes, args.connections)
    our_bytes = check_retrieval(our_results, mailboxes, "our server")
    ref_time, ref_results = pop3_load(dovecot.port, mailboxes, args.connections)
    ref_bytes = check_retrieval(ref_results, mailboxes, "Dovecot")
    return our_time, our_bytes, ref_time, ref_bytes


# ---------------------------------------------------------------------------------------------


def ratio(ours, reference):
    return "%.2f" % (ours / reference) if reference > 0 else "-"


def main():
    parser = argparse.ArgumentParser(prog="bench/mail/run", description=__doc__)
    parser.add_argument("--messages", type=int, default=150, help="messages per size for SMTP intake (150)")
    parser.add_argument("--connections", type=int, default=4, help="concurrent connections (4)")
    parser.add_argument("--mailboxes", type=int, default=8, help="POP3 mailboxes (8)")
    parser.add_argument("--per-mailbox", type=int, default=12, help="messages in each POP3 mailbox (12)")
    parser.add_argument("--build", default=None, help="build folder (the checkout's build/)")
    parser.add_argument("--ours", choices=["program", "session-host"], default="program",
                        help="our side: the tarvexmail program, or the sessions alone (bench-mail-host)")
    parser.add_argument("--wrap", default="", help="command put in front of our server, e.g. a profiler")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if min(args.messages, args.connections, args.mailboxes, args.per_mailbox) < 1:
        parser.error("every count must be at least 1")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args.build = os.path.abspath(args.build or os.path.join(root, "build"))
    if os.geteuid() != 0:
        fail("run as root: the reference servers start their own instances")

    # Under /var: Postfix writes its log file only there.
    work = os.path.join("/var/tmp", "tarvex-mail-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)
    users = [("sink" + label, "pw-sink" + label) for label, _ in SIZES]
    users += [("pop%d" % m, "pw-pop%d" % m) for m in range(1, args.mailboxes + 1)]

    servers = []
    try:
        say("Starting our server (%s), Postfix and Dovecot in %s ..." % (args.ours, work))
        ours = OurServer(args, work, users)
        servers.append(ours)
        ours.start()
        postfix = Postfix(work, users)
        servers.append(postfix)
        postfix.start()
        dovecot = Dovecot(work, users)
        servers.append(dovecot)

        say("SMTP intake: %d messages of each size over %d connections" % (args.messages, args.connections))
        figures = intake(args, ours, postfix, work)
        memory_after_intake = ours.peak_memory_kb()

        say("POP3 retrieval: %d mailboxes of %d messages over %d connections" %
            (args.mailboxes, args.per_mailbox, args.connections))
        our_time, our_bytes, ref_time, ref_bytes = retrieval(args, ours, dovecot)
        memory_after_retrieval = ours.peak_memory_kb()
    finally:
        for server in reversed(servers):
            server.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    say("")
    say("Every message arrived intact (digests of the bodies sent and stored/retrieved match).")
    say("")
    say("SMTP intake (smtp-source, %d messages per size, %d connections)" % (args.messages, args.connections))
    say("%-5s %14s %14s %7s %16s %19s" % ("size", "ours msg/s", "Postfix msg/s", "ratio", "ours stored s",
                                           "Postfix delivered s"))
    for label, _, _, accepted, our_stored, ref_accepted, ref_stored in figures:
        say("%-5s %14.1f %14.1f %7s %16.2f %19.2f" % (label, args.messages / accepted, args.messages / ref_accepted,
                                                      ratio(ref_accepted, accepted), our_stored, ref_stored))
    say("(msg/s: every message accepted, i.e. stored by us / queued by Postfix; ratio = ours / Postfix)")
    say("")
    say("POP3 retrieval (poplib, %d mailboxes x %d messages, RETR + DELE, %d connections)" %
        (args.mailboxes, args.per_mailbox, args.connections))
    our_rate = our_bytes / our_time / 1e6
    ref_rate = ref_bytes / ref_time / 1e6
    say("%-8s %10s %10s" % ("", "MB", "MB/s"))
    say("%-8s %10.1f %10.1f" % ("ours", our_bytes / 1e6, our_rate))
    say("%-8s %10.1f %10.1f" % ("Dovecot", ref_bytes / 1e6, ref_rate))
    say("ratio    %21s" % ratio(our_rate, ref_rate))
    say("")
    say("Peak memory of our server (VmHWM): %.1f MB after intake, %.1f MB after retrieval" %
        (memory_after_intake / 1024, memory_after_retrieval / 1024))


if __name__ == "__main__":
    main()
