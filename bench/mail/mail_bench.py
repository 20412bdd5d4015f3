#!/usr/bin/python3
"""The mail server benchmark: the same work against our server and against the reference
servers (Postfix for SMTP intake, Dovecot for POP3 retrieval), everything on 127.0.0.1.

Run it through bench/mail/run; see bench/mail/README.md."""

import argparse
import hashlib
import multiprocessing
import os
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
# Messages per size, connection count and run: enough that each run lasts seconds on both servers.
DEFAULT_MESSAGES = "2000,600,100"
# Concurrent connections of every intake and retrieval.
DEFAULT_CONNECTIONS = "1,4,16"
# Messages put into the POP3 mailboxes per size and run, shared out among as many mailboxes as
# there are connections (so a run's work is the same at every connection count).
DEFAULT_RETRIEVAL = "1600,480,48"
# After every run of a side, its processes must have been idle this long (no thread running or
# waiting for the disk, at most one clock tick of CPU time) before anything else runs.
IDLE_WINDOW = 0.5
SETTLE_LIMIT = 60
# Bytes a POP3 client asks the socket for at a time.
POP3_CHUNK = 256 * 1024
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


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_table():
    """{pid: (parent pid, CPU clock ticks of the process and of its children it has waited for)}."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                data = f.read()
        except OSError:
            continue
        fields = data[data.rfind(b")") + 2:].split()
        # From the state on: ppid is the 2nd, utime, stime, cutime and cstime the 12th to 15th.
        table[int(name)] = (int(fields[1]), sum(int(x) for x in fields[11:15]))
    return table


def process_tree(root, table):
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    tree, waiting = [], [root]
    while waiting:
        pid = waiting.pop()
        if pid in table:
            tree.append(pid)
            waiting += children.get(pid, [])
    return tree


def busy(pids):
    """True when a thread of these processes runs, waits to run or waits for the disk."""
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if data[data.rfind(b")") + 2:data.rfind(b")") + 3] in (b"R", b"D"):
                return True
    return False


class Processes:
    """The processes of one server (the tree under its main process): their CPU time, including
    children that have ended and been waited for, and whether they are idle."""

    def __init__(self, root_pid):
        self.root_pid = root_pid
        self.unsettled = 0   # settling that gave up at SETTLE_LIMIT

    def cpu_seconds(self):
        table = process_table()
        return sum(table[pid][1] for pid in process_tree(self.root_pid(), table)) / CLOCK_TICKS

    def settle(self):
        """Waits until the processes have been idle for IDLE_WINDOW; returns when that idle spell
        began (time.monotonic())."""
        deadline = time.monotonic() + SETTLE_LIMIT
        since = since_ticks = None
        while True:
            now = time.monotonic()
            table = process_table()
            pids = process_tree(self.root_pid(), table)
            ticks = sum(table[pid][1] for pid in pids)
            if busy(pids):
                since = None
            elif since is None or ticks - since_ticks > 1:
                since, since_ticks = now, ticks
            elif now - since >= IDLE_WINDOW:
                return since
            if now > deadline:
                self.unsettled += 1
                return now
            time.sleep(0.05)


def read_pid_file(path):
    with open(path) as f:
        return int(f.read().split()[0])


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
        self.processes = Processes(lambda: self.process.pid)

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
# Its intake is not slowed down to the pace of its deliveries.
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
        self.processes = Processes(lambda: read_pid_file(os.path.join(self.dir, "queue/pid/master.pid")))

    def allow_config_directory(self):
        """postfix -c DIR works only for directories the default main.cf names (made when missing)."""
        self.made_default = not os.path.exists(DEFAULT_POSTFIX_CONFIG)
        self.made_folder = not os.path.exists(os.path.dirname(DEFAULT_POSTFIX_CONFIG))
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
            if getattr(self, "made_folder", False):
                os.rmdir(os.path.dirname(DEFAULT_POSTFIX_CONFIG))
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

    def seed(self, user, messages):
        """Puts the messages into the user's maildir as they are (CR LF kept)."""
        base = os.path.join(self.mail, user)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        self.seeded = getattr(self, "seeded", 0) + 1
        for n, text in enumerate(messages):
            name = "%d.M%dR%dP%d.bench" % (1700000000 + n, n, self.seeded, os.getpid())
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
        self.processes = Processes(lambda: read_pid_file(os.path.join(self.dir, "run/master.pid")))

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


