#!/bin/bash
# Builds Tarnwell for both architectures and runs every test under Wine.
#
#   bash scripts/test.sh                 everything: what CI runs
#   bash scripts/test.sh --quick         i686 only: the unit groups and the quickest
#                                        integration group (everyday work)
#   bash scripts/test.sh -R <regex>      i686 only: the groups (test programs) named
#   bash scripts/test.sh --arch x86_64 -R <regex>   (--arch all for both)
#
# Works as root on a fresh Debian 12 clone with no display and no Wine prefix
# (scripts/wine-env.sh installs and prepares what is missing). Build trees:
# build/i686 and build/x86_64 (Ninja). The tests run side by side, each program in a
# Wine prefix and X server of its own for as long as it runs (the slots of wine-env.sh,
# taken by scripts/wine-run): TARNWELL_SLOTS_PER_ARCH of them for each architecture
# (default 2). The summary ends with each group's time, architecture and slot.
# Exit status: 0 only when the builds and all tests run pass. One run per checkout at a
# time. Knobs: TARNWELL_JOBS (compile jobs, default 2), TARNWELL_TEST_PREFIX (the prepared
# prefix the slots are copied from, default <repo>/.wine-tests; the demo's .wine is not
# used, so nothing installed there reaches a test).
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
jobs="${TARNWELL_JOBS:-2}"
slots_per_arch="${TARNWELL_SLOTS_PER_ARCH:-2}"
mode=full
pattern=
arch_choice=
while [ $# -gt 0 ]; do
    case "$1" in
    --quick) mode=quick ;;
    -R)
        [ $# -ge 2 ] || { echo "test.sh: -R needs a pattern" >&2; exit 2; }
        mode=named
        pattern="$2"
        shift
        ;;
    --arch)
        [ $# -ge 2 ] || { echo "test.sh: --arch needs i686, x86_64 or all" >&2; exit 2; }
        arch_choice="$2"
        shift
        ;;
    -h | --help)
        sed -n '2,19p' "$0"
        exit 0
        ;;
    *)
        echo "test.sh: unknown argument $1 (see --help)" >&2
        exit 2
        ;;
    esac
    shift
done
[ -n "$arch_choice" ] || arch_choice="$([ "$mode" = full ] && echo all || echo i686)"
case "$arch_choice" in
all) archs=(i686 x86_64) ;;
i686 | x86_64) archs=("$arch_choice") ;;
*)
    echo "test.sh: --arch takes i686, x86_64 or all" >&2
    exit 2
    ;;
esac

t_start=$SECONDS
failed=0
say() { printf '\n==== %s (%d s)\n' "$*" "$((SECONDS - t_start))"; }
work="$repo/build/test-run"
mkdir -p "$work"
# One run per checkout at a time: a second one would close the first one's slots and
# truncate its logs. Every background job closes the descriptor, so only this shell holds it.
exec {run_lock}>"$repo/build/.test-run.lock"
if ! flock -n "$run_lock"; then
    echo "test.sh: another run of the tests is using $repo/build" >&2
    exit 2
fi

# The folders of src/ depend on each other one way only (docs/ARCHITECTURE.md).
say "Layers"
layers_status=ok
bash "$repo/scripts/check-layers.sh" >"$work/layers.log" 2>&1 || {
    cat "$work/layers.log"
    layers_status=FAILED
    failed=1
}

say "Packages and X server"
# The slots are copies of a prefix of their own (not .wine, which the demo and the
# benchmarks use and where anything may have been installed).
export WINEPREFIX="${TARNWELL_TEST_PREFIX:-$repo/.wine-tests}"
# shellcheck source=scripts/wine-env.sh
TARNWELL_ENV_DEFER_SESSION=1 . "$repo/scripts/wine-env.sh" ||
    { echo "test.sh: Wine session setup failed" >&2; exit 1; }
t_setup=$((SECONDS - t_start))
export TARNWELL_WINE_SLOTS="$repo/build/wine-slots"

