#!/usr/bin/python3
"""Writes COUNT tile-compressed (RICE_1) 16-bit light frames of SIZE x SIZE pixels into DIR:
a flat sky with a few hundred stars, so each file is small on disk but large once decoded.

    make_large_frames.py DIR [--count 4] [--size 8000] [--small 2]

With --small N the folder also gets N small frames (200 x 150) named so that they sort first,
as a folder whose first files say nothing about the later ones."""
import argparse
import os

import numpy as np
from astropy.io import fits


def frame(size_y, size_x, seed):
    rng = np.random.default_rng(seed)
    data = np.full((size_y, size_x), 1000, dtype=np.int16)  # 16-bit from the start: 20000 x 20000 is 800 MB
    yy, xx = np.mgrid[-6:7, -6:7]
    psf = np.exp(-(xx * xx + yy * yy) / (2 * 1.8 ** 2))
    for _ in range(max(20, size_x * size_y // 200000)):
        x, y = rng.integers(8, size_x - 8), rng.integers(8, size_y - 8)
        stamp = data[y - 6:y + 7, x - 6:x + 7].astype(np.int32) + (psf * rng.uniform(2000, 20000)).astype(np.int32)
        data[y - 6:y + 7, x - 6:x + 7] = np.clip(stamp, 0, 32767)
    return data


def write(path, data):
    hdu = fits.CompImageHDU(data, compression_type='RICE_1')
    for key, value in (('IMAGETYP', 'Light Frame'), ('OBJECT', 'M31'), ('FILTER', 'L'), ('EXPTIME', 120.0),
                       ('INSTRUME', 'BenchCam'), ('DATE-OBS', '2024-01-10T22:00:00')):
        hdu.header[key] = value
    fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(path, overwrite=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('dir')
    parser.add_argument('--count', type=int, default=4)
    parser.add_argument('--size', type=int, default=8000)
    parser.add_argument('--small', type=int, default=2)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    for i in range(args.small):
        write(os.path.join(args.dir, f'a_small_{i}.fits'), frame(150, 200, 100 + i))
    for i in range(args.count):
        write(os.path.join(args.dir, f'b_large_{i}.fits'), frame(args.size, args.size, i))


if __name__ == '__main__':
    main()
