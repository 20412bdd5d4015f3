"""What every part of the mail benchmark shares: the sizes and counts, small helpers, and the
processes of a server (their CPU time and whether they have settled)."""

import os
import random
import socket
import subprocess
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


def say(text):
    print(text, flush=True)


def fail(text):
    raise SystemExit("mail bench: " + text)


def free_port():
    """A port no server listens on now, below the kernel's range for outgoing connections: a port
    from that range (what binding port 0 gives) may be taken as the source port of one of the
    load's connections before the server binds it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first_outgoing = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_outgoing = 32768
    low = 10000 if first_outgoing > 12000 else 1024
    for _ in range(1000):
        port = random.randrange(low, first_outgoing)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    fail("no free port below %d" % first_outgoing)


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
