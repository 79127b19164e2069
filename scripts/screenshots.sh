#!/bin/bash
# Takes the pictures of Tarnwell's windows for the README, under Wine on Xvfb.
#
#   bash scripts/screenshots.sh [OUTPUT_DIR]      (default docs/)
#
# Builds the i686 tarnwell.exe, starts it from a temporary folder in Wine's
# virtual desktop and drives it as a user and a companion program would: shows
# the tray icon, opens the tray menu (posting the icon's right-button press to
# the "orva" window), opens the watch list while files change on drive C:, and
# opens the additional targets dialog and the settings window. Each picture is the desktop
# (`import -window root`) cut to the window it shows:
#
#   tray-menu-running.png   the tray menu while recovery runs
#   tray-menu-stopped.png   the tray menu after "Stop Memory Recovery", logging on
#   watch-list.png          "Rodo Zodedud Ez Orizar ?" listing drive changes
#   targets-dialog.png      "Tarnwell Additional Targets"
#   tray-tip.png            the tray icon's tip after a release of a fake Firefox (under
#                           Wine the working set does not shrink: before equals after)
#   settings-window.png     "Tarnwell Settings" with smart mode on, naming that release on
#                           its last line
#
# Ends what it started. Set WINEPREFIX to use a prefix of your own and
# TARNWELL_BUILD_DIR to build elsewhere than build/i686.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$repo/docs}")"
cd "$repo" || exit 1
build="${TARNWELL_BUILD_DIR:-$repo/build/i686}"

# shellcheck source=scripts/wine-env.sh
. "$repo/scripts/wine-env.sh" || exit 1

say() { printf '== %s\n' "$*"; }

say "building tarnwell.exe and the fake targets (i686)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j 2 --target tarnwell fake_target >/dev/null || {
    echo "build failed; run: cmake --build $build" >&2
    exit 1
}

work="$(mktemp -d /tmp/tarnwell-shots.XXXXXX)"
tarnwell_pid= firefox_pid=
shots_cleanup() {
    local pid
    for pid in $tarnwell_pid $firefox_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    tarnwell_env_cleanup
    rm -rf "$work"
}
trap shots_cleanup EXIT

# The driver: sends and posts to Tarnwell's windows and reports where they are.
cat >"$work/driver.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND orva(void) { return FindWindowW(L"orva", NULL); }

typedef struct { DWORD pid; const wchar_t* cls; const wchar_t* title; HWND found; } Search;

static BOOL CALLBACK match(HWND h, LPARAM p) {
    Search* s = (Search*)p;
    wchar_t text[128];
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid || !IsWindowVisible(h)) return TRUE;
    if (s->cls && (GetClassNameW(h, text, 128), wcscmp(text, s->cls))) return TRUE;
    if (s->title && (GetWindowTextW(h, text, 128), wcscmp(text, s->title))) return TRUE;
    s->found = h;
    return FALSE;
}

/* A visible window of Tarnwell's process: "menu" (the pop-up) or a title. */
static HWND find(const char* what) {
    static wchar_t title[128];
    Search s = {0, NULL, NULL, NULL};
    if (!orva()) return NULL;
    GetWindowThreadProcessId(orva(), &s.pid);
    if (!strcmp(what, "menu")) s.cls = L"#32768";
    else { MultiByteToWideChar(CP_UTF8, 0, what, -1, title, 128); s.title = title; }
    EnumWindows(match, (LPARAM)&s);
    return s.found;
}

static BOOL CALLBACK visible_tip(HWND h, LPARAM p) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (wcscmp(cls, L"tooltips_class32") || !IsWindowVisible(h)) return TRUE;
    *(HWND*)p = h;
    return FALSE;
}

/* The tip shown now, of any program (the taskbar's, for the tray icon). */
static HWND shown_tip(void) {
    HWND found = NULL;
    EnumWindows(visible_tip, (LPARAM)&found);
    return found;
}

