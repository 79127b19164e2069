#!/bin/bash
# Builds Tarnwell for both architectures and runs every test under Wine.
#
#   bash scripts/test.sh
#
# Works as root on a fresh Debian 12 clone with no display and no Wine prefix
# (scripts/wine-env.sh installs and prepares what is missing). Build trees:
# build/i686 and build/x86_64. Exit status: 0 only when both builds and all
# tests pass. Knobs: TARNWELL_JOBS (default 2), WINEPREFIX (default <repo>/.wine).
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
jobs="${TARNWELL_JOBS:-2}"
archs=(i686 x86_64)
t_start=$SECONDS
failed=0

say() { printf '\n==== %s\n' "$*"; }

# The folders of src/ depend on each other one way only (docs/ARCHITECTURE.md).
say "Layers"
layers_status=ok
bash "$repo/scripts/check-layers.sh" || { layers_status=FAILED; failed=1; }

say "Wine session"
# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || { echo "test.sh: Wine session setup failed" >&2; exit 1; }
t_setup=$((SECONDS - t_start))

declare -A build_status build_time test_status test_time test_counts

for arch in "${archs[@]}"; do
    say "Build $arch"
    t0=$SECONDS
    if cmake -S . -B "build/$arch" \
            -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
            -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "build/$arch" -j "$jobs"; then
        build_status[$arch]=ok
    else
        build_status[$arch]=FAILED
        failed=1
    fi
    build_time[$arch]=$((SECONDS - t0))
done

for arch in "${archs[@]}"; do
    if [ "${build_status[$arch]}" != ok ]; then
        test_status[$arch]="not run"
        test_time[$arch]=0
        continue
    fi
    say "Tests $arch"
    t0=$SECONDS
    log="build/$arch/ctest-output.log"
    # Benchmarks measure, they do not pass or fail: ctest -L bench runs them.
    if ctest --test-dir "build/$arch" --output-on-failure --no-tests=error -LE bench 2>&1 |
        tee "$log"; then
        test_status[$arch]=ok
    else
        test_status[$arch]=FAILED
        failed=1
    fi
    test_time[$arch]=$((SECONDS - t0))
    test_counts[$arch]="$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)"
done

# ---- Native fuzzing (added for the robustness checks): the settings record codec under
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, a fixed number of inputs.
# tests/fuzz/fuzz-longer.sh runs it for longer on demand.
say "Fuzz (native clang)"
t0=$SECONDS
if cmake -S tests/fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
    cmake --build build/fuzz -j "$jobs" &&
    ctest --test-dir build/fuzz --output-on-failure; then
    fuzz_status=ok
else
    fuzz_status=FAILED
    failed=1
fi
fuzz_time=$((SECONDS - t0))
# ---- end of native fuzzing

# The zips and installers, tested in a Wine prefix of their own (packaging/test-packages.sh).
pkg_line=
if [ "${build_status[i686]}" = ok ] && [ "${build_status[x86_64]}" = ok ]; then
    say "Packages"
    t0=$SECONDS
    pkg_status=ok
    bash packaging/test-packages.sh build/i686 build/x86_64 || { pkg_status=FAILED; failed=1; }
    printf -v pkg_line '%-22s %4d s  %s' "packages" "$((SECONDS - t0))" "$pkg_status"
fi

say "Summary"
printf '%-22s %4s    %s\n' "layers" "" "$layers_status"
printf '%-22s %4d s\n' "setup (Wine session)" "$t_setup"
for arch in "${archs[@]}"; do
    printf '%-22s %4d s  %s\n' "build $arch" "${build_time[$arch]}" "${build_status[$arch]}"
done
for arch in "${archs[@]}"; do
    printf '%-22s %4d s  %s  %s\n' "tests $arch" "${test_time[$arch]}" "${test_status[$arch]}" \
        "${test_counts[$arch]:-}"
done
printf '%-22s %4d s  %s\n' "fuzz (native)" "$fuzz_time" "$fuzz_status"
[ -n "$pkg_line" ] && echo "$pkg_line"
printf '%-22s %4d s\n' "total" "$((SECONDS - t_start))"
if [ "$failed" -ne 0 ]; then
    echo "RESULT: FAILED"
    exit 1
fi
echo "RESULT: all passed"
