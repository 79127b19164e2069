#!/bin/bash
# Fuzzes the settings record codec for longer than the test suite does.
#   tests/fuzz/fuzz-longer.sh [seconds, default 600]
# Keeps its corpus in build/fuzz/corpus, so each run goes on from the last; a failing
# input is written to build/fuzz/crash-* and the run stops with a non-zero status.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-600}"
build="$repo/build/fuzz"
cmake -S "$repo/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${TARNWELL_JOBS:-2}"
mkdir -p "$build/corpus"
cd "$build"
exec ./settings_record_fuzz -max_total_time="$seconds" -max_len=96 -print_final_stats=1 corpus
