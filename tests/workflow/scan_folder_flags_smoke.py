#!/usr/bin/python3
"""Smoke test of scan_folder's --picker, --storage and --move on tiny frames.

usage: scan_folder_flags_smoke.py SCAN_FOLDER

The picker lists the folders holding frames with their counts and leaves out a folder whose name
holds ";". A scan with --storage --move rejected --mode flat moves exactly the frames of the
verdict "bad" into the destination folder without replacing the file already there, and the
storage advice adds up. Numbers must stay JSON under a comma locale.
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from astropy.io import fits


def write_frame(path, seed, stars):
    rng = np.random.default_rng(seed)
    h, w = 160, 200
    img = 1000.0 + rng.normal(0.0, 10.0, size=(h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    for _ in range(stars):
        x, y, f = rng.uniform(15, w - 15), rng.uniform(15, h - 15), rng.uniform(2e4, 2e5)
        img += f / (2 * np.pi * 1.5 ** 2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * 1.5 ** 2))
    hdu = fits.PrimaryHDU(img.astype(np.float32))
    hdu.header["IMAGETYP"] = "Light Frame"
    hdu.header["OBJECT"] = "M31"
    hdu.header["FILTER"] = "L"
    hdu.header["EXPTIME"] = 300.0
    hdu.header["DATE-OBS"] = "2024-01-10T22:%02d:00" % seed
    path.parent.mkdir(parents=True, exist_ok=True)
    hdu.writeto(path)


def run(tool, *args):
    env = dict(os.environ, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8")
    out = subprocess.run([tool, *args], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "data"
        for i in range(6):
            # Starless frames are judged bad; the rest good.
            write_frame(root / "n1" / f"l{i}.fits", i + 1, 0 if i in (1, 4) else 30)
        write_frame(root / "n2" / "m0.fits", 20, 30)
        write_frame(root / "semi;colon" / "s.fits", 21, 30)
        (root / "n2" / "notes.txt").write_text("x")

        picker = run(tool, "--picker", str(root))
        assert picker["picker"] == [{"relative_path": "n1", "frame_count": 6},
                                    {"relative_path": "n2", "frame_count": 1}], picker
        assert picker["left_out"].startswith("1 folder left out"), picker

        dest = Path(tmp) / "out"
        dest.mkdir()
        (dest / "l1.fits").write_bytes(b"already here")
        line = run(tool, "--storage", "--move", "rejected", "--mode", "flat", "--to", str(dest), str(root / "n1"))
        assert line["frames"] == 6, line
        storage = line["storage"]
        assert storage["scanned_bytes"] > 0 and len(storage["groups"]) == 1, storage
        group = storage["groups"][0]
        assert group["kept"] + group["weaker"] + group["unusable"] == 6, group
        assert abs(group["total_hours"] - 0.5) < 1e-6, group
        bad = line["bad"]
        assert bad >= 1, line
        assert line["moved"] == bad and line["failed"] == 0, line
        assert line["move_error"] == "", line
        assert line["move_status"] == f"Moved {bad} rejected frame{'s' if bad != 1 else ''} to {dest}.", line
        assert (dest / "l1.fits").read_bytes() == b"already here"
        moved = sorted(p.name for p in dest.iterdir())
        assert len(moved) == bad + 1, moved
        assert len(list((root / "n1").glob("*.fits"))) == 6 - bad

        refused = run(tool, "--move", "rejected", "--mode", "flat", "--to", "relative", str(root / "n2"))
        assert refused["moved"] == 0 and refused["move_error"] == "Choose the destination folder.", refused
    print("ok")


if __name__ == "__main__":
    main()
