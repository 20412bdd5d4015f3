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
import selectors
import shutil
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SIZES = [("1k", 1024), ("50k", 50 * 1024), ("1m", 1024 * 1024)]
DOMAIN = "bench.test"
SENDER = "loadgen@client.test"
TRACE_FIELDS = {"received", "return-path", "delivered-to", "x-original-to"}
WAIT_LIMIT = 600  # seconds; only a safety net against a hang
# Messages per size and run: enough that each run lasts seconds on both servers.
DEFAULT_MESSAGES = "2000,600,100"
# Warm-up messages per size (at most a tenth of a run's).
WARM_UP_MESSAGES = {"1k": 200, "50k": 50, "1m": 10}
# Seconds between an answered NOOP and the next while the log-ins wait.
NOOP_INTERVAL = 0.01
# Our server's POP3 sessions at once.
MAX_LOGINS = 100
# Connections of one client address our server takes while not busy (its setting
# MaxConnectionsPerAddress): the loads of smtp-source and the POP3 clients all come from 127.0.0.1.
MAX_BENCH_CONNECTIONS = 32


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


def start_daemon(command, log, env=None):
    """Runs a command that leaves a daemon behind (which keeps its output files open)."""
    with open(log, "a") as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=120,
                                env=env)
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
        with open(os.open(users_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            for name, password in users:
                f.write("%s\t%s@%s\t%s\n" % (name, name, DOMAIN, password))
        if args.ours == "program":
            admin_file = os.path.join(work, "ours-admin-password")
            with open(os.open(admin_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                f.write("bench-admin-pw\n")
            run([os.path.join(args.build, "mail-server/app/tarvexmail-setup"), "--folder", self.folder,
                 "--admin", "benchadmin", "--admin-password-file", admin_file, "--users", users_file], timeout=300)
            # Every load comes from 127.0.0.1: up to 16 connections of one address must be taken.
            with open(os.path.join(self.folder, "tarvexmail.ini"), "a") as f:
                f.write("\n[Server]\nMaxConnectionsPerAddress=%d\n" % MAX_BENCH_CONNECTIONS)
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
        """(user, text) of every stored message, one at a time; each dumped file is removed once read."""
        run([self.store_tool, "dump", self.folder, out], timeout=1800)
        for name in sorted(os.listdir(out)):
            path = os.path.join(out, name)
            with open(path, "rb") as f:
                text = f.read()
            os.unlink(path)
            yield name.split(".", 1)[0], text

    def password_hashes(self):
        """{user: the stored password hash}."""
        hashes = {}
        for line in run([self.store_tool, "users", self.folder], timeout=120).splitlines():
            name, _, hash_text = line.partition("\t")
            hashes[name] = hash_text
        return hashes

    def peak_memory_kb(self):
        """Of our server, also when it runs under a wrapper (the largest of the process tree)."""
        peak = 0
        waiting = [self.process.pid]
        while waiting:
            pid = waiting.pop()
            peak = max(peak, peak_memory_kb(pid))
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
                    waiting += [int(child) for child in children.read().split()]
            except OSError:
                pass
        return peak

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


# The reference Postfix runs from the Debian package unpacked here (kept between runs), never
# from an installed one: the suite's tests need another mail agent that cannot be installed beside
# Postfix, so an installed Postfix would come and go under a run.
POSTFIX_HOME = "/var/tmp/tarvex-mail-bench-postfix"
POSTFIX_LIBS = os.path.join(POSTFIX_HOME, "usr/lib/postfix")
DEFAULT_POSTFIX_CONFIG = "/etc/postfix/main.cf"


def unpack_postfix():
    """Unpacks Debian's postfix package into POSTFIX_HOME once; makes its system users if missing."""
    if not os.path.exists(os.path.join(POSTFIX_HOME, "usr/sbin/postfix")):
        download = tempfile.mkdtemp(prefix="tarvex-mail-bench-download-", dir="/var/tmp")
        try:
            run(["apt-get", "download", "postfix"], cwd=download, timeout=600)
            packages = [f for f in os.listdir(download) if f.endswith(".deb")]
            if len(packages) != 1:
                fail("apt-get download postfix gave %r" % packages)
            shutil.rmtree(POSTFIX_HOME, ignore_errors=True)
            run(["dpkg-deb", "-x", os.path.join(download, packages[0]), POSTFIX_HOME], timeout=600)
        finally:
            shutil.rmtree(download, ignore_errors=True)
    for group in ("postfix", "postdrop"):
        if subprocess.run(["getent", "group", group], capture_output=True).returncode != 0:
            run(["groupadd", "--system", group])
    try:
        pwd.getpwnam("postfix")
    except KeyError:
        run(["useradd", "--system", "--gid", "postfix", "--home-dir", "/var/spool/postfix", "--no-create-home",
             "--shell", "/usr/sbin/nologin", "postfix"])


def postfix_program(name):
    return os.path.join(POSTFIX_HOME, "usr/sbin", name)


def postfix_environment():
    return dict(os.environ, LD_LIBRARY_PATH=POSTFIX_LIBS)


POSTFIX_MAIN = """\
compatibility_level = 3.6
command_directory = {home}/usr/sbin
daemon_directory = {home}/usr/lib/postfix/sbin
shlib_directory = {home}/usr/lib/postfix
meta_directory = {home}/etc/postfix
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ XAUTHORITY DISPLAY LANG=C POSTLOG_SERVICE
    POSTLOG_HOSTNAME LD_LIBRARY_PATH={libs}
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
smtpd_junk_command_limit = 1000000
# Intake measured on its own: by default a busy queue manager slows the acceptance of new mail.
in_flow_delay = 0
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
            f.write(POSTFIX_MAIN.format(dir=self.dir, domain=DOMAIN, uid=owner.pw_uid, gid=owner.pw_gid,
                                        home=POSTFIX_HOME, libs=POSTFIX_LIBS))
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
        start_daemon([postfix_program("postfix"), "-c", self.etc, "start"], os.path.join(self.dir, "start.log"),
                     postfix_environment())
        self.started = True
        wait_for_port(self.port, "Postfix")

    def allow_config_directory(self):
        """postfix -c DIR works only for directories the default main.cf names (made when missing)."""
        self.made_default = not os.path.exists(DEFAULT_POSTFIX_CONFIG)
        if self.made_default:
            os.makedirs(os.path.dirname(DEFAULT_POSTFIX_CONFIG), exist_ok=True)
            open(DEFAULT_POSTFIX_CONFIG, "w").close()
        current = run([postfix_program("postconf"), "-h", "alternate_config_directories"],
                      env=postfix_environment()).strip()
        listed = [d for d in re.split(r"[\s,]+", current) if d]
        run([postfix_program("postconf"), "-e", "alternate_config_directories = " + ", ".join(listed + [self.etc])],
            env=postfix_environment())
        self.added = True

    def delivered_count(self, user):
        total = 0
        for sub in ("new", "cur"):
            try:
                total += len(os.listdir(os.path.join(self.vmail, user, sub)))
            except FileNotFoundError:
                pass
        return total

    def delivered_texts(self, user):
        for sub in ("new", "cur"):
            folder = os.path.join(self.vmail, user, sub)
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    with open(os.path.join(folder, name), "rb") as f:
                        yield f.read()

    def stop(self):
        postconf = postfix_program("postconf")
        if getattr(self, "started", False):
            subprocess.run([postfix_program("postfix"), "-c", self.etc, "stop"], capture_output=True, timeout=120,
                           env=postfix_environment())
        if getattr(self, "made_default", False):
            os.unlink(DEFAULT_POSTFIX_CONFIG)
        elif getattr(self, "added", False):
            current = subprocess.run([postconf, "-h", "alternate_config_directories"], capture_output=True,
                                     text=True, env=postfix_environment()).stdout.strip()
            listed = [d for d in re.split(r"[\s,]+", current) if d and d != self.etc]
            if listed:
                subprocess.run([postconf, "-e", "alternate_config_directories = " + ", ".join(listed)],
                               env=postfix_environment())
            else:
                subprocess.run([postconf, "-X", "alternate_config_directories"], env=postfix_environment())


class Dovecot:
    """A private Dovecot instance serving POP3 from maildirs under the work folder. Its passwords
    are the very Argon2id hashes our server stores (libsodium's encoding, which Dovecot reads as
    {ARGON2ID}), so a log-in costs both servers the same."""

    def __init__(self, work, users):
        self.dir = os.path.join(work, "dovecot")
        self.mail = os.path.join(self.dir, "mail")
        os.makedirs(self.mail)
        os.makedirs(os.path.join(self.dir, "state"))
        self.port = free_port()
        self.users = [name for name, _ in users]
        d = self.dir
        self.config = os.path.join(d, "dovecot.conf")
        with open(self.config, "w") as f:
            f.write("base_dir = %s/run\nstate_dir = %s/state\nlog_path = %s/dovecot.log\n"
                    "instance_name = tarvex-mail-bench-%d\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
                    "disable_plaintext_auth = no\nauth_username_format = %%u\nfirst_valid_uid = 1\n"
                    "default_process_limit = 400\nauth_cache_size = 0\n"
                    "mail_location = maildir:%s/mail/%%u\n"
                    "passdb {\n  driver = passwd-file\n  args = %s/passwd\n}\n"
                    "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=%s/mail/%%u allow_all_users=yes\n}\n"
                    "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                    "    port = %d\n  }\n}\nservice anvil {\n  chroot =\n}\n" % (d, d, d, os.getpid(), d, d, d, self.port))
        self.started = False

    def seed(self, user, messages, run_number):
        """Puts the messages into the user's maildir as they are (CR LF kept)."""
        base = os.path.join(self.mail, user)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        for n, text in enumerate(messages):
            name = "%d.M%dR%dP%d.bench" % (1700000000 + n, n, run_number, os.getpid())
            with open(os.path.join(base, "new", name), "wb") as f:
                f.write(text)

    def start(self, hashes):
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            for name in self.users:
                if not hashes.get(name, "").startswith("$argon2id$"):
                    fail("our server holds no Argon2id hash for " + name)
                f.write("%s:{ARGON2ID}%s::::::\n" % (name, hashes[name]))
        self.give_mail_to_dovecot()
        start_daemon(["dovecot", "-c", self.config], os.path.join(self.dir, "start.log"))
        self.started = True
        wait_for_port(self.port, "Dovecot")

    def give_mail_to_dovecot(self):
        run(["chown", "-R", "dovecot:dovecot", self.mail, os.path.join(self.dir, "state")])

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
    """SMTP intake of one size on both servers, run after run."""

    def __init__(self, label, length, messages):
        self.label = label
        self.length = length
        self.messages = messages
        self.user = "sink" + label
        self.sample = capture_load_message(length)
        self.ours = []          # (seconds until accepted, seconds until stored) per run
        self.reference = []
        self.delivered = 0      # messages Postfix has delivered to the user so far

    def run_ours(self, args, ours):
        before = ours.stored_count()
        accepted, started = smtp_load(ours.smtp_port, "%s@%s" % (self.user, DOMAIN), self.messages, self.length,
                                      args.connections)
        wait_until(lambda: ours.stored_count() >= before + self.messages, "our rows of " + self.user)
        self.ours.append((accepted, time.monotonic() - started))

    def run_reference(self, args, postfix):
        accepted, started = smtp_load(postfix.port, "%s@%s" % (self.user, DOMAIN), self.messages, self.length,
                                      args.connections)
        self.delivered += self.messages
        wait_until(lambda: postfix.delivered_count(self.user) >= self.delivered, "Postfix's deliveries to " + self.user)
        self.reference.append((accepted, time.monotonic() - started))


def warm_up(args, ours, postfix):
    """A few messages of each size to both servers, all stored before anything is measured: the
    programs, their files and the system's caches are warm for the first measured run."""
    ours_before = ours.stored_count()
    sent = 0
    for label, length in SIZES:
        count = max(1, min(WARM_UP_MESSAGES[label], args.messages[label] // 10))
        smtp_load(ours.smtp_port, "warm@" + DOMAIN, count, length, args.connections)
        smtp_load(postfix.port, "warm@" + DOMAIN, count, length, args.connections)
        sent += count
    wait_until(lambda: ours.stored_count() >= ours_before + sent, "our warm-up rows")
    wait_until(lambda: postfix.delivered_count("warm") >= sent, "Postfix's warm-up deliveries")


def check_intakes(intakes, ours, postfix, work, runs):
    for intake in intakes:
        check = IntakeCheck(intake.sample, "Postfix " + intake.user)
        for text in postfix.delivered_texts(intake.user):
            check.add(text)
        check.finish(intake.messages * runs)
    checks = {i.user: IntakeCheck(i.sample, "our server " + i.user) for i in intakes}
    for user, text in ours.stored_texts(os.path.join(work, "ours-intake")):
        if user in checks:
            checks[user].add(text)
    for intake in intakes:
        checks[intake.user].finish(intake.messages * runs)


# ---------------------------------------------------------------------------------------------
# POP3 retrieval


def receive(sock):
    data = sock.recv(1 << 20)
    if not data:
        fail("a connection closed while a reply was awaited")
    return data


def retrieve_mailbox(job):
    """Retrieves and deletes every message of one mailbox; (bytes, digests of the texts without
    trace fields, messages left after QUIT)."""
    port, user, password = job
    # A client that reads in bulk (as mail programs do), not line by line, so that the client's
    # own pace limits neither server.
    sock = socket.create_connection(("127.0.0.1", port), timeout=300)
    buffered = [b""]

    def line():
        while b"\r\n" not in buffered[0]:
            buffered[0] += receive(sock)
        status, _, buffered[0] = buffered[0].partition(b"\r\n")
        if not status.startswith(b"+OK"):
            fail("POP3 %s: %r" % (user, status))
        return status

    def ask(command):
        sock.sendall(command + b"\r\n")
        return line()

    def body():
        # The lines up to the terminating ".", with a leading CR LF so that an empty body is found too.
        data = b"\r\n" + buffered[0]
        end = data.find(b"\r\n.\r\n")
        while end < 0:
            searched = max(0, len(data) - 4)
            data += receive(sock)
            end = data.find(b"\r\n.\r\n", searched)
        buffered[0] = data[end + 5:]
        return re.sub(rb"(?m)^\.", b"", data[2:end + 2])

    line()
    ask(b"USER " + user.encode())
    ask(b"PASS " + password.encode())
    count = int(ask(b"STAT").split()[1])
    total = 0
    digests = []
    for n in range(1, count + 1):
        ask(b"RETR %d" % n)
        text = body()
        total += len(text)
        digests.append(hashlib.sha256(strip_trace(text)).hexdigest())
        ask(b"DELE %d" % n)
    ask(b"QUIT")
    sock.close()
    again = poplib.POP3("127.0.0.1", port, timeout=300)
    again.user(user)
    again.pass_(password)
    left = again.stat()[0]
    again.quit()
    return total, sorted(digests), left


def pop3_load(pool, port, mailboxes):
    started = time.monotonic()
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


def pop3_mailboxes(args):
    mailboxes = []
    for m in range(1, args.mailboxes + 1):
        user = "pop%d" % m
        messages = [pop3_message(user, k, SIZES[k % len(SIZES)][1]) for k in range(args.per_mailbox)]
        mailboxes.append((user, "pw-" + user, messages))
    return mailboxes


def log_in_and_out(job):
    port, user, password = job
    client = poplib.POP3("127.0.0.1", port, timeout=300)
    client.user(user)
    client.pass_(password)
    client.stat()
    client.quit()


def retrieval_run(pool, mailboxes, ours, dovecot, run_number, reference_first):
    """One run on both servers: (our seconds, our bytes, Dovecot's seconds, Dovecot's bytes)."""
    seed_ours(ours, mailboxes)
    for user, _, messages in mailboxes:
        dovecot.seed(user, messages, run_number)
    dovecot.give_mail_to_dovecot()
    figures = {}
    for who in (["reference", "ours"] if reference_first else ["ours", "reference"]):
        port = dovecot.port if who == "reference" else ours.pop3_port
        seconds, results = pop3_load(pool, port, mailboxes)
        figures[who] = (seconds, check_retrieval(results, mailboxes, "Dovecot" if who == "reference" else "our server"))
    return figures["ours"] + figures["reference"]


# ---------------------------------------------------------------------------------------------
# Simultaneous log-ins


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
    for i, (user, password) in enumerate(users):
        # Each user's program from an address of its own (as on a network): the servers share
        # their slots between addresses.
        sock = socket.create_connection(("127.0.0.1", pop3_port), timeout=60,
                                        source_address=("127.0.%d.%d" % (1 + i // 250, 1 + i % 250), 0))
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


# ---------------------------------------------------------------------------------------------
# Figures


def median(values):
    return statistics.median(values) if values else 0.0


def spread(values, form):
    """The median of the runs' values with their smallest and largest."""
    if len(values) == 1:
        return form % values[0]
    return (form + " (" + form + "-" + form + ")") % (median(values), min(values), max(values))


def ratios(ours, reference):
    return [o / r for o, r in zip(ours, reference) if r > 0]


def print_report(args, intakes, retrieval, logins, memory):
    say("")
    say("Every message arrived intact (digests of the bodies sent and stored/retrieved match).")
    say("Figures: the median of %d runs, the smallest and largest in brackets; each run puts the same work on"
        % args.runs)
    say("both servers (alternately first). Ratio = ours / reference, the median of the runs' ratios.")
    say("")
    say("SMTP intake (smtp-source, %d connections): messages per second until every message was accepted"
        % args.connections)
    say("%-5s %6s %24s %24s %20s" % ("size", "msgs", "ours msg/s", "Postfix msg/s", "ratio"))
    for i in intakes:
        our_rates = [i.messages / accepted for accepted, _ in i.ours]
        ref_rates = [i.messages / accepted for accepted, _ in i.reference]
        say("%-5s %6d %24s %24s %20s" % (i.label, i.messages, spread(our_rates, "%.0f"), spread(ref_rates, "%.0f"),
                                         spread(ratios(our_rates, ref_rates), "%.2f")))
    say("(accepted: the 250 after the data; ours only once the message is durably stored, Postfix once queued)")
    say("Seconds until every message was stored (ours: rows counted; Postfix: delivered to the maildirs):")
    for i in intakes:
        say("%-5s ours %s s, Postfix %s s" % (i.label, spread([s for _, s in i.ours], "%.2f"),
                                            spread([s for _, s in i.reference], "%.2f")))
    say("")
    our_rates = [b / t / 1e6 for t, b, _, _ in retrieval]
    ref_rates = [b / t / 1e6 for _, _, t, b in retrieval]
    say("POP3 retrieval (poplib, %d mailboxes x %d messages, %.1f MB a run, RETR + DELE, %d connections)" %
        (args.mailboxes, args.per_mailbox, retrieval[0][1] / 1e6, args.connections))
    say("%-8s %24s" % ("", "MB/s"))
    say("%-8s %24s" % ("ours", spread(our_rates, "%.1f")))
    say("%-8s %24s" % ("Dovecot", spread(ref_rates, "%.1f")))
    say("%-8s %24s" % ("ratio", spread(ratios(our_rates, ref_rates), "%.2f")))
    say("(both check the same Argon2id hashes at every log-in)")
    say("")
    if logins:
        say("%d simultaneous POP3 log-ins, an SMTP NOOP after NOOP on another connection meanwhile (ms)" % args.logins)
        say("%-8s %24s %24s %24s" % ("", "slowest log-in", "median log-in", "slowest NOOP"))
        for who, key in (("ours", "ours"), ("Dovecot/Postfix", "reference")):
            runs = [figures[key] for figures in logins]
            say("%-15s %17s %24s %24s" % (who, spread([max(l) * 1000 for l, _ in runs], "%.0f"),
                                           spread([median(l) * 1000 for l, _ in runs], "%.0f"),
                                           spread([max(n) * 1000 if n else 0 for _, n in runs], "%.0f")))
        say("")
    say("Peak memory of our server (VmHWM): %.1f MB after intake, %.1f MB after retrieval, %.1f MB at the end" %
        tuple(m / 1024 for m in memory))


# ---------------------------------------------------------------------------------------------


def parse_messages(text):
    parts = [p for p in text.split(",")]
    try:
        counts = [int(p) for p in parts]
    except ValueError:
        raise argparse.ArgumentTypeError("a number, or three (1 KB, 50 KB, 1 MB) separated by commas")
    if len(counts) == 1:
        counts *= len(SIZES)
    if len(counts) != len(SIZES) or min(counts) < 1:
        raise argparse.ArgumentTypeError("a number, or three (1 KB, 50 KB, 1 MB) separated by commas, each at least 1")
    return {label: n for (label, _), n in zip(SIZES, counts)}


def main():
    parser = argparse.ArgumentParser(prog="bench/mail/run", description=__doc__)
    parser.add_argument("--messages", type=parse_messages, default=parse_messages(DEFAULT_MESSAGES),
                        help="messages per run for SMTP intake: one count for every size, or the counts of "
                             "1 KB, 50 KB and 1 MB (%s)" % DEFAULT_MESSAGES)
    parser.add_argument("--runs", type=int, default=5, help="runs of each part; figures are their medians (5)")
    parser.add_argument("--connections", type=int, default=4, help="concurrent connections (4)")
    parser.add_argument("--mailboxes", type=int, default=8, help="POP3 mailboxes (8)")
    parser.add_argument("--per-mailbox", type=int, default=24, help="messages in each POP3 mailbox (24)")
    parser.add_argument("--logins", type=int, default=100, help="simultaneous POP3 log-ins, 0: none (100)")
    parser.add_argument("--build", default=None, help="build folder (the checkout's build/)")
    parser.add_argument("--ours", choices=["program", "session-host"], default="program",
                        help="our side: the tarvexmail program, or the sessions alone (bench-mail-host)")
    parser.add_argument("--wrap", default="", help="command put in front of our server, e.g. a profiler")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if min(args.runs, args.connections, args.mailboxes, args.per_mailbox) < 1 or args.logins < 0:
        parser.error("every count must be at least 1")
    if args.logins > MAX_LOGINS:
        parser.error("our server holds at most %d POP3 sessions" % MAX_LOGINS)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args.build = os.path.abspath(args.build or os.path.join(root, "build"))
    if os.geteuid() != 0:
        fail("run as root: the reference servers start their own instances")
    # The reference servers' programs live in the system folders, which a plain root shell may not list.
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"

    # Under /var: Postfix writes its log file only there. A folder of its own, so that runs from
    # two checkouts do not meet.
    unpack_postfix()
    work = tempfile.mkdtemp(prefix="tarvex-mail-bench-", dir="/var/tmp")
    os.chmod(work, 0o755)
    users = [("warm", "pw-warm")] + [("sink" + label, "pw-sink" + label) for label, _ in SIZES]
    users += [("pop%d" % m, "pw-pop%d" % m) for m in range(1, args.mailboxes + 1)]
    login_users = [("login%d" % m, "pw-login%d" % m) for m in range(1, args.logins + 1)]
    users += login_users

    servers = []
    pool = None
    try:
        say("Starting our server (%s), Postfix and Dovecot in %s ..." % (args.ours, work))
        ours = OurServer(args, work, users)
        servers.append(ours)
        ours.start()
        postfix = Postfix(work, users)
        servers.append(postfix)
        postfix.start()
        dovecot = Dovecot(work, users[1 + len(SIZES):])
        servers.append(dovecot)
        dovecot.start(ours.password_hashes())
        pool = multiprocessing.Pool(args.connections)
        mailboxes = pop3_mailboxes(args)

        say("Warming both up ...")
        warm_up(args, ours, postfix)
        pool.map(log_in_and_out, [(port, user, password) for port in (ours.pop3_port, dovecot.port)
                                  for user, password, _ in mailboxes])

        intakes = [Intake(label, length, args.messages[label]) for label, length in SIZES]
        say("SMTP intake: %s messages over %d connections, %d runs" %
            (", ".join("%d x %s" % (i.messages, i.label) for i in intakes), args.connections, args.runs))
        for run_number in range(args.runs):
            for intake in intakes:
                if run_number % 2:
                    intake.run_reference(args, postfix)
                    intake.run_ours(args, ours)
                else:
                    intake.run_ours(args, ours)
                    intake.run_reference(args, postfix)
            say("  run %d: %s" % (run_number + 1, ", ".join(
                "%s ours %.2f s / Postfix %.2f s" % (i.label, i.ours[-1][0], i.reference[-1][0]) for i in intakes)))
        memory = [ours.peak_memory_kb()]

        say("POP3 retrieval: %d mailboxes of %d messages over %d connections, %d runs" %
            (args.mailboxes, args.per_mailbox, args.connections, args.runs))
        retrieval = []
        for run_number in range(args.runs):
            retrieval.append(retrieval_run(pool, mailboxes, ours, dovecot, run_number, run_number % 2 == 1))
            t, b, rt, rb = retrieval[-1]
            say("  run %d: ours %.2f s / Dovecot %.2f s for %.1f MB" % (run_number + 1, t, rt, b / 1e6))
        memory.append(ours.peak_memory_kb())

        logins = []
        if args.logins:
            say("Simultaneous log-ins: %d POP3 log-ins, %d runs" % (args.logins, args.runs))
            for run_number in range(args.runs):
                figures = {"ours": login_storm(ours.pop3_port, ours.smtp_port, login_users),
                           "reference": login_storm(dovecot.port, postfix.port, login_users)}
                logins.append(figures)
                say("  run %d: slowest log-in ours %.0f ms / Dovecot %.0f ms" %
                    (run_number + 1, max(figures["ours"][0]) * 1000, max(figures["reference"][0]) * 1000))
        memory.append(ours.peak_memory_kb())

        say("Checking every stored message ...")
        check_intakes(intakes, ours, postfix, work, args.runs)
    finally:
        if pool is not None:
            pool.terminate()
        for server in reversed(servers):
            server.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print_report(args, intakes, retrieval, logins, memory)


if __name__ == "__main__":
    main()
