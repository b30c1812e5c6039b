#!/usr/bin/python3
"""Smoke test of measure_frames' cache and judging modes on tiny astropy-written frames.

usage: measure_frames_smoke.py MEASURE_FRAMES

--cache twice on one frame: the second run must be served from the cache with the same
measurements. --judge on six frames, five of one session and one of another filter: every line
carries its verdict and session size, and the lone frame says its session was too small.
"""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from astropy.io import fits


def write_frame(path, seed, shift, filt):
    rng = np.random.default_rng(seed)
    h, w = 256, 256
    img = 1000.0 + rng.normal(0.0, 10.0, size=(h, w))
    field = np.random.default_rng(99)  # the same stars in every frame
    xs = field.uniform(20, w - 20, 40) + shift
    ys = field.uniform(20, h - 20, 40) - shift
    fluxes = field.uniform(2e4, 2e5, 40)
    yy, xx = np.mgrid[0:h, 0:w]
    sigma = 1.5
    for x, y, f in zip(xs, ys, fluxes):
        img += f / (2 * np.pi * sigma**2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma**2))
    hdu = fits.PrimaryHDU(np.clip(np.rint(img), 0, 65535).astype(np.uint16))
    hdr = hdu.header
    hdr["IMAGETYP"] = "Light Frame"
    hdr["INSTRUME"] = "Smoke Cam"
    hdr["OBJECT"] = "M 31"
    hdr["FILTER"] = filt
    hdr["EXPTIME"] = 60.0
    hdr["DATE-OBS"] = "2024-09-10T21:%02d:00" % seed
    hdr["FOCALLEN"] = 530.0
    hdr["XPIXSZ"] = 3.76
    hdu.writeto(path, overwrite=True)


def run(tool, *args):
    proc = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        sys.exit("measure_frames %s failed (%d): %s%s" % (" ".join(args), proc.returncode, proc.stdout, proc.stderr))
    return [json.loads(line) for line in proc.stdout.splitlines()]


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        frames = []
        for i in range(6):
            frames.append(str(tmp / ("light_%d.fits" % i)))
            write_frame(frames[-1], i, 0.7 * i, "R" if i == 5 else "L")

        db = str(tmp / "cache" / "scans.db")
        [first] = run(tool, "--cache", db, frames[0])
        [second] = run(tool, "--cache", db, frames[0])
        check(first["cached"] is False, "first run must measure the frame: %s" % first)
        check(second["cached"] is True, "second run must come from the cache: %s" % second)
        check(first["NStars"] > 0, "the frame must have stars: %s" % first)
        measured = {k: v for k, v in first.items() if k not in ("cached", "ms")}
        stored = {k: v for k, v in second.items() if k not in ("cached", "ms")}
        check(measured == stored, "cached measurements differ:\n%s\n%s" % (measured, stored))

        lines = run(tool, "--judge", *frames)
        check([l["Path"] for l in lines] == frames, "lines must come in the order of the files")
        for line in lines:
            check(line["Verdict"] in ("good", "bad"), "a light frame with stars gets a verdict: %s" % line)
            check(isinstance(line["Reasons"], list) and isinstance(line["Warnings"], list), "reasons and warnings: %s" % line)
        check([l["SessionSize"] for l in lines] == [5, 5, 5, 5, 5, 1], "session sizes: %s" % [l["SessionSize"] for l in lines])
        check(all(l["StarRatio"] is not None and not l["SessionUnchecked"] for l in lines[:5]), "the full session is compared")
        lone = lines[5]
        check(lone["SessionUnchecked"] and lone["StarRatio"] is None, "the lone frame is not compared: %s" % lone)
        check(any("only 1 frame of this target/filter/exposure" in w for w in lone["Warnings"]),
              "the lone frame says why: %s" % lone["Warnings"])
    print("measure_frames smoke test passed")


if __name__ == "__main__":
    main()
