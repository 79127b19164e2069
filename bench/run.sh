#!/bin/bash
# Runs the benchmarks under Wine and prints what they measure.
#
#   bash bench/run.sh              every benchmark
#   bash bench/run.sh release_pass one or more by name
#
# Builds the i686 tree (build/i686, or TARNWELL_BUILD_DIR) as scripts/test.sh does, inside
# the Wine session of scripts/wine-env.sh. The figures are ratios against baselines measured in the same run;
# on a machine shared with other work they vary from run to run, so look at several.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
build="${TARNWELL_BUILD_DIR:-$repo/build/i686}"

# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || exit 1

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
if [ $# -gt 0 ]; then
    cmake --build "$build" -j "${TARNWELL_JOBS:-2}" --target "$@" || exit 1
    filter="^($(IFS='|'; echo "$*"))\$"
else
    cmake --build "$build" -j "${TARNWELL_JOBS:-2}" || exit 1
    filter="."
fi
ctest --test-dir "$build" -L bench -R "$filter" --verbose --no-tests=error
