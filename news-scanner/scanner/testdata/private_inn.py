#!/usr/bin/python3
"""A private INN news server for the scanner's tests, and the articles they post to it.

  private_inn.py start DIR [N]  set up INN under DIR/inn on a free 127.0.0.1 port (written to
                                DIR/inn/port) and start innd as user news; with N the group's
                                articles are numbered from N on (1 to N-1 were never there)
  private_inn.py fixtures DIR   make pictures, encode them into articles under DIR/articles and
                                keep the expected decoded files under DIR/expected
  private_inn.py post DIR       post DIR/articles/* by IHAVE
  private_inn.py stop DIR       shut innd down and wait for it to end

Every path of INN's configuration lies under DIR; the system's own INN is never touched.
"""

import base64
import email.message
import email.policy
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

GROUP = "alt.binaries.pictures.test"
BIN = "/usr/lib/news/bin"


def inn_env(root):
    return dict(os.environ, INNCONF=os.path.join(root, "etc", "inn.conf"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(top, first="1"):
    root = os.path.join(top, "inn")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree("/etc/news", os.path.join(root, "etc"))
    paths = {
        "pathetc": "etc", "pathdb": "db", "pathspool": "spool", "patharticles": "spool/articles",
        "pathoverview": "spool/overview", "pathincoming": "spool/incoming", "pathtmp": "spool/incoming/tmp",
        "pathoutgoing": "spool/outgoing", "patharchive": "spool/archive", "pathlog": "log", "pathrun": "run",
        "pathhttp": "http",
    }
    for sub in paths.values():
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    port = free_port()
    settings = {key: os.path.join(root, sub) for key, sub in paths.items()}
    settings.update({"port": str(port), "bindaddress": "127.0.0.1", "nnrpdloadlimit": "0", "artcutoff": "0",
                     "domain": "localdomain", "pathhost": "test.localdomain"})
    conf = os.path.join(root, "etc", "inn.conf")
    kept = [line for line in open(conf).read().splitlines()
            if not re.match(r"^(\w+):", line) or re.match(r"^(\w+):", line).group(1) not in settings]
    with open(conf, "w") as f:
        f.write("\n".join(kept + [f"{k}: {v}" for k, v in settings.items()]) + "\n")
    with open(os.path.join(root, "etc", "newsfeeds"), "w") as f:
        f.write("ME:*::\n")
    db = os.path.join(root, "db")
    with open(os.path.join(db, "active"), "w") as f:
        for group, flag in (("control", "n"), ("control.cancel", "n"), ("junk", "n"), (GROUP, "y")):
            high = int(first) - 1 if group == GROUP else 0
            f.write(f"{group} {high:010d} 0000000001 {flag}\n")
    for name in ("history", "active.times", "newsgroups"):
        open(os.path.join(db, name), "w").close()
    os.chmod(top, 0o755)
    subprocess.run(["chown", "-R", "news:news", root], check=True)
    subprocess.run(["runuser", "-u", "news", "--", BIN + "/makedbz", "-i", "-o"], cwd=db, env=inn_env(root), check=True)
    subprocess.Popen(["runuser", "-u", "news", "--", BIN + "/innd", "-d"], env=inn_env(root),
                     stdout=open(os.path.join(root, "innd.out"), "w"), stderr=subprocess.STDOUT,
                     start_new_session=True)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                if s.makefile("rb").readline().startswith(b"200"):
                    with open(os.path.join(root, "port"), "w") as f:
                        f.write(str(port))
                    return 0
        except OSError:
            time.sleep(0.1)
    sys.stderr.write("innd did not start\n")
    return 1


def stop(top):
    root = os.path.join(top, "inn")
    if not os.path.exists(os.path.join(root, "port")):
        return 0
    subprocess.run(["runuser", "-u", "news", "--", BIN + "/ctlinnd", "-t", "20", "shutdown", "test over"],
                   env=inn_env(root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid_file = os.path.join(root, "run", "innd.pid")
    deadline = time.time() + 30
    while time.time() < deadline and os.path.exists(pid_file):
        time.sleep(0.1)
    if os.path.exists(pid_file):
        try:
            os.kill(int(open(pid_file).read().strip()), 15)
        except (OSError, ValueError):
            pass
    os.remove(os.path.join(root, "port"))
    return 0


# ---- Pictures ------------------------------------------------------------------------------

def png(width, height, rng):
    rows = b"".join(b"\0" + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


def bmp(width, height, rng):
    stride = (width * 3 + 3) & ~3
    pixels = bytes(rng.getrandbits(8) for _ in range(stride * height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def gif(width, height):
    # Two colours, every pixel 0, LZW with a clear code before each code so the table never grows.
    codes = [4, 0] * (width * height) + [5]
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02" + blocks + b"\0;")


def uuenview(kind, name, data, lines, work):
    """The parts uuenview makes of data under name, as byte strings."""
    src = os.path.join(work, name)
    with open(src, "wb") as f:
        f.write(data)
    out = tempfile.mkdtemp(dir=work)
    subprocess.run(["uuenview", kind, f"-{lines}", "-od", out, src], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [open(os.path.join(out, p), "rb").read() for p in sorted(os.listdir(out))]


def article(number, subject, body, extra=()):
    lines = body.count(b"\n")
    head = [f"From: Poster {number} <poster{number}@example.test>", f"Subject: {subject}",
            f"Newsgroups: {GROUP}", f"Message-ID: <scan{number}@example.test>",
            "Date: Thu, 17 Dec 2026 06:00:00 +0000", "Path: poster", f"Lines: {lines}", *extra]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def fixtures(top):
    rng = random.Random(23)
    work = tempfile.mkdtemp(dir=top)
    articles, expected = os.path.join(top, "articles"), os.path.join(top, "expected")
    os.makedirs(articles)
    os.makedirs(expected)
    sunset, harbour, logo, tiles = bmp(40, 30, rng), png(120, 100, rng), gif(16, 16), bmp(20, 20, rng)
    notes = b"Notes of the test run.\nNo picture here.\n"
    for name, data in (("sunset.bmp", sunset), ("harbour.png", harbour), ("logo.gif", logo), ("tiles.bmp", tiles),
                       ("notes.txt", notes)):
        with open(os.path.join(expected, name), "wb") as f:
            f.write(data)
    posts = []
    posts.append(("sunset.bmp (1/1)", uuenview("-u", "sunset.bmp", sunset, 5000, work)[0]))
    parts = uuenview("-y", "harbour.png", harbour, 200, work)
    assert len(parts) == 2, len(parts)
    posts += [(f"harbour.png ({i + 1}/2) yEnc", p) for i, p in enumerate(parts)]
    mime = email.message.EmailMessage(policy=email.policy.SMTP)
    mime.set_content("The logo, attached.")
    mime.add_attachment(logo, maintype="image", subtype="gif", filename="logo.gif")
    mime_bytes = mime.as_bytes()
    posts.append(("logo.gif", None))
    posts.append(("tiles.bmp (1/1)", uuenview("-x", "tiles.bmp", tiles, 5000, work)[0]))
    posts.append(("sunset again (1/1)", uuenview("-u", "sunset-copy.bmp", sunset, 5000, work)[0]))
    posts.append(("notes.txt (1/1)", uuenview("-u", "notes.txt", notes, 5000, work)[0]))
    for number, (subject, body) in enumerate(posts, start=1):
        if body is None:
            head, _, mime_body = mime_bytes.partition(b"\r\n\r\n")
            extra = [line for line in head.decode().split("\r\n") if line.lower().startswith(("mime-", "content-"))]
            data = article(number, subject, mime_body, extra)
        else:
            data = article(number, subject, body)
        with open(os.path.join(articles, f"{number:02d}.art"), "wb") as f:
            f.write(data)
    shutil.rmtree(work)
    return 0


def post(top):
    port = int(open(os.path.join(top, "inn", "port")).read())
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        f = s.makefile("rwb")
        assert f.readline().startswith(b"200")
        for name in sorted(os.listdir(os.path.join(top, "articles"))):
            data = open(os.path.join(top, "articles", name), "rb").read()
            message_id = re.search(rb"^Message-ID: (<[^>]+>)", data, re.M).group(1)
            f.write(b"IHAVE " + message_id + b"\r\n")
            f.flush()
            reply = f.readline()
            if not reply.startswith(b"335"):
                sys.stderr.write(f"IHAVE {name}: {reply!r}\n")
                return 1
            for line in data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n"):
                f.write((b"." if line.startswith(b".") else b"") + line + b"\r\n")
            f.write(b".\r\n")
            f.flush()
            reply = f.readline()
            if not reply.startswith(b"235"):
                sys.stderr.write(f"post {name}: {reply!r}\n")
                return 1
        f.write(b"QUIT\r\n")
        f.flush()
    return 0


if __name__ == "__main__":
    command, top = sys.argv[1], sys.argv[2]
    sys.exit({"start": start, "stop": stop, "fixtures": fixtures, "post": post}[command](top, *sys.argv[3:]))
