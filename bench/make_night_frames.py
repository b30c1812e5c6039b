#!/usr/bin/python3
"""Writes many small light frames spread over many nights, for timing the window's thread.

    bench/make_night_frames.py DIR [--count 10000] [--per-night 60]

128 x 96 16-bit frames, 30 stars (every seventh frame 8, every tenth soft), 20 pixel patterns
shared round-robin; each frame has its own header: DATE-OBS three minutes after the one before,
a night every second day from 2023-01-05, DATE-LOC an hour ahead, SITELONG, two targets on
alternate nights, L, R, G and B in turn and a meridian flip halfway through each night. 10,000
frames at 60 a night make 167 nights (about 310 MB).
"""
import argparse
import datetime
import os

import numpy as np

WIDTH, HEIGHT = 128, 96
FILTERS = ["L", "R", "G", "B"]


def pattern(rng, fwhm, stars, sky):
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    image = rng.normal(sky, 12, (HEIGHT, WIDTH))
    sigma = fwhm / 2.3548
    for _ in range(stars):
        x, y = rng.uniform(6, WIDTH - 6), rng.uniform(6, HEIGHT - 6)
        image += rng.uniform(800, 8000) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma * sigma))
    data = np.clip(image, 0, 65535).astype(np.int32) - 32768
    raw = data.astype(">i2").tobytes()
    return raw + b"\0" * (-len(raw) % 2880)


def card(key, value):
    if isinstance(value, bool):
        text = ("T" if value else "F").rjust(20)
    elif isinstance(value, str):
        text = ("'%-8s'" % value.replace("'", "''")).ljust(20)
    elif isinstance(value, int):
        text = str(value).rjust(20)
    else:
        text = repr(float(value)).upper().rjust(20)
    return ("%-8s= %s" % (key, text))[:80].ljust(80)


def header(when, night, index, perNight):
    stamp = "%Y-%m-%dT%H:%M:%S.000"
    cards = [
        card("SIMPLE", True), card("BITPIX", 16), card("NAXIS", 2), card("NAXIS1", WIDTH),
        card("NAXIS2", HEIGHT), card("BZERO", 32768), card("BSCALE", 1), card("IMAGETYP", "LIGHT"),
        card("EXPTIME", 120.0), card("DATE-OBS", when.strftime(stamp)),
        card("DATE-LOC", (when + datetime.timedelta(hours=1)).strftime(stamp)),
        card("OBJECT", "M 31" if night % 2 == 0 else "NGC 7000"), card("FILTER", FILTERS[index * 4 // perNight]),
        card("INSTRUME", "ZWO ASI2600MM Pro"), card("TELESCOP", "Esprit 100"), card("XPIXSZ", 3.76),
        card("YPIXSZ", 3.76), card("XBINNING", 1), card("YBINNING", 1), card("FOCALLEN", 550.0),
        card("GAIN", 100), card("OFFSET", 50), card("CCD-TEMP", -10.0), card("SET-TEMP", -10.0),
        card("SITELAT", 48.2), card("SITELONG", 16.37), card("SITEELEV", 200.0), card("RA", 10.68),
        card("DEC", 41.27), card("OBJCTRA", "00 42 44"), card("OBJCTDEC", "+41 16 09"),
        card("PIERSIDE", "WEST" if 2 * index < perNight else "EAST"), card("FOCPOS", 12000 + night),
        card("FOCTEMP", 5.0), card("AIRMASS", 1.2), card("SWCREATE", "Capture 2.1"), card("ROWORDER", "TOP-DOWN"),
    ]
    text = "".join(cards) + "END".ljust(80)
    return text.ljust(-(-len(text) // 2880) * 2880).encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--per-night", type=int, default=60)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    rng = np.random.default_rng(7)
    patterns = [pattern(rng, 6.0 if i % 10 == 0 else rng.uniform(2.4, 3.4), 8 if i % 7 == 0 else 30, 1000 + 20 * i)
                for i in range(20)]
    start = datetime.datetime(2023, 1, 5, 20, 0, 0)
    for n in range(args.count):
        night, index = divmod(n, args.per_night)
        when = start + datetime.timedelta(days=2 * night, minutes=3 * index)
        with open(os.path.join(args.dir, "night%03d_%02d.fits" % (night, index)), "wb") as out:
            out.write(header(when, night, index, args.per_night))
            out.write(patterns[n % len(patterns)])


if __name__ == "__main__":
    main()
