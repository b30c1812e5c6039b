#!/usr/bin/python3
"""Writes a synthetic 16-bit light frame for the benchmarks.

usage: make_test_frame.py OUT.fits [--width 6000] [--height 4000] [--stars 1500] [--seed 7]

Sky 1000 ADU with Gaussian read and shot noise, Moffat stars (FWHM about 3.5 px) with a
power-law flux spread, a few of them clipped at 65535. Deterministic for a given seed.
"""
import argparse

import numpy as np
from astropy.io import fits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=6000)
    ap.add_argument("--height", type=int, default=4000)
    ap.add_argument("--stars", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()

    rng = np.random.default_rng(a.seed)
    h, w = a.height, a.width
    img = np.full((h, w), 1000.0, dtype=np.float32)
    img += rng.normal(0.0, 12.0, size=(h, w)).astype(np.float32)

    margin = 20
    xs = rng.uniform(margin, w - margin, a.stars)
    ys = rng.uniform(margin, h - margin, a.stars)
    # Pareto fluxes: many faint stars, a few bright ones that saturate.
    fluxes = 3000.0 * (1.0 + rng.pareto(1.2, a.stars))
    fluxes = np.minimum(fluxes, 5e7)
    beta, alpha = 3.0, 1.75 / np.sqrt(2.0 ** (1.0 / 3.0) - 1.0)  # FWHM 3.5 px
    norm = (beta - 1.0) / (np.pi * alpha * alpha)
    for x, y, f in zip(xs, ys, fluxes):
        r = 12 if f < 2e5 else 18
        x0, x1 = int(x) - r, int(x) + r + 1
        y0, y1 = int(y) - r, int(y) + r + 1
        yy, xx = np.mgrid[y0:y1, x0:x1]
        rr2 = (xx - x) ** 2 + (yy - y) ** 2
        img[y0:y1, x0:x1] += (f * norm * (1.0 + rr2 / (alpha * alpha)) ** (-beta)).astype(np.float32)

    data = np.clip(np.rint(img), 0, 65535).astype(np.uint16)
    hdu = fits.PrimaryHDU(data)
    hdr = hdu.header
    hdr["IMAGETYP"] = "Light Frame"
    hdr["OBJECT"] = "Bench field"
    hdr["EXPTIME"] = 120.0
    hdr["FILTER"] = "L"
    hdr["FOCALLEN"] = 530.0
    hdr["XPIXSZ"] = 3.76
    hdr["XBINNING"] = 1
    hdu.writeto(a.out, overwrite=True)


if __name__ == "__main__":
    main()
