#!/bin/bash
# Fuzzes a settings codec for longer than the test suite does.
#   tests/fuzz/fuzz-longer.sh [seconds, default 600] [record|smart, default record]
# Keeps each target's corpus in build/fuzz/corpus-<target>, so each run goes on from the last;
# a failing input is written to build/fuzz/crash-* and the run stops with a non-zero status.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-600}"
target="${2:-record}"
build="$repo/build/fuzz"
cmake -S "$repo/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${TARNWELL_JOBS:-2}"
cd "$build"
case "$target" in
record)
    mkdir -p corpus-record
    exec ./settings_record_fuzz -max_total_time="$seconds" -max_len=96 -print_final_stats=1 \
        corpus-record ;;
smart)
    mkdir -p corpus-smart
    exec ./smart_settings_text_fuzz -max_total_time="$seconds" -max_len=4096 \
        -dict="$repo/tests/fuzz/smart_settings.dict" -print_final_stats=1 corpus-smart ;;
*)
    echo "fuzz-longer.sh: the target is record or smart, not $target" >&2
    exit 2 ;;
esac
