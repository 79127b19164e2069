# shellcheck shell=bash
# Wine session for building and testing Tarnwell on Debian 12.
#
#   . scripts/wine-env.sh        # from bash; sets everything up, cleans up on exit
#
# After sourcing, the shell has: the packages installed, WINEPREFIX (default
# <repo>/.wine, a caller's value wins so parallel sessions can keep private
# prefixes), WINEARCH, WINEDLLOVERRIDES, WINEDEBUG (default -all), a live
# DISPLAY (a private Xvfb when none is usable), a persistent wineserver and a
# keep-alive program holding the session open.
#
# The keep-alive matters: the first Windows program of a session spawns
# wineserver's helper processes, which inherit that program's stdout/stderr.
# If the first program were a test, ctest would wait for those pipes until the
# session ends. So the session is opened here with all stdio on /dev/null.
#
# An EXIT trap calls tarnwell_env_cleanup, which ends only what this script
# started (keep-alive and Xvfb by PID, `wineserver -k` on our own prefix).
# A caller with its own EXIT trap must call tarnwell_env_cleanup from it.
#
# Knobs: TARNWELL_SKIP_APT=1 skips the package check; TARNWELL_ENV_DEFER_SESSION=1 stops
# after the packages and the X server (the caller runs tarnwell_env_prepare and opens slots).

tw_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tw_say() { printf '[wine-env] %s\n' "$*" >&2; }

tw_packages=(
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-i686-dev
    wine wine32:i386 wine64 fonts-wine fonts-dejavu-core
    xvfb x11-utils xdotool imagemagick
    cmake make ninja-build googletest nsis clang libclang-rt-14-dev
    wixl msitools
)

tw_install_packages() {
    [ "${TARNWELL_SKIP_APT:-0}" = 1 ] && return 0
    if ! command -v dpkg-query >/dev/null 2>&1; then
        tw_say "no dpkg here; assuming the tools are installed"
        return 0
    fi
    local missing=() p
    for p in "${tw_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        tw_say "missing packages: ${missing[*]} (run as root to install them)"
        return 1
    fi
    tw_say "installing: ${missing[*]}"
    local log
    log="$(mktemp /tmp/tarnwell-apt.XXXXXX)"
    if ! {
        dpkg --add-architecture i386 &&
            DEBIAN_FRONTEND=noninteractive apt-get update -q &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    } >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        tw_say "package installation failed (full log: $log)"
        return 1
    fi
    rm -f "$log"
}

tw_display_alive() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1
}

# Starts a new Xvfb; sets TW_NEW_XVFB_PID and TW_NEW_DISPLAY.
tw_new_xvfb() {
    local numfile i
    numfile="$(mktemp /tmp/tarnwell-xvfb.XXXXXX)"
    # -displayfd lets Xvfb pick a free display number itself, so sessions
    # running side by side never race for the same one.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
        3>"$numfile" </dev/null >/dev/null 2>&1 &
    TW_NEW_XVFB_PID=$!
    for i in $(seq 1 100); do
        [ -s "$numfile" ] && break
        sleep 0.1
    done
    if [ ! -s "$numfile" ]; then
        rm -f "$numfile"
        tw_say "Xvfb did not start"
        return 1
    fi
    TW_NEW_DISPLAY=":$(tr -dc '0-9' <"$numfile")"
    rm -f "$numfile"
}

tw_start_xvfb() {
    tw_display_alive && return 0
    tw_new_xvfb || return 1
    TW_XVFB_PID=$TW_NEW_XVFB_PID
    export DISPLAY=$TW_NEW_DISPLAY
    tw_say "Xvfb pid $TW_XVFB_PID on $DISPLAY"
}

tw_registry() {
    cat <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="K32EmptyWorkingSet;SetTimer;SendMessageTimeoutW;OpenProcess;FlushFileBuffers;MoveFileExW"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):44,65,6a,61,56,75,53,61,6e,73,2e,74,74,66,2c,44,65,6a,61,56,75,20,53,61,6e,73,00,00
EOF
}

