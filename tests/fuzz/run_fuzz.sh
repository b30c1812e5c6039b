#!/usr/bin/env bash
# Builds the FITS reader's libFuzzer target from the reader's own sources, makes a seed
# corpus and fuzzes for a fixed time. Usage: run_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
seconds=${3:-20}
cxx=${QM_FUZZ_CXX:-clang++}
mkdir -p "$work"
rm -rf "$work/corpus"
mkdir -p "$work/corpus"

"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$src" \
    "$src/tests/fuzz/FitsReader_fuzz.cpp" \
    "$src/engine/FitsReader.cpp" "$src/engine/TileCompression.cpp" \
    "$src/engine/FrameResult.cpp" "$src/engine/Numbers.cpp" "$src/engine/EngineError.cpp" \
    -o "$work/fits_reader_fuzz"

/usr/bin/python3 "$src/tests/fuzz/make_seeds.py" "$work/corpus"
cp "$src"/tests/fuzz/regressions/* "$work/corpus/" 2>/dev/null || true

# Any allocation above 64 MiB is a failure: inputs are at most 64 KiB, and nothing the
# reader allocates may outgrow what the file can really hold.
"$work/fits_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
