"""The servers of the mail benchmark: ours (the tarvexmail program or the sessions alone), and
private instances of Postfix and Dovecot, each with its own configuration and folders."""

import os
import pwd
import re
import shutil
import subprocess
import tempfile

from common import (DOMAIN, Processes, fail, free_port, peak_memory_kb, read_pid_file, run, start_daemon,
                    wait_for_port)


# Connections of one client address our server takes while not busy (its setting
# MaxConnectionsPerAddress): the loads of smtp-source and the POP3 clients all come from 127.0.0.1.
MAX_BENCH_CONNECTIONS = 32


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
        # A session of its own, as the reference servers' daemons make themselves (and as a
        # service runs): the kernel's automatic grouping then shares the processor between its
        # threads alone, not with the benchmark's clients.
        self.process = subprocess.Popen(self.wrap.split() + command if self.wrap else command,
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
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
        elif getattr(self, "added", False) and os.path.exists(DEFAULT_POSTFIX_CONFIG):
            # (Another run on the machine that made the file may have removed it meanwhile.)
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
