# Small seed frames for the FITS reader's fuzzer: every layout the reader handles.
import subprocess
import sys

import numpy as np
from astropy.io import fits

out = sys.argv[1]
rng = np.random.default_rng(1)


def write(name, hdus):
    fits.HDUList(hdus).writeto(f'{out}/{name}.fits', overwrite=True)


for dtype in (np.uint8, np.int16, np.int32, np.float32, np.float64):
    write(f'plain-{np.dtype(dtype).name}', [fits.PrimaryHDU((rng.normal(100, 20, (6, 8))).astype(dtype))])
write('uint16', [fits.PrimaryHDU(rng.integers(0, 65535, (6, 8)).astype(np.uint16))])
write('cube3', [fits.PrimaryHDU(rng.integers(0, 999, (3, 4, 5)).astype(np.int16))])
bayer = fits.PrimaryHDU(rng.integers(0, 999, (5, 7)).astype(np.int16))
bayer.header['BAYERPAT'] = 'RGGB'
write('bayer', [bayer])
primary = fits.PrimaryHDU()
primary.header['OBJECT'] = 'M 31'
write('extension', [primary, fits.ImageHDU(rng.integers(0, 999, (4, 6)).astype(np.int16))])
write('astropy-rice', [fits.PrimaryHDU(), fits.CompImageHDU(rng.integers(0, 4000, (12, 20)).astype(np.uint16),
                                                            compression_type='RICE_1', tile_size=(8, 5))])
for name, dtype, options in (('rice8', np.uint8, ['-r']), ('rice16', np.int16, ['-r', '-t', '8,5']),
                             ('rice32', np.int32, ['-r'])):
    write(f'{name}-plain', [fits.PrimaryHDU(rng.integers(0, 200, (12, 20)).astype(dtype))])
    subprocess.run(['fpack', *options, '-O', f'{out}/{name}.fz', f'{out}/{name}-plain.fits'], check=True)
