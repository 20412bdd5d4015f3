#!/usr/bin/env python3
"""Runs one test program of the suite and leaves nothing behind.

The test gets a private folder of its own for its runtime folder (XDG_RUNTIME_DIR), its
temporary files (TMPDIR), its home (HOME and the XDG folders under it) and its working folder. After the test, whether it passed, failed or ran
out of time, every process it started and left running is ended and the folder is removed. This
program is the reaper of the test's processes (PR_SET_CHILD_SUBREAPER), so servers that detach
themselves are found as well.

A test that left processes running fails under CI (CI=true) and is named on standard error
elsewhere: a test ends what it starts.

usage: run_test.py --name NAME --timeout SECONDS -- PROGRAM [ARGS...]
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
# Seconds a test has to finish before CTest's own time-out: enough to end its processes and
# remove its folder.
CLEANUP_MARGIN = 15
# Seconds a process still ending when the test ended has before it counts as left behind.
SETTLE = 2
# Seconds processes get between SIGTERM and SIGKILL.
TERM_GRACE = 3


def parse(argv):
    name, timeout = "test", 300
    while argv and argv[0] != "--":
        if argv[0] == "--name":
            name = argv[1]
        elif argv[0] == "--timeout":
            timeout = int(argv[1])
        else:
            sys.exit(f"run_test.py: unknown option {argv[0]}")
        argv = argv[2:]
    if not argv[1:]:
        sys.exit("run_test.py: no program to run")
    return name, timeout, argv[1:]


def descendants():
    """Every process whose chain of parents leads to this one."""
    me = os.getpid()
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields follow its last ')'.
        fields = stat[stat.rfind(b")") + 2:].split()
        if fields and fields[0] != b"Z":
            parent[int(entry)] = int(fields[1])
    found = []
    for pid in parent:
        p, seen = pid, 0
        while p in parent and seen < 64:
            p, seen = parent[p], seen + 1
            if p == me:
                found.append(pid)
                break
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_leftovers():
    """Ends every process left behind and returns their command lines."""
    # A process on its way out when the test ended gets a moment to finish on its own.
    deadline = time.monotonic() + SETTLE
    while descendants() and time.monotonic() < deadline:
        reap()
        time.sleep(0.05)
    left = {pid: command_line(pid) for pid in descendants()}
    if not left:
        return []
    for sig, wait in ((signal.SIGTERM, TERM_GRACE), (signal.SIGKILL, 5)):
        for pid in descendants():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            reap()
            if not descendants():
                break
            time.sleep(0.05)
    reap()
    return [f"{pid} {line}" for pid, line in sorted(left.items())]


def main():
    name, timeout, program = parse(sys.argv[1:])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    work = tempfile.mkdtemp(prefix=f"suite-{name}-")
    runtime = os.path.join(work, "runtime")
    temporary = os.path.join(work, "tmp")
    os.mkdir(runtime, 0o700)
    os.mkdir(temporary)
    # Peers that a test starts under their own system users (Dovecot, INN, nginx's workers) reach
    # the test's files as they would in /tmp: the folders are open to them as /tmp is.
    os.chmod(work, 0o755)
    os.chmod(temporary, 0o1777)
    # A home of its own too: nothing a test does reaches the user's settings, registry or data
    # folders, and tests running side by side share none of them.
    home = os.path.join(work, "home")
    os.mkdir(home, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, TMPDIR=temporary, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_STATE_HOME=os.path.join(home, ".local", "state"))

    stop = {"signal": None}

    def forward(sig, _frame):
        stop["signal"] = sig
        if child.poll() is None:
            child.send_signal(sig)

    child = subprocess.Popen(program, env=env, cwd=work)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        status = child.wait(timeout=max(timeout - CLEANUP_MARGIN, 1))
    except subprocess.TimeoutExpired:
        print(f"run_test.py: {name} did not finish within {timeout - CLEANUP_MARGIN} s; ending it",
              file=sys.stderr)
        child.send_signal(signal.SIGABRT)
        try:
            child.wait(timeout=TERM_GRACE)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        status = 124

    left = end_leftovers()
    shutil.rmtree(work, ignore_errors=True)
    if left:
        print(f"run_test.py: {name} left processes running (ended now):", file=sys.stderr)
        for line in left:
            print(f"  {line}", file=sys.stderr)
        if status == 0 and os.environ.get("CI") == "true":
            status = 1
    if status < 0:
        status = 128 - status
    return status


if __name__ == "__main__":
    sys.exit(main())
