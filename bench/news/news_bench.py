#!/usr/bin/python3
"""News scanner benchmark: a whole scan of a private INN by pixhaul against a plain pipeline (every
article fetched with ARTICLE over one connection into a file, then uudeview decoding those files),
and the scanner's thumbnails of 12-megapixel JPEGs against djpeg -scale 1/8 plus pamscale. Prints
medians of repeated runs with their spread (min-max), ratios (ours / reference), articles/s, MB/s,
CPU time and peak memory."""

import argparse
import email.message
import email.policy
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def usage_of(report):
    """The peak resident KiB and the CPU seconds (user and system) GNU time wrote into report."""
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
    return int(peak), float(user) + float(system)


def peak_of(report):
    return usage_of(report)[0]


def timed(argv, report):
    """argv under GNU time: the program is its child, so its peak memory is its own (a child of
    this script would start from the script's own peak, which exec keeps)."""
    return ["/usr/bin/time", "-f", "%M %U %S", "-o", report] + argv


def scan_fresh(host, pixhaul, data, registry, port, group, env):
    """One scan of the group to its end by a new installation (its own settings: the download folder
    is one): wall time, peak memory and CPU time, as run_measured gives them."""
    os.makedirs(registry, mode=0o700)
    fresh = dict(env, REGISTRY_DIR=registry)
    subprocess.run([host, "seed", data, str(port), group], env=fresh, check=True)
    return run_measured([pixhaul, "--folder", data, "--scan", "--exit-after-scan", "-Embedding",
                         "-platform", "offscreen"], env=fresh)


def run_measured(argv, env=None, cwd=None, stdout=subprocess.DEVNULL, stdin=None):
    """Wall seconds, peak resident KiB and CPU seconds of one program; stops the benchmark when it
    fails."""
    report = tempfile.mktemp(prefix="news-bench-time-")
    start = time.perf_counter()
    proc = subprocess.run(timed(argv, report), env=env, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, stdin=stdin)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[-2000:]}")
    peak, cpu = usage_of(report)
    os.remove(report)
    return wall, peak, cpu