# Path as Wine programs see it (drive Z: maps the Unix root).
tw_winpath() {
    local p="${1//\//\\}"
    printf 'Z:%s' "$p"
}

# Wine's own fonts (Tahoma for dialogs, Marlett for the caption buttons' glyphs, the
# classic bitmap fonts) come with Debian's fonts-wine but are not found from a fresh prefix:
# without them dialogs fall back to another sans and every close box shows the letter "r".
# A font in the prefix's Fonts folder is loaded at start-up, as on Windows. Wine's Tahoma
# lacks characters that Windows' has (the arrows among them: a tray tip's "→" would show
# as a box); the registry links DejaVu Sans to it for those, as Windows links fonts (Wine's
# regedit reads the bytes of that hex(7) value as characters, one each).
tw_install_wine_fonts() {
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" font
    [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ] || return 0
    for font in /usr/share/wine/fonts/*; do
        [ -e "$fonts/$(basename "$font")" ] || cp "$font" "$fonts/"
    done
}

tw_prepare_prefix() {
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        tw_say "creating prefix $WINEPREFIX"
        wine wineboot --init </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    tw_install_wine_fonts
    # Registry values are applied only when they changed; they take effect
    # after the server restarts, which the caller does next anyway.
    local regfile stamp
    regfile="$WINEPREFIX/tarnwell-settings.reg"
    stamp="$(tw_registry | cksum | cut -d' ' -f1)"
    if [ "$(cat "$WINEPREFIX/.tarnwell-reg-stamp" 2>/dev/null)" != "$stamp" ]; then
        tw_registry | sed 's/$/\r/' >"$regfile"
        wine regedit /S "$(tw_winpath "$regfile")" </dev/null >/dev/null 2>&1
        echo "$stamp" >"$WINEPREFIX/.tarnwell-reg-stamp"
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
}

tw_build_keepalive() {
    TW_KEEPALIVE_EXE="$WINEPREFIX/tarnwell-keepalive.exe"
    local src="$tw_repo/scripts/keepalive.c"
    if [ ! -f "$TW_KEEPALIVE_EXE" ] || [ "$src" -nt "$TW_KEEPALIVE_EXE" ]; then
        i686-w64-mingw32-gcc -O2 -Wall -Wextra -mwindows -municode -static \
            -o "$TW_KEEPALIVE_EXE" "$src" || return 1
    fi
}

# Opens the session of the prefix in WINEPREFIX on DISPLAY: a persistent wineserver and the
# keep-alive (its PID in TW_KEEPALIVE_PID).
tw_start_session() {
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    local ready="$WINEPREFIX/.tarnwell-keepalive-ready" i
    rm -f "$ready"
    wine "$WINEPREFIX/tarnwell-keepalive.exe" "$(tw_winpath "$ready")" </dev/null >/dev/null 2>&1 &
    TW_KEEPALIVE_PID=$!
    # The desktop process exists once the keep-alive has its window.
    for i in $(seq 1 300); do
        [ -f "$ready" ] && break
        kill -0 "$TW_KEEPALIVE_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -f "$ready" ]; then
        tw_say "keep-alive did not come up"
        return 1
    fi
    rm -f "$ready"
}

# ---- Slots: sessions side by side, one prefix and one X server each.
# Tarnwell runs once per logon session and its tests share a desktop, a drive C: and the
# system's named objects, so two tests may run at once only in two prefixes: two machines,
# as far as they can tell. A slot is a folder DIR/N holding `prefix` (a copy of the
# prepared prefix in WINEPREFIX: seconds, where wineboot --init takes about 20 s), `display`
# and the PIDs of its X server and keep-alive. scripts/wine-run takes a free slot for each
# program it runs (TARNWELL_WINE_SLOTS=DIR) and holds it until the program ends.

# tarnwell_env_open_slot DIR: opens one slot from the prepared prefix (no session may be
# running on that prefix). Safe to run several at once, each in its own subshell.
tarnwell_env_open_slot() {
    local dir="$1"
    tarnwell_env_close_slot "$dir"
    rm -rf "$dir"
    mkdir -p "$dir" || return 1
    cp -a "$WINEPREFIX" "$dir/prefix" || return 1
    tw_new_xvfb || return 1
    echo "$TW_NEW_XVFB_PID" >"$dir/xvfb.pid"
    echo "$TW_NEW_DISPLAY" >"$dir/display"
    (
        export WINEPREFIX="$dir/prefix" DISPLAY="$TW_NEW_DISPLAY"
        tw_start_session || exit 1
        echo "$TW_KEEPALIVE_PID" >"$dir/keepalive.pid"
    ) || return 1
    touch "$dir/ready"
}

# tarnwell_env_close_slot DIR: ends what tarnwell_env_open_slot started there, by PID, and
# the slot's own wineserver. Never fails.
tarnwell_env_close_slot() {
    local dir="$1" pid
    [ -d "$dir" ] || return 0
    rm -f "$dir/ready"
    # A PID file may be older than the process now holding that number: only the slot's own
    # keep-alive and X server are ended.
    pid="$(cat "$dir/keepalive.pid" 2>/dev/null)"
    tw_pid_runs "$pid" tarnwell-keepalive && kill "$pid" 2>/dev/null
    if [ -d "$dir/prefix" ]; then
        WINEPREFIX="$dir/prefix" wineserver -k >/dev/null 2>&1
        WINEPREFIX="$dir/prefix" wineserver -w >/dev/null 2>&1
    fi
    pid="$(cat "$dir/xvfb.pid" 2>/dev/null)"
    tw_pid_runs "$pid" Xvfb && kill "$pid" 2>/dev/null
    rm -f "$dir/keepalive.pid" "$dir/xvfb.pid"
    return 0
}

# tw_pid_runs PID WORD: true when process PID runs a command line containing WORD.
tw_pid_runs() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q -- "$2"
}

tarnwell_env_cleanup() {
    # Runs from an EXIT trap, possibly under `set -e`: nothing here may fail.
    if [ -n "${TW_KEEPALIVE_PID:-}" ]; then
        kill "$TW_KEEPALIVE_PID" 2>/dev/null || true
        wait "$TW_KEEPALIVE_PID" 2>/dev/null || true
        TW_KEEPALIVE_PID=
    fi
    if [ -n "${TW_SESSION_UP:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        TW_SESSION_UP=
    fi
    if [ -n "${TARNWELL_WINE_SLOTS:-}" ] && [ -d "$TARNWELL_WINE_SLOTS" ]; then
        local slot
        for slot in "$TARNWELL_WINE_SLOTS"/*/; do
            tarnwell_env_close_slot "${slot%/}"
        done
    fi
    if [ -n "${TW_XVFB_PID:-}" ]; then
        kill "$TW_XVFB_PID" 2>/dev/null || true
        wait "$TW_XVFB_PID" 2>/dev/null || true
        TW_XVFB_PID=
    fi
    return 0
}

tarnwell_env_setup() {
    export WINEPREFIX="${WINEPREFIX:-$tw_repo/.wine}"
    export WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEDEBUG="${WINEDEBUG:--all}"
    # New build trees use Ninja, as scripts/test.sh's do (an existing tree keeps its own).
    export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
    trap tarnwell_env_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    tw_install_packages || return 1
    tw_start_xvfb || return 1
    # scripts/test.sh prepares the prefix itself while it builds, then opens slots.
    [ "${TARNWELL_ENV_DEFER_SESSION:-0}" = 1 ] && return 0
    tarnwell_env_prepare || return 1
    tw_start_session || return 1
    tw_say "prefix $WINEPREFIX, display $DISPLAY, keep-alive pid $TW_KEEPALIVE_PID"
}

# The prefix in WINEPREFIX made and set up, with the keep-alive built into it; no session
# left running on it.
tarnwell_env_prepare() {
    TW_SESSION_UP=1
    tw_prepare_prefix || return 1
    tw_build_keepalive || return 1
}

if [ -z "${TW_SESSION_UP:-}" ]; then
    tarnwell_env_setup || {
        tw_say "setup failed"
        return 1 2>/dev/null || exit 1
    }
fi
