#!/usr/bin/env python3
"""Times pixhaul-imaging against vipsthumbnail and djpeg on generated JPEGs, ours and the
references alternating in each round, and prints medians with their spread (min - max) and the
ratios (ours / reference: below 1 means we are faster)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, cwd=None, stdin=None, stdout=None):
    """Runs one command; its wall time in seconds."""
    start = time.perf_counter()
    with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
        subprocess.run(argv, check=True, cwd=cwd, input=stdin, stdout=out, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed_each(runs):
    """Runs each (argv, stdout) in turn; the total wall time in seconds."""
    return sum(timed(argv, stdout=stdout) for argv, stdout in runs)


def source_size(text):
    width, _, height = text.lower().partition("x")
    if not (width.isdigit() and height.isdigit() and 0 < int(width) <= 32767 and 0 < int(height) <= 32767):
        raise argparse.ArgumentTypeError(f"WxH expected, not {text!r}")
    return int(width), int(height)


def spread(values, unit):
    return f"{statistics.median(values):7.2f}{unit}  ({min(values):.2f} - {max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--count", type=int, default=8, help="pictures in the folder (default 8)")
    parser.add_argument("--size", type=int, default=160, help="thumbnail box (default 160)")
    parser.add_argument("--source", type=source_size, default=(4000, 3000),
                        help="size of the generated pictures, WxH (default 4000x3000)")
    parser.add_argument("--repeat", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--only", choices=["thumbnails", "decode"], help="time only this part")
    args = parser.parse_args()

    tool = os.path.join(args.build, "news-scanner/bin/pixhaul-imaging")
    maker = os.path.join(args.build, "bench/imaging/bench-imaging-make-jpegs")
    for program in ("vipsthumbnail", "djpeg", "xargs"):
        if shutil.which(program) is None:
            sys.exit(f"{program} is missing (bench/imaging/packages.txt)")
    cores = os.cpu_count() or 1
    width, height = args.source

    work = tempfile.mkdtemp(prefix="bench_imaging_")
    try:
        photos = os.path.join(work, "photos")
        os.makedirs(photos)
        subprocess.run([maker, photos, str(args.count), str(width), str(height)], check=True)
        names = sorted(os.listdir(photos))
        files = [os.path.join(photos, name) for name in names]
        megabytes = sum(os.path.getsize(f) for f in files) / 1e6
        out = os.path.join(work, "out")
        listing = "".join(name + "\n" for name in names).encode()
        size = str(args.size)

        # Each measure: a name and what runs it once. The references are run as a user would for
        # a folder: vipsthumbnail once over every file (its own threads), and one process a file,
        # as many at once as there are cores (xargs -P).
        thumbnails = [
            ("pixhaul-imaging thumbs", lambda: timed([tool, "thumbs", photos, "--size", size, "--out", out])),
            ("vipsthumbnail, one process", lambda: timed(["vipsthumbnail", "--size", size, "-o",
                                                          os.path.join(out, "v_%s.jpg")] + files)),
            (f"vipsthumbnail, xargs -P {cores}", lambda: timed(
                ["xargs", "-P", str(cores), "-I{}", "vipsthumbnail", "{}", "--size", size, "-o",
                 os.path.join(out, "v_%s.jpg")], cwd=photos, stdin=listing)),
            (f"djpeg -scale 1/8, xargs -P {cores}", lambda: timed(
                ["xargs", "-P", str(cores), "-I{}", "djpeg", "-scale", "1/8", "-bmp", "-outfile",
                 os.path.join(out, "d_{}.bmp"), "{}"], cwd=photos, stdin=listing)),
        ]
        decodes = [
            ("pixhaul-imaging decode", lambda: timed_each(
                [([tool, "decode", f, "--out", os.path.join(out, "full.bmp")], None) for f in files])),
            ("djpeg", lambda: timed_each([(["djpeg", "-bmp", f], os.path.join(out, "d.bmp")) for f in files])),
        ]
        measures = (thumbnails if args.only != "decode" else []) + (decodes if args.only != "thumbnails" else [])
        times = {name: [] for name, _ in measures}
        load_before = os.getloadavg()
        for _ in range(args.repeat):
            for name, run in measures:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                times[name].append(run())
        load_after = os.getloadavg()

        print(f"{len(files)} pictures of {width}x{height} ({megabytes:.1f} MB), box {args.size}, "
              f"{args.repeat} rounds, {cores} cores; load average {load_before[0]:.2f} before, "
              f"{load_after[0]:.2f} after")
        for name, _ in measures:
            print(f"  {name:35} {spread(times[name], ' s')}")
        pairs = []
        if args.only != "decode":
            pairs += [("pixhaul-imaging thumbs", name) for name, _ in thumbnails[1:]]
        if args.only != "thumbnails":
            pairs += [("pixhaul-imaging decode", "djpeg")]
        for ours, reference in pairs:
            ratios = [a / b for a, b in zip(times[ours], times[reference])]
            print(f"  ratio to {reference:26} {spread(ratios, '')}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
