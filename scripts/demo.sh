#!/bin/bash
# Shows Tarnwell doing its main job under Wine.
#
#   bash scripts/demo.sh [SECONDS]      (default 60)
#
# Builds the i686 tarnwell.exe and the fake targets, starts a fake Firefox and
# then tarnwell.exe from a temporary folder, and for SECONDS prints what
# happens: the event-log texts Tarnwell writes, the working sets it empties,
# the timers it arms and the messages the Firefox windows receive. Then it ends
# what it started.
set -uo pipefail

secs="${1:-60}"
case "$secs" in
'' | *[!0-9]*)
    echo "usage: $0 [SECONDS]" >&2
    exit 2
    ;;
esac

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo" || exit 1
build="$repo/build/i686"

# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || exit 1

echo "== building tarnwell.exe and the fake targets (i686)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j 2 --target tarnwell fake_target >/dev/null || {
    echo "build failed; run: cmake --build $build" >&2
    exit 1
}

work="$(mktemp -d /tmp/tarnwell-demo.XXXXXX)"
cp "$build/bin/tarnwell.exe" "$work/"
winpath() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }

firefox_pid= tarnwell_pid=
demo_cleanup() {
    for pid in $tarnwell_pid $firefox_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    tarnwell_env_cleanup
    rm -rf "$work"
}
trap demo_cleanup EXIT

t0=$(date +%s%3N)
stamp() {
    local ms=$(($(date +%s%3N) - t0))
    printf '[%3d.%01ds]' $((ms / 1000)) $((ms % 1000 / 100))
}

# Prints the complete lines of $1 that were not shown yet; $2 names the
# counter of lines shown, $3 the function that formats one line.
show_new() {
    local file=$1 counter=$2 format=$3 total
    [ -f "$file" ] || return 0
    total=$(wc -l <"$file")
    [ "$total" -gt "${!counter}" ] || return 0
    while IFS= read -r line; do
        "$format" "$line"
    done < <(sed -n "$((${!counter} + 1)),${total}p" "$file")
    printf -v "$counter" '%s' "$total"
}

message_name() {
    case "$1" in
    00000002 | 0x2) echo WM_DESTROY ;;
    00000008 | 0x8) echo WM_KILLFOCUS ;;
    00000010 | 0x10) echo WM_CLOSE ;;
    00000016 | 0x16) echo WM_ENDSESSION ;;
    0000001f | 0x1f) echo WM_CANCELMODE ;;
    00000121 | 0x121) echo WM_ENTERIDLE ;;
    *) echo "message $1" ;;
    esac
}

format_firefox() {
    local line="$1" rest
    rest="${line#* }"
    case "$rest" in
    *" sent=1") # a message from another process: what Tarnwell sends
        set -- $rest
        echo "$(stamp) firefox.exe: $1 window received $3"
        ;;
    *" msg="*) ;;
    window* | ready | exit | start*) echo "$(stamp) firefox.exe: $rest" ;;
    esac
}

declare -A timers_seen log_seen opening handle_pid
format_trace() {
    local line="$1" args text tid="${1%%:*}" pid
    case "$line" in
    *eventlog:ReportEventW*)
        # Some texts come every 100 ms: show the first, then the 10th, 100th, ...
        text="${line#*ReportEventW }"
        log_seen[$text]=$((${log_seen[$text]:-0} + 1))
        case "${log_seen[$text]}" in
        1) echo "$(stamp) tarnwell.exe event log: $text" ;;
        10 | 100 | 1000 | 10000)
            echo "$(stamp) tarnwell.exe event log: $text (${log_seen[$text]} times so far)" ;;
        esac
        ;;
    *"Call KERNEL32.OpenProcess("*)
        args="${line#*(}"
        IFS=, read -r _ _ pid _ <<<"${args%%)*}"
        opening[$tid]=$((16#$pid))
        ;;
    *"Ret  KERNEL32.OpenProcess() retval="*)
        args="${line#*retval=}"
        handle_pid[${args%% *}]="${opening[$tid]:-?}"
        ;;
    *"Call KERNEL32.K32EmptyWorkingSet("*)
        args="${line#*(}"
        args="${args%%)*}"
        if [ "$args" = ffffffff ] || [ "$args" = ffffffffffffffff ]; then
            echo "$(stamp) tarnwell.exe: EmptyWorkingSet on itself"
        else
            pid="${handle_pid[$args]:-?}"
            [ "$pid" = "$firefox_winpid" ] && pid="$pid (firefox.exe)"
            echo "$(stamp) tarnwell.exe: EmptyWorkingSet on process $pid"
        fi
        ;;
    *"Call user32.SetTimer("*)
        args="${line#*(}"
        args="${args%%)*}"
        IFS=, read -r _ id elapse _ <<<"$args"
        # Workers re-arm the same timers every 100 ms: show each arming once.
        if [ -z "${timers_seen[$id:$elapse]:-}" ]; then
            timers_seen[$id:$elapse]=1
            echo "$(stamp) tarnwell.exe: SetTimer id $((16#$id)) elapse $((16#$elapse)) ms"
        fi
        ;;
    *"Call user32.SendMessageTimeoutW("*)
        args="${line#*(}"
        IFS=, read -r hwnd msg _ <<<"$args"
        echo "$(stamp) tarnwell.exe: SendMessageTimeoutW $(message_name "$msg") to window 0x$hwnd"
        ;;
    esac
}

format_output() { echo "$(stamp) tarnwell.exe says: $1"; }

echo "== folder $work"
wine "$build/fakes/firefox.exe" --log "$(winpath "$work/firefox.log")" \
    </dev/null >/dev/null 2>&1 &
firefox_pid=$!
for _ in $(seq 1 300); do
    grep -q ' ready$' "$work/firefox.log" 2>/dev/null && break
    sleep 0.1
done
firefox_winpid="$(sed -n 's/.* start pid=\([0-9]*\) .*/\1/p' "$work/firefox.log" 2>/dev/null)"

(cd "$work" && WINEDEBUG=-all,+eventlog,+relay exec wine tarnwell.exe \
    </dev/null >"$work/tarnwell.out" 2>"$work/tarnwell.trace") &
tarnwell_pid=$!
echo "== tarnwell.exe started; watching for $secs s"

firefox_shown=0 trace_shown=0 output_shown=0
end=$((SECONDS + secs))
while [ "$SECONDS" -lt "$end" ]; do
    show_new "$work/firefox.log" firefox_shown format_firefox
    show_new "$work/tarnwell.trace" trace_shown format_trace
    show_new "$work/tarnwell.out" output_shown format_output
    if ! kill -0 "$tarnwell_pid" 2>/dev/null; then
        wait "$tarnwell_pid"
        echo "$(stamp) tarnwell.exe ended with exit code $?"
        tarnwell_pid=
        break
    fi
    sleep 0.5
done
show_new "$work/firefox.log" firefox_shown format_firefox
show_new "$work/tarnwell.trace" trace_shown format_trace

trims=$(grep -c 'Call KERNEL32.K32EmptyWorkingSet(' "$work/tarnwell.trace" 2>/dev/null)
received=$(grep -c ' sent=1$' "$work/firefox.log" 2>/dev/null)
echo "== after $(stamp): ${trims:-0} working sets emptied, ${received:-0} messages to the Firefox windows;" \
    "tarnwell.exe $([ -n "$tarnwell_pid" ] && echo "still running, now ended" || echo "had ended")"