# ---------------------------------------------------------------------------------------------
# POP3 retrieval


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


def side_figures(work, runs, unit_of_run):
    """The per-run values of one side as (rate, seconds to settle, CPU ms per unit)."""
    return ([work / accepted for accepted, _, _ in runs], [settled for _, settled, _ in runs],
            [cpu * 1000 / unit_of_run for _, _, cpu in runs])


def print_pairs(rows, header, rate_form, cpu_unit):
    say("%-5s %5s %22s %22s %18s %20s %20s %14s %14s" % (
        header[0], "conns", "ours " + header[1], header[2] + " " + header[1], "ratio", "ours CPU " + cpu_unit,
        header[2] + " CPU " + cpu_unit, "CPU ratio", "settle ratio"))
    for label, connections, work, unit, ours, reference in rows:
        our_rates, our_settled, our_cpu = side_figures(work, ours, unit)
        ref_rates, ref_settled, ref_cpu = side_figures(work, reference, unit)
        say("%-5s %5d %22s %22s %18s %20s %20s %14s %14s" % (
            label, connections, spread(our_rates, rate_form), spread(ref_rates, rate_form),
            spread(ratios(our_rates, ref_rates), "%.2f"), spread(our_cpu, "%.3f"), spread(ref_cpu, "%.3f"),
            spread(ratios(ref_cpu, our_cpu), "%.2f"), spread(ratios(ref_settled, our_settled), "%.2f")))


def print_report(args, intakes, retrievals, logins, memory, unsettled):
    say("")
    say("Every message arrived intact (digests of the bodies sent and stored/retrieved match).")
    say("Figures: the median of %d runs, the smallest and largest in brackets; each run puts the same work on"
        % args.runs)
    say("both servers (alternately first), and each side settles (its processes idle for %.1f s) before the other"
        % IDLE_WINDOW)
    say("starts. Ratios (ours / reference for rates, reference / ours for times and CPU, so above 1.0 is ours")
    say("ahead) are the median of the runs' own ratios; compare ratios, not figures of different runs.")
    say("")
    say("SMTP intake (smtp-source): messages per second until every message was accepted (the 250 after the")
    say("data, which both servers send once the message is on disk); CPU: ms of the server's processes per")
    say("message until it settled (Postfix: delivered to the maildirs and idle; ours: idle)")
    print_pairs([(i.label, i.connections, i.messages, i.messages, i.ours, i.reference) for i in intakes],
                ("size", "msg/s", "Postfix"), "%.0f", "ms/msg")
    say("")
    say("POP3 retrieval (a client reading large chunks; RETR and DELE of every message, QUIT): MB per second")
    say("until every mailbox was emptied; as many mailboxes as connections; CPU: ms per message")
    print_pairs([(r.label, r.connections, r.bytes / 1e6, r.per_mailbox * r.connections, r.ours, r.reference)
                 for r in retrievals], ("size", "MB/s", "Dovecot"), "%.1f", "ms/msg")
    for r in retrievals:
        if r.connections == max(args.connections):
            say("  %s: %d messages, %.1f MB a run" % (r.label, r.per_mailbox * r.connections, r.bytes / 1e6))
    say("(both check the same Argon2id hashes at every log-in)")
    say("")
    if logins:
        say("%d simultaneous POP3 log-ins, an SMTP NOOP after NOOP on another connection meanwhile (ms)" % args.logins)
        say("%-16s %22s %22s %22s" % ("", "slowest log-in", "median log-in", "slowest NOOP"))
        for who, key in (("ours", "ours"), ("Dovecot/Postfix", "reference")):
            runs = [figures[key] for figures in logins]
            say("%-16s %22s %22s %22s" % (who, spread([max(l) * 1000 for l, _ in runs], "%.0f"),
                                          spread([median(l) * 1000 for l, _ in runs], "%.0f"),
                                          spread([max(n) * 1000 if n else 0 for _, n in runs], "%.0f")))
        hashes = [figures["hashes"][0] * 1000 for figures in logins]
        say("%-16s %22s   (%d Argon2id checks of the same hashes on %d threads, as the server's pool)" % (
            "hash checks", spread(hashes, "%.0f"), args.logins, logins[0]["hashes"][1]))
        say("ours' slowest log-in / the hash checks: %s (goal: at most 1.15)" % spread(
            [max(f["ours"][0]) / f["hashes"][0] for f in logins], "%.2f"))
        say("")
    say("Peak memory of our server (VmHWM): %.1f MB after intake, %.1f MB after retrieval, %.1f MB at the end" %
        tuple(m / 1024 for m in memory))
    if any(unsettled.values()):
        say("Settling gave up after %d s (processes still busy): %s" % (
            SETTLE_LIMIT, ", ".join("%s %d times" % (who, n) for who, n in unsettled.items() if n)))