def make_articles(args, inn, top, work):
    """About args.articles articles of args.megabytes in all: uuencoded, yEnc (some in two parts)
    and MIME, each carrying a JPEG."""
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    per_article = args.megabytes * 1024 * 1024 / args.articles
    # Encoding adds about a third; a picture of s x 3s/4 pixels is about s*s*0.26 bytes here.
    side = int((per_article / 1.37 / 0.34 / 0.75) ** 0.5)
    count = args.articles * 9 // 10
    subprocess.run([os.path.join(args.build, "bench/imaging/bench-imaging-make-jpegs"), pictures, str(count),
                    str(side), str(side * 3 // 4)], check=True)
    articles = os.path.join(top, "articles")
    os.makedirs(articles)
    posts = []
    names = sorted(os.listdir(pictures))
    for i, name in enumerate(names):
        data = open(os.path.join(pictures, name), "rb").read()
        # The generated pictures repeat after a while; a comment segment keeps each one unique,
        # or the scanner would rightly drop repeats as duplicates.
        comment = f"picture {i} of the news benchmark".encode()
        data = data[:2] + b"\xff\xfe" + struct.pack(">H", len(comment) + 2) + comment + data[2:]
        kind = i % 3
        if kind == 0:
            posts.append((f"{name} (1/1)", inn.uuenview("-u", name, data, 100000, work)[0], ()))
        elif kind == 1:
            lines = 100000 if i % 6 != 1 else max(200, int(len(data) / 128 / 2) + 10)
            parts = inn.uuenview("-y", name, data, lines, work)
            for n, part in enumerate(parts):
                posts.append((f"{name} ({n + 1}/{len(parts)}) yEnc", part, ()))
        else:
            mime = email.message.EmailMessage(policy=email.policy.SMTP)
            mime.set_content("Attached.")
            mime.add_attachment(data, maintype="image", subtype="jpeg", filename=name)
            head, _, body = mime.as_bytes().partition(b"\r\n\r\n")
            extra = [line for line in head.decode().split("\r\n") if line.lower().startswith(("mime-", "content-"))]
            posts.append((name, body, extra))
    total = 0
    for number, (subject, body, extra) in enumerate(posts, start=1):
        data = inn.article(number, subject, body, extra)
        total += len(data)
        with open(os.path.join(articles, f"{number:04d}.art"), "wb") as f:
            f.write(data)
    return len(posts), total, count


class PlainClient:
    """One NNTP connection, one command after the other, reading in large blocks. quick_acks: ask
    for quick acknowledgements after every read and write (TCP_QUICKACK), as our socket layer
    does; otherwise the socket is left as it is."""

    def __init__(self, port, quick_acks):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.quick_acks = quick_acks
        self.buffer = bytearray()
        self.upto(b"\r\n")

    def receive(self):
        data = self.s.recv(1 << 20)
        if self.quick_acks:
            self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        if not data:
            sys.exit("the server closed the connection")
        self.buffer.extend(data)

    def upto(self, end):
        while (at := self.buffer.find(end)) < 0:
            self.receive()
        taken = bytes(self.buffer[:at + 2])
        del self.buffer[:at + len(end)]
        return taken

    def command(self, text):
        self.s.sendall(text.encode() + b"\r\n")
        if self.quick_acks:
            self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        return self.upto(b"\r\n")

    def block(self):
        """The lines up to the lone dot, with the doubled dots of lines that begin with one undone."""
        return (b"\r\n" + self.upto(b"\r\n.\r\n")).replace(b"\r\n..", b"\r\n.")[2:]

    def group(self, name):
        self.command("MODE READER")
        _, _, first, last, _ = self.command("GROUP " + name).split(b" ", 4)
        return int(first), int(last)

    def close(self):
        self.command("QUIT")
        self.s.close()


def reference_head_body(port, group, folder):
    """HEAD, then BODY, for every article, one command after the other (quick acknowledgements),
    each article into a file: what the scanner does without sending commands ahead."""
    os.makedirs(folder)
    client = PlainClient(port, True)
    first, last = client.group(group)
    fetched = 0
    for number in range(first, last + 1):
        if not client.command(f"HEAD {number}").startswith(b"221"):
            continue
        head = client.block()
        if not client.command(f"BODY {number}").startswith(b"222"):
            continue
        with open(os.path.join(folder, f"SVE{number:06d}"), "wb") as out:
            out.write(head + b"\r\n" + client.block())
        fetched += 1
    client.close()
    return fetched


def reference_fetch(port, group, folder, quick_acks):
    """GROUP, then ARTICLE for every article, one after the other over the one connection, each
    article into a file (see PlainClient for quick_acks)."""
    os.makedirs(folder)
    client = PlainClient(port, quick_acks)
    first, last = client.group(group)
    fetched = 0
    for number in range(first, last + 1):
        if not client.command(f"ARTICLE {number}").startswith(b"220"):
            continue
        with open(os.path.join(folder, f"SVE{number:06d}"), "wb") as out:
            out.write(client.block())
        fetched += 1
    client.close()
    return fetched


def spread(values):
    return statistics.median(values), min(values), max(values)


def show(label, values, unit, digits=2):
    med, lo, hi = spread(values)
    print(f"  {label:<34} {med:>10.{digits}f} {unit:<9} ({lo:.{digits}f} - {hi:.{digits}f})")


def scan_bench(args, inn, top, work, env):
    helper = os.path.join(args.source, "news-scanner/scanner/testdata/private_inn.py")
    peer = os.path.join(top, "peer")
    os.makedirs(peer)
    if subprocess.run([sys.executable, helper, "start", peer]).returncode != 0:
        sys.exit("INN did not start (needs root and inn2)")
    try:
        articles, size, pictures = make_articles(args, inn, peer, work)
        if subprocess.run([sys.executable, helper, "post", peer]).returncode != 0:
            sys.exit("posting failed")
        port = int(open(os.path.join(peer, "inn", "port")).read())
        host = os.path.join(args.build, "bench/news/bench-news-host")
        pixhaul = os.path.join(args.build, "news-scanner/bin/pixhaul")
        print(f"scan: {articles} articles, {size / 1e6:.1f} MB, {pictures} pictures; {args.repeat} runs each")
        ours, ours_mem, ours_cpu, ref_plain, ref_quick, ref_decode, ref_mem, ref_cpu = ([] for _ in range(8))
        for run in range(args.repeat):
            data = os.path.join(work, f"data{run}")
            registry = os.path.join(work, f"registry{run}")
            wall, rss, cpu = scan_fresh(host, pixhaul, data, registry, port, inn.GROUP, env)
            decoded = os.path.join(data, "Download", inn.GROUP)
            got = len(os.listdir(decoded))
            if got != pictures:
                sys.exit(f"pixhaul decoded {got} of {pictures} pictures into {decoded}")
            ours.append(wall)
            ours_mem.append(rss / 1024)
            ours_cpu.append(cpu)
            shutil.rmtree(data)

            # The reference: the plain client, then the quick-acknowledging one; uudeview decodes
            # the second one's files (both clients write the same).
            for quick, fetch_times in ((False, ref_plain), (True, ref_quick)):
                spool = os.path.join(work, f"spool{run}")
                start, start_cpu = time.perf_counter(), time.process_time()
                fetched = reference_fetch(port, inn.GROUP, spool, quick)
                fetch_times.append(time.perf_counter() - start)
                fetch_cpu = time.process_time() - start_cpu
                if fetched != articles:
                    sys.exit(f"the reference fetched {fetched} of {articles} articles")
                if not quick:
                    shutil.rmtree(spool)
            out = os.path.join(work, f"out{run}")
            os.makedirs(out)
            files = sorted(os.path.join(spool, n) for n in os.listdir(spool))
            wall, rss, cpu = run_measured(["uudeview", "-i", "-q", "-n", "-m", "-p", out] + files, env=env)
            ref_decode.append(wall)
            ref_mem.append(rss / 1024)
            ref_cpu.append(fetch_cpu + cpu)
            if len(os.listdir(out)) != pictures:
                sys.exit(f"uudeview decoded {len(os.listdir(out))} of {pictures} pictures")
            shutil.rmtree(spool)
            shutil.rmtree(out)
        plain = [a + b for a, b in zip(ref_plain, ref_decode)]
        quick = [a + b for a, b in zip(ref_quick, ref_decode)]
        show("pixhaul scan (incl. thumbnails)", ours, "s")
        show("ARTICLE client, plain", ref_plain, "s")
        show("ARTICLE client, quick acks", ref_quick, "s")
        show("uudeview", ref_decode, "s")
        show("reference total, plain client", plain, "s")
        show("reference total, quick-ack client", quick, "s")
        show("ratio ours / plain reference", [a / b for a, b in zip(ours, plain)], "x")
        show("ratio ours / quick-ack reference", [a / b for a, b in zip(ours, quick)], "x")
        show("pixhaul articles/s", [articles / w for w in ours], "art/s", 1)
        show("reference articles/s, plain", [articles / w for w in plain], "art/s", 1)
        show("reference articles/s, quick acks", [articles / w for w in quick], "art/s", 1)
        show("pixhaul MB/s", [size / 1e6 / w for w in ours], "MB/s", 1)
        show("reference MB/s, plain", [size / 1e6 / w for w in plain], "MB/s", 1)
        show("reference MB/s, quick acks", [size / 1e6 / w for w in quick], "MB/s", 1)
        show("pixhaul CPU (user + system)", ours_cpu, "s")
        show("reference CPU (client + uudeview)", ref_cpu, "s")
        show("pixhaul peak memory", ours_mem, "MiB", 1)
        show("uudeview peak memory", ref_mem, "MiB", 1)
    finally:
        subprocess.run([sys.executable, helper, "stop", peer])


def text_bench(args, inn, top, work, env, gap):
    """Small text articles (no pictures): with gap 0, args.text_articles of them against a plain
    HEAD+BODY client; with a gap, args.gap article numbers that were never there before 100 of
    them, against a plain client sending HEAD for every number."""
    helper = os.path.join(args.source, "news-scanner/scanner/testdata/private_inn.py")
    peer = os.path.join(top, "peer-gap" if gap else "peer-text")
    os.makedirs(os.path.join(peer, "articles"))
    count = 100 if gap else args.text_articles
    if subprocess.run([sys.executable, helper, "start", peer, str(gap + 1)]).returncode != 0:
        sys.exit("INN did not start (needs root and inn2)")
    try:
        for number in range(1, count + 1):
            body = b"".join(f"Line {k} of a plain text article, {number}.\n".encode() for k in range(12))
            with open(os.path.join(peer, "articles", f"{number:06d}.art"), "wb") as f:
                f.write(inn.article(number, f"Text article {number}", body))
        if subprocess.run([sys.executable, helper, "post", peer]).returncode != 0:
            sys.exit("posting failed")
        port = int(open(os.path.join(peer, "inn", "port")).read())
        last = gap + count
        host = os.path.join(args.build, "bench/news/bench-news-host")
        pixhaul = os.path.join(args.build, "news-scanner/bin/pixhaul")
        what = f"a gap of {gap} article numbers, then {count} text articles" if gap else f"{count} text articles"
        print(f"{'gap' if gap else 'text'}: {what}; {args.repeat} runs each")
        ours, ours_cpu, ref, ref_cpu = [], [], [], []
        for run in range(args.repeat):
            data = os.path.join(work, f"text-data{run}")
            registry = os.path.join(work, f"text-registry{run}")
            wall, _, cpu = scan_fresh(host, pixhaul, data, registry, port, inn.GROUP, env)
            marks = open(os.path.join(data, "127.0.0.1.ngl"), errors="replace").read()
            if f"\n{inn.GROUP} 1 {last}\n" not in marks:
                sys.exit(f"pixhaul did not read the group to article {last}: {marks[-300:]}")
            ours.append(wall)
            ours_cpu.append(cpu)
            shutil.rmtree(data)
            start, start_cpu = time.perf_counter(), time.process_time()
            if gap:
                client = PlainClient(port, True)
                first, end = client.group(inn.GROUP)
                got = 0
                for number in range(first, end + 1):
                    if client.command(f"HEAD {number}").startswith(b"221"):
                        client.block()
                        got += 1
                client.close()
            else:
                spool = os.path.join(work, f"text-spool{run}")
                got = reference_head_body(port, inn.GROUP, spool)
                shutil.rmtree(spool)
            ref.append(time.perf_counter() - start)
            ref_cpu.append(time.process_time() - start_cpu)
            if got != count:
                sys.exit(f"the reference fetched {got} of {count} articles")
        label = "HEAD per number" if gap else "HEAD+BODY client"
        show("pixhaul scan", ours, "s")
        show(f"{label}, quick acks", ref, "s")
        show("ratio ours / reference", [a / b for a, b in zip(ours, ref)], "x")
        if gap:
            show("pixhaul article numbers/s", [last / w for w in ours], "num/s", 0)
            show("reference article numbers/s", [last / w for w in ref], "num/s", 0)
        else:
            show("pixhaul articles/s", [count / w for w in ours], "art/s", 0)
            show("reference articles/s", [count / w for w in ref], "art/s", 0)
        show("pixhaul CPU (user + system)", ours_cpu, "s")
        show("reference client CPU", ref_cpu, "s")
    finally:
        subprocess.run([sys.executable, helper, "stop", peer])


def thumbnail_bench(args, work, env):
    folder = os.path.join(work, "photos")
    os.makedirs(folder)
    subprocess.run([os.path.join(args.build, "bench/imaging/bench-imaging-make-jpegs"), folder, str(args.jpegs),
                    "4000", "3000"], check=True)
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    host = os.path.join(args.build, "bench/news/bench-news-host")
    plugins = os.path.join(args.build, "news-scanner/bin")
    print(f"thumbnails: {args.jpegs} JPEGs of 4000 x 3000 ({size / 1e6:.1f} MB) into 70 x 50; {args.repeat} runs each")
    ours, ours_mem, ref, ref_mem = [], [], [], []
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    for _ in range(args.repeat):
        wall, rss, _ = run_measured([host, "thumbs", plugins, folder, "70", "50"], env=env)
        ours.append(wall)
        ours_mem.append(rss / 1024)
        start = time.perf_counter()
        peak = 0
        reports = [tempfile.mktemp(prefix="news-bench-time-") for _ in range(2)]
        for path in files:
            djpeg = subprocess.Popen(timed(["djpeg", "-scale", "1/8", path], reports[0]), stdout=subprocess.PIPE)
            scale = subprocess.Popen(timed(["pamscale", "-xyfit", "70", "50"], reports[1]), stdin=djpeg.stdout,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            djpeg.stdout.close()
            if scale.wait() != 0 or djpeg.wait() != 0:
                sys.exit("the reference thumbnail failed")
            peak = max([peak] + [peak_of(r) for r in reports])
        for r in reports:
            os.remove(r)
        ref.append(time.perf_counter() - start)
        ref_mem.append(peak / 1024)
    show("pixhaul thumbnails", ours, "s")
    show("djpeg -scale 1/8 | pamscale", ref, "s")
    show("ratio ours / reference", [a / b for a, b in zip(ours, ref)], "x")
    show("pixhaul pictures/s", [args.jpegs / w for w in ours], "pic/s", 1)
    show("reference pictures/s", [args.jpegs / w for w in ref], "pic/s", 1)
    show("pixhaul MB/s", [size / 1e6 / w for w in ours], "MB/s", 1)
    show("pixhaul peak memory", ours_mem, "MiB", 1)
    show("reference peak memory (largest)", ref_mem, "MiB", 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--articles", type=int, default=400)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--jpegs", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--text-articles", type=int, default=20000)
    parser.add_argument("--gap", type=int, default=200000)
    parser.add_argument("--only", choices=["scan", "text", "gap", "thumbnails"])
    parser.add_argument("--keep", action="store_true", help="keep the work folder (its path is printed)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    sys.path.insert(0, os.path.join(args.source, "news-scanner/scanner/testdata"))
    import private_inn as inn

    top = tempfile.mkdtemp(prefix="news-bench-")
    os.chmod(top, 0o755)  # INN runs as user news
    work = os.path.join(top, "work")
    os.makedirs(work)
    for sub in ("registry", "secrets", "runtime", "tmp"):
        os.makedirs(os.path.join(work, sub), mode=0o700)
    env = dict(os.environ, REGISTRY_DIR=os.path.join(work, "registry"), SECRETS_DIR=os.path.join(work, "secrets"),
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"), TMPDIR=os.path.join(work, "tmp"),
               QT_QPA_PLATFORM="offscreen")
    try:
        if args.only in (None, "scan"):
            scan_bench(args, inn, top, work, env)
        if args.only in (None, "text"):
            text_bench(args, inn, top, work, env, 0)
        if args.only in (None, "gap"):
            text_bench(args, inn, top, work, env, args.gap)
        if args.only in (None, "thumbnails"):
            thumbnail_bench(args, work, env)
    finally:
        if args.keep:
            print(f"work folder kept: {top}")
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
