#!/bin/bash
# Runs the benchmarks under Wine, for both architectures, and prints each figure against
# its baseline (every benchmark measures its baseline in the same run).
#
#   bash bench/run.sh                 every benchmark; idle phases of 300 s (about an hour)
#   bash bench/run.sh --quick         a try: idle phases of 30 s, one footprint round
#   bash bench/run.sh release_pass    one or more by name (also after --quick)
#
# Sets up the Wine session (scripts/wine-env.sh), builds build/i686 and build/x86_64
# (Release) as scripts/test.sh does, runs each benchmark through scripts/wine-run and keeps
# its whole output in <build>/bench-<name>.log. On a machine shared with other work the
# figures vary from run to run, so look at several.
# Knobs: TARNWELL_BENCH_ARCHS (default "i686 x86_64"); TARNWELL_BUILD_ROOT (trees at
# <root>/<arch> instead of build/<arch>); TARNWELL_BUILD_DIR (one i686 tree);
# TARNWELL_IDLE_SECONDS (each idle phase); TARNWELL_JOBS (2).
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
jobs="${TARNWELL_JOBS:-2}"
idle_seconds="${TARNWELL_IDLE_SECONDS:-300}"
footprint_rounds=3
exit_rounds=5
if [ "${1:-}" = "--quick" ]; then
    shift
    idle_seconds="${TARNWELL_IDLE_SECONDS:-30}"
    footprint_rounds=1
    exit_rounds=2
fi
if [ -n "${TARNWELL_BUILD_DIR:-}" ]; then
    archs=(i686)
else
    read -r -a archs <<<"${TARNWELL_BENCH_ARCHS:-i686 x86_64}"
fi
tree() { echo "${TARNWELL_BUILD_DIR:-${TARNWELL_BUILD_ROOT:-$repo/build}/$1}"; }

# Name and arguments of each benchmark, in the order they run.
all=(
    "footprint $footprint_rounds"
    "release_pass"
    "dir_watch_latency"
    "event_storm"
    "exit_timing $exit_rounds"
    "idle_cpu $idle_seconds"
)
benches=()
for entry in "${all[@]}"; do
    read -r name _ <<<"$entry"
    if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx "$name"; then
        benches+=("$entry")
    fi
done
[ ${#benches[@]} -gt 0 ] || { echo "run.sh: no benchmark named $*" >&2; exit 1; }

say() { printf '\n==== %s\n' "$*"; }

say "Wine session"
# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || { echo "run.sh: Wine session setup failed" >&2; exit 1; }

for arch in "${archs[@]}"; do
    say "Build $arch"
    cmake -S . -B "$(tree "$arch")" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$(tree "$arch")" -j "$jobs" || { echo "run.sh: build $arch failed"; exit 1; }
done

failed=0
for arch in "${archs[@]}"; do
    for entry in "${benches[@]}"; do
        read -r name args <<<"$entry"
        exe="$(tree "$arch")/bin/$name.exe"
        log="$(tree "$arch")/bench-$name.log"
        say "$arch: $name $args"
        if [ ! -f "$exe" ]; then
            echo "not built" | tee "$log"
            failed=1
            continue
        fi
        # shellcheck disable=SC2086
        if ! "$repo/scripts/wine-run" "$exe" $args 2>&1 | tee "$log"; then
            echo "$arch $name: FAILED"
            failed=1
        fi
    done
done

say "Figures, each against its baseline (whole output in <build>/bench-<name>.log)"
for arch in "${archs[@]}"; do
    echo "-- $arch"
    for entry in "${benches[@]}"; do
        read -r name _ <<<"$entry"
        log="$(tree "$arch")/bench-$name.log"
        [ -f "$log" ] || continue
        # Each benchmark prints its figures with the goal they are held against.
        grep -E 'RESULT|goal|ratio|per added process|parts of' "$log" | sed "s/^/  $name: /"
    done
done
exit "$failed"
