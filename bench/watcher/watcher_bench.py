"""The service watcher benchmark: ECHO rows against fping, HTTP rows against check_http.

Usage: watcher_bench.py --build DIR [--rows N] [--rounds R] [--parallel P] [--runs RUNS] [--seconds S]

ECHO: N rows on the addresses 127.0.x.y (all answer on loopback), R polls each, one second apart,
by our engine (bench-watcher-host) and by `fping -C R -p 1000 -q`. HTTP: N rows against one private
nginx, R polls each by our engine, and N x R runs of `check_http -H 127.0.0.1 -p PORT -j HEAD` with
P of them at a time. PROGRAM: the real program (pingrel --monitor, head-less) on N daytime rows
polled every second, through bench-watcher-program, RUNS times: how far the XML it writes every
second runs behind the clock, and how long SIGTERM takes to end it (medians with their spread; no
reference). Each figure is measured around the process (wall time, CPU of the process and
its children, and peak resident memory: ours as the engine reports it, the reference's as the
largest of its processes, measured in a process of its own) and printed with the ratio ours / reference. Not a test.
"""
import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

FPING = "/usr/bin/fping"
CHECK_HTTP = "/usr/lib/nagios/plugins/check_http"
NGINX = "/usr/sbin/nginx"


def addresses(n):
    return ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(n)]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def children_usage():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime, u.ru_maxrss


def measure(run):
    """Wall seconds, CPU seconds of the children started by run, peak RSS (KB) among them."""
    cpu0, _ = children_usage()
    t0 = time.monotonic()
    run()
    wall = time.monotonic() - t0
    cpu1, rss = children_usage()
    return wall, cpu1 - cpu0, rss


def measured_apart(arguments):
    """measure() in a fresh process of this script, so that the peak memory is that work's alone."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child"] + arguments, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2])


def child(arguments):
    if arguments[0] == "fping":
        wall, cpu, rss = measure(lambda: subprocess.run([FPING] + arguments[1:], capture_output=True))
    else:
        port, count, parallel = arguments[1], int(arguments[2]), int(arguments[3])
        command = [CHECK_HTTP, "-H", "127.0.0.1", "-p", port, "-j", "HEAD"]

        def checks():
            with ThreadPoolExecutor(parallel) as pool:
                list(pool.map(lambda _: subprocess.run(command, capture_output=True), range(count)))

        wall, cpu, rss = measure(checks)
    print(wall, cpu, rss)


def ours(build, protocol, port, rounds, hosts):
    line = {}
    runtime = tempfile.mkdtemp(prefix="watcher-bench-runtime-")

    def run():
        out = subprocess.run([os.path.join(build, "bench", "watcher", "bench-watcher-host"), protocol, str(port),
                              str(rounds)] + hosts, check=True, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime))
        line.update(dict(kv.split("=") for kv in out.stdout.split()))
        if out.stderr.strip():
            print("  (%s)" % out.stderr.strip().splitlines()[-1])

    wall, cpu, _ = measure(run)
    shutil.rmtree(runtime, ignore_errors=True)
    return wall, cpu, int(line["maxrss_kb"]), line


def report(name, ours_figures, reference_figures, reference_name, detail):
    (w1, c1, m1), (w2, c2, m2) = ours_figures, reference_figures
    print("%s (%s)" % (name, detail))
    print("  %-10s %10s %10s %12s" % ("", "wall s", "CPU s", "peak MB"))
    print("  %-10s %10.2f %10.2f %12.1f" % ("pingrel", w1, c1, m1 / 1024))
    print("  %-10s %10.2f %10.2f %12.1f" % (reference_name, w2, c2, m2 / 1024))
    print("  %-10s %10.2f %10.2f %12.2f" % ("ratio", w1 / w2 if w2 else 0, c1 / c2 if c2 else float("inf"),
                                             m1 / m2 if m2 else 0))


def program(build, rows, runs, seconds):
    """The real program's lag and stop, RUNS times; medians with their spread."""
    figures = {}
    for _ in range(runs):
        out = subprocess.run([os.path.join(build, "bench", "watcher", "bench-watcher-program"),
                              os.path.join(build, "service-watcher", "pingrel"), str(rows), str(seconds)],
                             capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        if out.returncode != 0:
            print("  (a run failed: %s)" % (out.stderr.strip().splitlines() or ["no output"])[-1])
            continue
        for key, value in (kv.split("=") for kv in out.stdout.split()):
            figures.setdefault(key, []).append(float(value))
    print("PROGRAM (%d rows polled every second, %d s watched, %d runs; load %s)"
          % (rows, seconds, len(figures.get("stop_s", [])), os.getloadavg()[0]))
    for key, name in (("first_lag_ms", "XML lag, first third (ms)"), ("last_lag_ms", "XML lag, last third (ms)"),
                      ("worst_lag_ms", "XML lag, worst (ms)"), ("stop_s", "SIGTERM to end (s)")):
        values = sorted(figures.get(key, []))
        if values:
            print("  %-28s median %9.2f   spread %9.2f .. %9.2f" % (name, values[len(values) // 2], values[0],
                                                                       values[-1]))


def nginx(folder, port):
    conf = os.path.join(folder, "nginx.conf")
    os.makedirs(os.path.join(folder, "html"), exist_ok=True)
    with open(os.path.join(folder, "html", "index.html"), "w") as f:
        f.write("up\n")
    with open(conf, "w") as f:
        f.write("daemon off;\npid %s/nginx.pid;\nerror_log %s/error.log;\nworker_processes 2;\n"
                "events { worker_connections 4096; }\nhttp {\n access_log off;\n client_body_temp_path %s/b;\n"
                " proxy_temp_path %s/p;\n fastcgi_temp_path %s/f;\n uwsgi_temp_path %s/u;\n scgi_temp_path %s/s;\n"
                " server { listen 127.0.0.1:%d backlog=4096; root %s/html; }\n}\n"
                % ((folder,) * 7 + (port, folder)))
    process = subprocess.Popen([NGINX, "-c", conf, "-p", folder])
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            return process
        except OSError:
            time.sleep(0.02)
    raise SystemExit("nginx did not start")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--parallel", type=int, default=64)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    hosts = addresses(args.rows)

    w, c, m, line = ours(args.build, "ECHO", 0, args.rounds, hosts)
    fping = measured_apart(["fping", "-C", str(args.rounds), "-p", "1000", "-q"] + hosts)
    report("ECHO", (w, c, m), fping, "fping", "%d rows x %d polls, %s up, %s down" %
           (args.rows, args.rounds, line["up"], line["down"]))

    folder = tempfile.mkdtemp(prefix="watcher-bench-")
    os.chmod(folder, 0o755)  # nginx's workers run as nobody
    port = free_port()
    server = nginx(folder, port)
    try:
        w, c, m, line = ours(args.build, "HTTP", port, args.rounds, ["127.0.0.1"] * args.rows)
        checks = measured_apart(["check_http", str(port), str(args.rows * args.rounds), str(args.parallel)])
        report("HTTP", (w, c, m), checks, "check_http", "%d rows x %d polls, %s up, %s down; check_http %d at a time"
               % (args.rows, args.rounds, line["up"], line["down"], args.parallel))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)

    program(args.build, args.rows, args.runs, args.seconds)


if __name__ == "__main__":
    main()
