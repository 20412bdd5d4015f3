#!/usr/bin/python3
"""The mail server benchmark: the same work against our server and against the reference
servers (Postfix for SMTP intake, Dovecot for POP3 retrieval), everything on 127.0.0.1.

Run it through bench/mail/run; see bench/mail/README.md."""

import argparse
import multiprocessing
import os
import shutil
import subprocess
import tempfile

from common import DEFAULT_CONNECTIONS, DEFAULT_MESSAGES, DEFAULT_RETRIEVAL, SIZES, WAIT_LIMIT, fail, say
from servers import Dovecot, OurServer, Postfix, unpack_postfix
from intake import Intake, capture_load_message, check_intakes, warm_up
from retrieval import Retrieval, log_in_and_out
from logins import login_storm
from figures import print_report


# Our server's POP3 sessions at once.
MAX_LOGINS = 100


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
    # In a session of its own, as our server runs: the kernel's automatic grouping then gives it its
    # own share of the processor, not one shared with whatever else the caller's session runs.
    result = subprocess.run([os.path.join(args.build, "bench/mail/bench-mail-store"), "hash-checks"], input=text,
                            capture_output=True, text=True, timeout=WAIT_LIMIT, start_new_session=True)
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
