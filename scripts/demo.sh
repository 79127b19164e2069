#!/bin/bash
# Shows Tarnwell doing its main job under Wine, with a live report of what it does.
#
#   bash scripts/demo.sh [SECONDS] [--screenshot FILE] [--keep]
#
# SECONDS: how long to watch (default 90); Ctrl-C ends it sooner. --screenshot takes a
# picture of the desktop with Tarnwell's tray icon at the end. --keep keeps the folder
# with Wine's trace and the fakes' logs that the report was read from.
#
# Installs what is missing and opens a Wine session (scripts/wine-env.sh: its own prefix,
# a private Xvfb unless DISPLAY works), builds the i686 tarnwell.exe, the fake targets and
# the companion tarnwellctl, then hands over to scripts/demo/run_demo.py. That starts a
# fake Firefox and a fake plug-in host, then Tarnwell, shows the tray icon with the
# companion, lets the fake Firefox switch tabs and changes a file on drive C:, and prints
# one line per thing Tarnwell does. At the end the companion reads Tarnwell's release
# ledger (what each release trimmed, the working sets before, after and a minute later) and
# the report ends with it. Then, for about 25 s more, smart mode: the companion switches it
# on, the fake Firefox gets child processes started as Firefox starts them (background tabs,
# the active tab, a tab playing media, the GPU process) and its window comes to the front;
# a release finds memory plentiful, then the demo signals Windows' low-memory notification
# itself (Wine's memory load is the Linux machine's), and the report prints what Tarnwell
# decided for each process, from its ledger. Then the companion quits Tarnwell and the
# session's programs are ended.
#
# WINEPREFIX chooses the prefix (default <repo>/.wine); TARNWELL_BUILD_DIR the build
# directory (default build/i686).
set -uo pipefail

usage() {
    echo "usage: bash scripts/demo.sh [SECONDS] [--screenshot FILE] [--keep]" >&2
    exit 2
}

secs=90 screenshot='' keep=0
while [ $# -gt 0 ]; do
    case "$1" in
    --screenshot)
        [ $# -ge 2 ] || usage
        screenshot="$(realpath -m "$2")"
        shift 2
        ;;
    --keep) keep=1 && shift ;;
    -h | --help)
        sed -n '2,26p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    '' | *[!0-9]*) usage ;;
    *) secs=$1 && shift ;;
    esac
done
[ "$secs" -ge 10 ] 2>/dev/null || {
    echo "demo.sh: give at least 10 seconds" >&2
    exit 2
}

# Job control puts every program started from here in its own process group, so the
# terminal's Ctrl-C reaches only this shell: not Xvfb or Wine's desktop, which must outlive
# it so that the report can end in order (see the end).
set -m

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
build="${TARNWELL_BUILD_DIR:-$repo/build/i686}"

# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || exit 1

work="$(mktemp -d /tmp/tarnwell-demo.XXXXXX)"
demo_cleanup() {
    tarnwell_env_cleanup
    if [ "$keep" = 1 ]; then
        echo "== logs and trace kept in $work"
    else
        rm -rf "$work"
    fi
}
trap demo_cleanup EXIT

echo "== building tarnwell.exe and the fake targets (i686) in $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
    cmake --build "$build" -j 2 --target tarnwell fake_target >>"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    echo "build failed; run: cmake --build $build" >&2
    exit 1
}

# The companion shows the tray icon and quits Tarnwell at the end. A tree without it (or
# where it does not build) gets the demo's own sender, which does just those two things.
ctl="$build/bin/tarnwellctl.exe" ctl_name=tarnwellctl
if [ ! -f tools/tarnwellctl/CMakeLists.txt ] ||
    ! cmake --build "$build" -j 2 --target tarnwellctl >>"$work/build.log" 2>&1; then
    ctl="$build/demo/demo_ctl.exe" ctl_name=demo_ctl
    echo "== tarnwellctl is not available here: the demo sends the messages with scripts/demo/demo_ctl.c"
    mkdir -p "$build/demo" &&
        i686-w64-mingw32-gcc -O2 -Wall -Wextra -static -o "$ctl" scripts/demo/demo_ctl.c || exit 1
fi

# Smart mode's part needs a few things done on the Windows side: the fake Firefox's window
# taking the foreground, the low-memory notification set and cleared.
smart_helper="$build/demo/demo_smart.exe"
mkdir -p "$build/demo" &&
    i686-w64-mingw32-gcc -O2 -Wall -Wextra -static -o "$smart_helper" scripts/demo/demo_smart.c || exit 1

python3 "$repo/scripts/demo/run_demo.py" --build "$build" --work "$work" \
    --ctl "$ctl" --ctl-name "$ctl_name" --seconds "$secs" --smart-helper "$smart_helper" \
    ${screenshot:+--screenshot "$screenshot"} &
report_pid=$!
# Ctrl-C or a TERM ends the report early; it then quits Tarnwell and ends its programs.
trap 'kill -INT "$report_pid" 2>/dev/null' INT TERM
wait "$report_pid"
rc=$?
while kill -0 "$report_pid" 2>/dev/null; do
    wait "$report_pid"
    rc=$?
done
exit "$rc"