# Ends a background job and everything it started, by PID: bash does not pass an INT or a
# TERM on to its background jobs, and ctest keeps starting tests when its parent is gone.
kill_tree() { # kill_tree PID
    local child
    kill -STOP "$1" 2>/dev/null || return 0
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        kill_tree "$child"
    done
    kill -TERM "$1" 2>/dev/null
    kill -CONT "$1" 2>/dev/null
}
test_cleanup() {
    local job
    # Only jobs not yet waited for: their PIDs cannot have been given to another process.
    for job in $(jobs -p); do
        kill_tree "$job"
    done
    tarnwell_env_cleanup
    # 1.3 GB a slot: nothing is kept for a next run.
    [ -d "$TARNWELL_WINE_SLOTS" ] && rm -rf "$TARNWELL_WINE_SLOTS"
    return 0
}
trap test_cleanup EXIT
# A long command in the foreground would hold a trapped signal until it ends: run it in the
# background and wait, which a signal interrupts.
foreground() {
    "$@" {run_lock}>&- &
    wait "$!"
}

# The slots are prepared while the first build compiles: the prefix made (or brought up to
# date) once, then copied into each slot, which gets an X server and a session of its own.
# What an interrupted run left behind is ended first.
slot_count=$((slots_per_arch * ${#archs[@]}))
for stale in "$TARNWELL_WINE_SLOTS"/*/; do
    [ -d "$stale" ] && tarnwell_env_close_slot "${stale%/}"
done
rm -rf "$TARNWELL_WINE_SLOTS"
mkdir -p "$TARNWELL_WINE_SLOTS"
TW_SESSION_UP=1 # the cleanup ends the prepared prefix's server too
(
    t0=$SECONDS
    tarnwell_env_prepare || exit 1
    for k in $(seq 1 "$slot_count"); do
        tarnwell_env_open_slot "$TARNWELL_WINE_SLOTS/$k" &
    done
    rc=0
    for job in $(jobs -p); do wait "$job" || rc=1; done
    echo "$((SECONDS - t0))" >"$work/slots.seconds"
    exit "$rc"
) >"$work/slots.log" 2>&1 {run_lock}>&- &
slots_job=$!
slots_status=
wait_for_slots() {
    [ -n "$slots_status" ] && return 0
    if wait "$slots_job"; then slots_status=ok; else slots_status=FAILED; fi
    [ "$slots_status" = ok ] || { cat "$work/slots.log"; failed=1; }
}

export TARNWELL_TEST_TIMES="$work/times.txt"
: >"$TARNWELL_TEST_TIMES"
: >"$TARNWELL_TEST_TIMES.started"
export TARNWELL_TRACE_DIR="$work/traces"
rm -rf "$TARNWELL_TRACE_DIR"
mkdir -p "$TARNWELL_TRACE_DIR"
declare -A build_status build_time test_status test_time test_counts test_job

build() { # build ARCH
    local arch="$1" t0=$SECONDS
    say "Build $arch"
    # A tree configured for another generator (make, before) is configured afresh.
    if [ -f "build/$arch/CMakeCache.txt" ] &&
        ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "build/$arch/CMakeCache.txt"; then
        rm -rf "build/$arch"
    fi
    if cmake -S . -B "build/$arch" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$work/configure-$arch.log" 2>&1 &&
        foreground cmake --build "build/$arch" -j "$jobs" >"$work/build-$arch.log" 2>&1; then
        build_status[$arch]=ok
    else
        tail -n 40 "$work/configure-$arch.log" "$work/build-$arch.log"
        build_status[$arch]=FAILED
        failed=1
    fi
    build_time[$arch]=$((SECONDS - t0))
}

ctest_selection() {
    case "$mode" in
    # Benchmarks measure, they do not pass or fail: ctest -L bench runs them.
    full) echo "-LE bench" ;;
    quick) echo "-L 'unit|quick'" ;;
    named) printf -- '-LE bench -R %q' "$pattern" ;;
    esac
}

# Runs in the background; its log is replayed when it ends.
start_tests() { # start_tests ARCH
    local arch="$1"
    if [ "${build_status[$arch]}" != ok ] || [ "$slots_status" != ok ]; then
        test_status[$arch]="not run"
        return
    fi
    say "Tests $arch (started)"
    (
        t0=$SECONDS
        eval "ctest --test-dir build/$arch --output-on-failure --no-tests=error \
            -j $slots_per_arch $(ctest_selection)" >"$work/ctest-$arch.log" 2>&1
        rc=$?
        echo "$((SECONDS - t0))" >"$work/ctest-$arch.seconds"
        exit "$rc"
    ) {run_lock}>&- &
    test_job[$arch]=$!
}

finish_tests() { # finish_tests ARCH
    local arch="$1"
    [ -n "${test_job[$arch]:-}" ] || return 0
    if wait "${test_job[$arch]}"; then test_status[$arch]=ok; else
        test_status[$arch]=FAILED
        failed=1
    fi
    say "Tests $arch"
    cat "$work/ctest-$arch.log"
    test_time[$arch]="$(cat "$work/ctest-$arch.seconds" 2>/dev/null || echo 0)"
    test_counts[$arch]="$(grep -E 'tests passed, [0-9]+ tests failed out of' \
        "$work/ctest-$arch.log" | tail -n 1)"
}

# Each architecture's tests start as soon as its build is done, while the next one builds.
for arch in "${archs[@]}"; do
    build "$arch"
    wait_for_slots
    start_tests "$arch"
done

fuzz_status= pkg_status=
if [ "$mode" = full ]; then
    # ---- Native fuzzing: the settings codecs under libFuzzer with AddressSanitizer and
    # UndefinedBehaviorSanitizer, a fixed number of inputs (tests/fuzz/fuzz-longer.sh runs
    # it for longer on demand).
    say "Fuzz (native clang)"
    t0=$SECONDS
    if cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        >"$work/fuzz.log" 2>&1 &&
        foreground cmake --build build/fuzz -j "$jobs" >>"$work/fuzz.log" 2>&1 &&
        ctest --test-dir build/fuzz --output-on-failure >>"$work/fuzz.log" 2>&1; then
        fuzz_status=ok
    else
        cat "$work/fuzz.log"
        fuzz_status=FAILED
        failed=1
    fi
    fuzz_time=$((SECONDS - t0))

    # The zips and installers, tested in a Wine prefix of their own
    # (packaging/test-packages.sh).
    if [ "${build_status[i686]:-}" = ok ] && [ "${build_status[x86_64]:-}" = ok ]; then
        say "Packages"
        t0=$SECONDS
        pkg_status=ok
        TARNWELL_PREPARED_PREFIX="$WINEPREFIX" foreground \
            bash packaging/test-packages.sh build/i686 build/x86_64 >"$work/packages.log" 2>&1 ||
            { pkg_status=FAILED; failed=1; }
        cat "$work/packages.log"
        pkg_time=$((SECONDS - t0))
    fi
fi

for arch in "${archs[@]}"; do
    finish_tests "$arch"
done

say "Summary"
# Where the minutes went, longest first: every test program run, with its slot.
if [ -s "$TARNWELL_TEST_TIMES.started" ]; then
    printf '%-8s %-32s %-6s %6s  %s\n' arch group slot time result
    {
        sort -k4,4nr "$TARNWELL_TEST_TIMES" | while read -r a name slot secs rc; do
            printf '%-8s %-32s %-6s %4d s  %s\n' "$a" "$name" "$slot" "$secs" \
                "$([ "$rc" = 0 ] && echo ok || echo "FAILED ($rc)")"
        done
        # Started and never ended: killed at its time-out, or by the end of the run.
        now=$(date +%s)
        while read -r a name slot at; do
            grep -q "^$a $name $slot " "$TARNWELL_TEST_TIMES" ||
                printf '%-8s %-32s %-6s %4d s  %s\n' "$a" "$name" "$slot" "$((now - at))" \
                    "KILLED (no end seen)"
        done <"$TARNWELL_TEST_TIMES.started"
    }
    echo
fi
printf '%-22s %4s    %s\n' "layers" "" "$layers_status"
printf '%-22s %4d s\n' "setup (packages, X)" "$t_setup"
printf '%-22s %4d s  %s (%d slots)\n' "wine slots" "$(cat "$work/slots.seconds" 2>/dev/null || echo 0)" \
    "${slots_status:-not run}" "$slot_count"
for arch in "${archs[@]}"; do
    printf '%-22s %4d s  %s\n' "build $arch" "${build_time[$arch]}" "${build_status[$arch]}"
done
for arch in "${archs[@]}"; do
    printf '%-22s %4d s  %s  %s\n' "tests $arch" "${test_time[$arch]:-0}" \
        "${test_status[$arch]}" "${test_counts[$arch]:-}"
done
[ -n "$fuzz_status" ] && printf '%-22s %4d s  %s\n' "fuzz (native)" "$fuzz_time" "$fuzz_status"
[ -n "$pkg_status" ] && printf '%-22s %4d s  %s\n' "packages" "$pkg_time" "$pkg_status"
printf '%-22s %4d s\n' "total" "$((SECONDS - t_start))"
if [ "$failed" -ne 0 ]; then
    echo "RESULT: FAILED"
    exit 1
fi
echo "RESULT: all passed"
