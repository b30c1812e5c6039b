#!/usr/bin/python3
"""The window thread's stalls of scan_folder at many frames, first scan and cached rescan.

    bench/stall_runs.py [--runs 3] [--counts 10000,50000] [--frames DIR] SCAN_FOLDER [SCAN_FOLDER...]

Writes the night frames of make_night_frames.py once per count under DIR (default
/tmp/qm-stall-frames; about 31 KB a frame), then, RUNS times, runs every SCAN_FOLDER given (two
builds are compared run by run, interleaved) on each count: a first scan into a fresh cache, then a
rescan from that cache. Prints every run and the medians of `longest_stall_ms`,
`longest_step_cpu_ms`, `longest_click_ms` and `seconds`, with the load average before and after.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

MEMBERS = ["longest_stall_ms", "longest_step_cpu_ms", "longest_click_ms", "seconds"]


def frames(root, count):
    folder = pathlib.Path(root) / ("nights_%d" % count)
    done = folder / ".complete"
    if not done.exists():
        script = pathlib.Path(__file__).with_name("make_night_frames.py")
        subprocess.run([sys.executable, str(script), str(folder), "--count", str(count)], check=True)
        done.write_text("")
    return folder


def scan(binary, folder, cache):
    out = subprocess.run([binary, "--cache", cache, str(folder)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--counts", default="10000,50000")
    parser.add_argument("--frames", default="/tmp/qm-stall-frames")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    print("load before: %.1f %.1f %.1f" % os.getloadavg())
    folders = {count: frames(args.frames, count) for count in counts}
    results = {}  # (count, binary, kind) -> list of lines
    for run in range(args.runs):
        for count in counts:
            for binary in args.binaries:
                with tempfile.TemporaryDirectory() as scratch:
                    cache = os.path.join(scratch, "scans.db")
                    for kind in ("first", "cached"):
                        line = scan(binary, folders[count], cache)
                        results.setdefault((count, binary, kind), []).append(line)
                        print("run %d  %6d frames  %-6s  %s  %s" % (run + 1, count, kind, binary,
                              "  ".join("%s %s" % (m, line.get(m)) for m in MEMBERS)), flush=True)
    print("load after: %.1f %.1f %.1f" % os.getloadavg())
    print("\nmedians (%d runs)" % args.runs)
    for (count, binary, kind), lines in sorted(results.items()):
        medians = "  ".join("%s %.1f" % (m, statistics.median(float(l.get(m, 0)) for l in lines)) for m in MEMBERS)
        print("%6d frames  %-6s  %s  %s" % (count, kind, binary, medians))


if __name__ == "__main__":
    main()
