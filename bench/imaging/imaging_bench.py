#!/usr/bin/env python3
"""Times pixhaul-imaging against vipsthumbnail (one thread) and djpeg on generated 12-megapixel
JPEGs and prints the ratios (ours / reference: below 1 means we are faster)."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(runs):
    """Runs each argument vector in turn; the total wall time in seconds."""
    start = time.perf_counter()
    for argv, stdout in runs:
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
            subprocess.run(argv, check=True, stdout=out, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, VIPS_CONCURRENCY="1"))
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--count", type=int, default=8, help="pictures in the folder (default 8)")
    parser.add_argument("--size", type=int, default=160, help="thumbnail box (default 160)")
    args = parser.parse_args()

    tool = os.path.join(args.build, "news-scanner/bin/pixhaul-imaging")
    maker = os.path.join(args.build, "bench/imaging/bench-imaging-make-jpegs")
    for program in ("vipsthumbnail", "djpeg"):
        if shutil.which(program) is None:
            sys.exit(f"{program} is missing (bench/imaging/packages.txt)")

    work = tempfile.mkdtemp(prefix="bench_imaging_")
    try:
        photos = os.path.join(work, "photos")
        os.makedirs(photos)
        subprocess.run([maker, photos, str(args.count), "4000", "3000"], check=True)
        files = sorted(os.path.join(photos, f) for f in os.listdir(photos))
        out = os.path.join(work, "out")
        os.makedirs(out)

        ours_thumbs = timed([([tool, "thumbs", photos, "--size", str(args.size), "--out", out], None)])
        vips = timed([(["vipsthumbnail", f, "--size", str(args.size),
                        "-o", os.path.join(out, "v_%s.jpg")], None) for f in files])
        djpeg_eighth = timed([(["djpeg", "-scale", "1/8", "-bmp", f], os.path.join(out, "d.bmp")) for f in files])
        ours_full = timed([([tool, "decode", f, "--out", os.path.join(out, "full.bmp")], None) for f in files])
        djpeg_full = timed([(["djpeg", "-bmp", f], os.path.join(out, "d.bmp")) for f in files])

        print(f"{len(files)} pictures of 4000x3000")
        print(f"thumbnails  ours {ours_thumbs:7.2f} s   vipsthumbnail {vips:7.2f} s   ratio {ours_thumbs / vips:5.2f}")
        print(f"thumbnails  ours {ours_thumbs:7.2f} s   djpeg -scale 1/8 {djpeg_eighth:7.2f} s   "
              f"ratio {ours_thumbs / djpeg_eighth:5.2f}")
        print(f"full decode ours {ours_full:7.2f} s   djpeg {djpeg_full:7.2f} s   ratio {ours_full / djpeg_full:5.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