static HWND wait_for(const char* what) {
    for (int i = 0; i < 300; ++i) {
        HWND h = strcmp(what, "orva") ? find(what) : orva();
        if (h) return h;
        Sleep(50);
    }
    fprintf(stderr, "driver: no window %s\n", what);
    exit(1);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* verb = argv[1];
    if (!strcmp(verb, "wait")) { wait_for(argv[2]); return 0; }
    if (!strcmp(verb, "command")) { /* the companion's command message: code argument */
        DWORD_PTR answer = 0;
        UINT msg = RegisterWindowMessageW(L"UWM_ORVA_MSG-6FDBF489-1D15-4b5f-A649-CE4A18E8DD43");
        SendMessageTimeoutW(wait_for("orva"), msg, strtoul(argv[2], 0, 0),
                            argc > 3 ? strtol(argv[3], 0, 0) : 0, SMTO_NORMAL, 10000, &answer);
        return answer == 1 ? 0 : 1;
    }
    if (!strcmp(verb, "post") && argc >= 5) { /* post to "orva" or a titled window */
        HWND target = wait_for(argv[2]);
        return !PostMessageW(target, strtoul(argv[3], 0, 0), strtoul(argv[4], 0, 0),
                             argc > 5 ? strtoul(argv[5], 0, 0) : 0);
    }
    if (!strcmp(verb, "click") && argc >= 4) { /* a button of a titled dialog */
        HWND dialog = wait_for(argv[2]);
        SendMessageW(GetDlgItem(dialog, atoi(argv[3])), BM_CLICK, 0, 0);
        return 0;
    }
    if (!strcmp(verb, "rect")) { /* x y width height on the screen */
        RECT r;
        HWND h = !strcmp(argv[2], "taskbar") ? FindWindowW(L"Shell_TrayWnd", NULL)
                 : !strcmp(argv[2], "tip")   ? shown_tip()
                                             : wait_for(argv[2]);
        if (!h || !IsWindowVisible(h) || !GetWindowRect(h, &r)) return 1;
        printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    return 2;
}
EOF
i686-w64-mingw32-gcc -O2 -Wall -static -o "$work/driver.exe" "$work/driver.c" || exit 1
drive() { wine "$work/driver.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# A fake Firefox for the release whose tip is shown last; hidden, so that it draws nothing.
cp "$build/fakes/fake_target.exe" "$work/firefox.exe"
(cd "$work" && exec wine firefox.exe --hidden </dev/null >/dev/null 2>&1) &
firefox_pid=$!

# Running without Firefox, with the periodic releases far away: nothing but the user acts.
cp "$build/bin/tarnwell.exe" "$work/"
settings=(1 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 100 0 0 0 100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0)
for byte in "${settings[@]}"; do
    # shellcheck disable=SC2059 # the format is the byte's octal escape
    printf "\\$(printf %03o "$byte")"
done >"$work/gZpo.dat"
(cd "$work" && exec wine tarnwell.exe </dev/null >/dev/null 2>&1) &
tarnwell_pid=$!
drive wait orva || exit 1

# Wine's virtual desktop sits at the screen's top-left corner.
desktop_w=1024 desktop_h=768
shot() { # name x y width height, clipped to the desktop
    local name=$1 x=$2 y=$3 w=$4 h=$5
    ((x < 0)) && { w=$((w + x)); x=0; }
    ((y < 0)) && { h=$((h + y)); y=0; }
    ((x + w > desktop_w)) && w=$((desktop_w - x))
    ((y + h > desktop_h)) && h=$((desktop_h - y))
    import -window root "$work/raw.png" &&
        convert "$work/raw.png" -crop "${w}x${h}+${x}+${y}" +repage -strip \
            -define png:compression-level=9 "$out/$name" &&
        say "$out/$name (${w}x${h})"
}
# The tray menu opens at the mouse. The mouse rests just above and left of the tray icon,
# so the menu (about 280 by 225 pixels) opens above the taskbar and the icon stays in view.
menu_shot() {
    drive post orva 0x83E9 0 0x0204 # WM_TRAYNOTIFY, WM_RBUTTONDOWN
    drive wait menu || return 1
    sleep 0.5
    local x y w h
    read -r x y w h < <(drive rect menu)
    shot "$1" $((x - 24)) $((y - 24)) $((desktop_w - x + 24)) $((desktop_h - y + 24))
    drive post menu 0x0100 0x1B # WM_KEYDOWN, VK_ESCAPE
    sleep 0.3
}
window_shot() { # name title
    local x y w h
    sleep 0.5
    read -r x y w h < <(drive rect "$2")
    shot "$1" $((x - 24)) $((y - 24)) $((w + 48)) $((h + 48))
}

mkdir -p "$out"
say "showing the tray icon and starting recovery"
drive command 300 1 && drive command 1 2 || exit 1
xdotool mousemove $((desktop_w - 290)) $((desktop_h - 250))
menu_shot tray-menu-running.png

say "watch list with drive changes"
drive command 300 2
drive wait "Rodo Zodedud Ez Orizar ?"
sleep 1 # the watcher starts once the start delay has passed
for name in budget-2024.xlsx holiday-notes.txt invoice-0193.pdf family-photo.jpg; do
    echo "Tarnwell screenshot" >"$WINEPREFIX/drive_c/$name"
    sleep 0.3
done
mkdir -p "$WINEPREFIX/drive_c/New folder"
sleep 0.3
for name in budget-2024.xlsx holiday-notes.txt invoice-0193.pdf family-photo.jpg; do
    rm -f "$WINEPREFIX/drive_c/$name"
    sleep 0.3
done
rmdir "$WINEPREFIX/drive_c/New folder"
window_shot watch-list.png "Rodo Zodedud Ez Orizar ?"
drive post "Rodo Zodedud Ez Orizar ?" 0x0010 0 # WM_CLOSE

say "additional targets dialog"
drive post orva 0x0111 32771 # WM_COMMAND "Select Additional Programs For Memory Recovery"
drive wait "Tarnwell Additional Targets"
drive click "Tarnwell Additional Targets" 1002 # iTunes
window_shot targets-dialog.png "Tarnwell Additional Targets"
drive click "Tarnwell Additional Targets" 2 # Cancel: nothing is stored

say "tray menu after a stop, with logging on"
drive post orva 0x0111 32775 # "Activate Event Logging"
drive post orva 0x0111 32778 # "Stop Memory Recovery"
sleep 0.5
menu_shot tray-menu-stopped.png

say "tray tip after a release"
# A start releases (the start delay is 0) and enters the fake Firefox in the ledger; the
# tip then names that release. It shows while the mouse rests on the icon, at the right
# end of Wine's taskbar.
drive post orva 0x0111 32777 # "Start Memory Recovery"
sleep 2
read -r tx ty tw th < <(drive rect taskbar)
xdotool mousemove $((tx + tw - 20)) $((ty + th / 2))
sleep 0.3
xdotool mousemove $((tx + tw - 18)) $((ty + th / 2))
for _ in $(seq 1 30); do
    drive rect tip >/dev/null && break
    sleep 0.2
done
sleep 0.5
if read -r x y w h < <(drive rect tip); then
    shot tray-tip.png $((x - 40)) $((y - 40)) $((desktop_w - x + 40)) $((desktop_h - y + 40))
else
    echo "screenshots.sh: the tray tip did not show" >&2
fi

say "settings window"
# Smart mode on, as the installer writes it for a new installation, taken at once (code 17):
# the picture shows its values editable.
printf 'smart = on\r\n' >"$work/tarnwell-smart.ini"
drive command 17
drive post orva 0x0111 32785 # WM_COMMAND "Settings..."
drive wait "Tarnwell Settings"
window_shot settings-window.png "Tarnwell Settings"
drive click "Tarnwell Settings" 2 # Cancel

drive command 2 # quit
wait "$tarnwell_pid" 2>/dev/null
tarnwell_pid=
ls -l "$out"/*.png