def parse_messages(text):
    try:
        counts = [int(p) for p in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("a number, or three (1 KB, 50 KB, 1 MB) separated by commas")
    if len(counts) == 1:
        counts *= len(SIZES)
    if len(counts) != len(SIZES) or min(counts) < 1:
        raise argparse.ArgumentTypeError("a number, or three (1 KB, 50 KB, 1 MB) separated by commas, each at least 1")
    return {label: n for (label, _), n in zip(SIZES, counts)}


def parse_connections(text):
    try:
        counts = sorted({int(p) for p in text.split(",")})
    except ValueError:
        raise argparse.ArgumentTypeError("numbers separated by commas")
    if min(counts) < 1:
        raise argparse.ArgumentTypeError("every connection count must be at least 1")
    return counts


def hash_checks(args, login_users, hashes):
    """(seconds, threads) that this machine needs for the log-ins' hash checks alone."""
    text = "".join("%s\t%s\n" % (hashes[user], password) for user, password in login_users)
    result = subprocess.run([os.path.join(args.build, "bench/mail/bench-mail-store"), "hash-checks"], input=text,
                            capture_output=True, text=True, timeout=WAIT_LIMIT)
    if result.returncode != 0:
        fail("bench-mail-store hash-checks: " + result.stderr)
    seconds, threads = result.stdout.split()
    return float(seconds), int(threads)


def main():
    parser = argparse.ArgumentParser(prog="bench/mail/run", description=__doc__)
    parser.add_argument("--messages", type=parse_messages, default=parse_messages(DEFAULT_MESSAGES),
                        help="messages per run and connection count for SMTP intake: one count for every size, "
                             "or the counts of 1 KB, 50 KB and 1 MB (%s)" % DEFAULT_MESSAGES)
    parser.add_argument("--retrieval", type=parse_messages, default=parse_messages(DEFAULT_RETRIEVAL),
                        help="messages per run and connection count for POP3 retrieval, shared out among the "
                             "mailboxes: one count or three (%s)" % DEFAULT_RETRIEVAL)
    parser.add_argument("--runs", type=int, default=5, help="runs of each part; figures are their medians (5)")
    parser.add_argument("--connections", type=parse_connections, default=parse_connections(DEFAULT_CONNECTIONS),
                        help="the numbers of concurrent connections to measure, separated by commas (%s)"
                             % DEFAULT_CONNECTIONS)
    parser.add_argument("--logins", type=int, default=100, help="simultaneous POP3 log-ins, 0: none (100)")
    parser.add_argument("--build", default=None, help="build folder (the checkout's build/)")
    parser.add_argument("--ours", choices=["program", "session-host"], default="program",
                        help="our side: the tarvexmail program, or the sessions alone (bench-mail-host)")
    parser.add_argument("--wrap", default="", help="command put in front of our server, e.g. a profiler")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.runs < 1 or args.logins < 0:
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
    most = max(args.connections)
    users = [("warm", "pw-warm")] + [("sink" + label, "pw-sink" + label) for label, _ in SIZES]
    mailbox_users = [("pop%s-%d" % (label, m), "pw-pop%s-%d" % (label, m)) for label, _ in SIZES
                     for m in range(1, most + 1)]
    login_users = [("login%d" % m, "pw-login%d" % m) for m in range(1, args.logins + 1)]
    users += mailbox_users + login_users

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
        dovecot = Dovecot(work, mailbox_users + login_users)
        servers.append(dovecot)
        hashes = ours.password_hashes()
        dovecot.start(hashes)
        pool = multiprocessing.Pool(most)

        say("Warming both up ...")
        warm_up(args, ours, postfix)
        pool.map(log_in_and_out, [(port, user, password, index) for port in (ours.pop3_port, dovecot.port)
                                  for index, (user, password) in enumerate(mailbox_users)], chunksize=1)

        samples = {label: capture_load_message(length) for label, length in SIZES}
        intakes = [Intake(label, length, args.messages[label], connections, samples[label])
                   for label, length in SIZES for connections in args.connections]
        say("SMTP intake: %s messages over %s connections, %d runs" % (
            ", ".join("%d x %s" % (args.messages[label], label) for label, _ in SIZES),
            "/".join(map(str, args.connections)), args.runs))
        delivered = {label: 0 for label, _ in SIZES}
        for run_number in range(args.runs):
            for index, intake in enumerate(intakes):
                if (run_number + index) % 2:
                    intake.run_reference(postfix, delivered[intake.label])
                    intake.run_ours(ours)
                else:
                    intake.run_ours(ours)
                    intake.run_reference(postfix, delivered[intake.label])
                delivered[intake.label] += intake.messages
            say("  run %d: %s" % (run_number + 1, ", ".join(
                "%s/%d ours %.2f s / Postfix %.2f s" % (i.label, i.connections, i.ours[-1][0], i.reference[-1][0])
                for i in intakes)))
        memory = [ours.peak_memory_kb()]

        retrievals = [Retrieval(label, size, args.retrieval[label], connections)
                      for label, size in SIZES for connections in args.connections]
        say("POP3 retrieval: %s messages over %s connections, %d runs" % (
            ", ".join("%d x %s" % (args.retrieval[label], label) for label, _ in SIZES),
            "/".join(map(str, args.connections)), args.runs))
        for run_number in range(args.runs):
            for index, retrieval in enumerate(retrievals):
                retrieval.run(pool, ours, dovecot, (run_number + index) % 2 == 1)
            say("  run %d: %s" % (run_number + 1, ", ".join(
                "%s/%d ours %.2f s / Dovecot %.2f s" % (r.label, r.connections, r.ours[-1][0], r.reference[-1][0])
                for r in retrievals)))
        memory.append(ours.peak_memory_kb())

        logins = []
        if args.logins:
            say("Simultaneous log-ins: %d POP3 log-ins, %d runs" % (args.logins, args.runs))
            for run_number in range(args.runs):
                figures = {}
                order = ["hashes", "ours", "reference"] if run_number % 2 == 0 else ["reference", "ours", "hashes"]
                for what in order:
                    if what == "hashes":
                        figures[what] = hash_checks(args, login_users, hashes)
                    elif what == "ours":
                        figures[what] = login_storm(ours.pop3_port, ours.smtp_port, login_users)
                        ours.processes.settle()
                    else:
                        figures[what] = login_storm(dovecot.port, postfix.port, login_users)
                        dovecot.processes.settle()
                logins.append(figures)
                say("  run %d: slowest log-in ours %.0f ms / Dovecot %.0f ms; hash checks %.0f ms" %
                    (run_number + 1, max(figures["ours"][0]) * 1000, max(figures["reference"][0]) * 1000,
                     figures["hashes"][0] * 1000))
        memory.append(ours.peak_memory_kb())

        say("Checking every stored message ...")
        check_intakes(intakes, ours, postfix, work, args.runs)
        unsettled = {"ours": ours.processes.unsettled, "Postfix": postfix.processes.unsettled,
                     "Dovecot": dovecot.processes.unsettled}
    finally:
        if pool is not None:
            pool.terminate()
        for server in reversed(servers):
            server.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print_report(args, intakes, retrievals, logins, memory, unsettled)


if __name__ == "__main__":
    main()
