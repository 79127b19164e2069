#!/bin/bash
# Tests the portable zips and the per-user installers under Wine:
#
#   bash packaging/test-packages.sh [BUILD_DIR...]     (default: build/i686 build/x86_64)
#
# Builds both with scripts/package.sh. Each zip holds the five files, and Tarnwell runs
# from where it was unpacked; the policy templates' zip holds the two templates the build
# checked. Each installer, run silently: puts the files, the Start-menu
# and Startup shortcuts and the uninstall entry in place and starts Tarnwell; the Startup
# shortcut starts it again after a stop; a silent uninstall ends it and removes all of it.
# A new installation switches smart mode on, and a reinstallation keeps a choice of off;
# an upgrade of an installation made before smart mode (a gZpo.dat, or an installation
# without one, and no smart file) leaves it off. A portable Tarnwell that runs meanwhile
# outlives the installer and the uninstaller (i686 run).
# The x86_64 run also checks /NOSTARTUP, /NORUN and /NOSMART, and that the Start menu's
# "Tarnwell Settings" starts Tarnwell (it then opens the settings window).
#
# Runs in a private Wine prefix made for the run and deleted after it: the Startup folder
# is run by `wineboot` at the start of every Wine session, so an install must never reach
# the prefix the other tests share. Needs a display (DISPLAY; scripts/wine-env.sh starts
# one). Prints one line per check and "N passed, M failed"; exit status 0 only when all
# passed.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$repo/build/i686" "$repo/build/x86_64")

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok - $what"
    else
        failed=$((failed + 1))
        echo "not ok - $what"
    fi
}
say() { printf '[package-test] %s\n' "$*"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-package-test.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
log="$work/wine.log"

cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$work/prefix" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    echo "test-packages.sh: no DISPLAY (run it inside scripts/wine-env.sh's session)" >&2
    exit 1
fi

say "building the zips and installers"
if ! bash "$repo/scripts/package.sh" --out "$work/dist" "${builds[@]}" >"$work/package.log" 2>&1; then
    tail -n 20 "$work/package.log" >&2
    echo "test-packages.sh: packaging failed" >&2
    exit 1
fi

# Every Wine program here gets stdio of files: a Tarnwell started by the installer
# outlives the command that started it and must not hold a caller's pipe.
w() { wine "$@" </dev/null >>"$log" 2>&1; }

say "creating a private prefix"
# A copy of the test command's prepared prefix (TARNWELL_PREPARED_PREFIX, with no session
# running on it) takes seconds where a new one takes about 20.
if [ -n "${TARNWELL_PREPARED_PREFIX:-}" ] && [ -f "$TARNWELL_PREPARED_PREFIX/system.reg" ]; then
    cp -a "$TARNWELL_PREPARED_PREFIX" "$WINEPREFIX"
else
    w wineboot --init
    wineserver -w
fi
w reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
w reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f
w reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
wineserver -k
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
w wineboot

# Folders as Wine programs see them, turned into Unix paths.
unix_of() {
    local value
    value="$(wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')"
    winepath -u "$value" 2>/dev/null
}
local_app_data="$(unix_of LOCALAPPDATA)"
app_data="$(unix_of APPDATA)"
install_dir="$local_app_data/Programs/Tarnwell"
menu_dir="$app_data/Microsoft/Windows/Start Menu/Programs/Tarnwell"
# Wine names it "StartUp"; the Unix file system minds the case.
startup_dir="$(find "$app_data/Microsoft/Windows/Start Menu/Programs" -maxdepth 1 -iname startup |
    head -n 1)"
startup_link="${startup_dir:-$app_data/Microsoft/Windows/Start Menu/Programs/Startup}/Tarnwell.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwell'
# A copy of the tool outside the install, to look at Tarnwell after the uninstall.
probe="$work/tarnwellctl.exe"

status_of() { wine "$probe" status </dev/null 2>/dev/null | tr -d '\r'; }
is_running() { wine "$probe" status </dev/null >/dev/null 2>&1; }
runs_from_install() {
    local s
    s="$(status_of)"
    grep -q '^program:  .*\\Programs\\Tarnwell\\tarnwell.exe$' <<<"$s" &&
        grep -Eq '^  running +on ' <<<"$s"
}
has_key() { wine reg query "$uninstall_key" /v DisplayVersion </dev/null >/dev/null 2>&1; }
all_files() {
    local f
    for f in tarnwell.exe tarnwellctl.exe tarnwell-settings.exe README.md LICENSE uninstall.exe; do
        [ -f "$install_dir/$f" ] || return 1
    done
    [ "$(stat -c %s "$install_dir/gZpo.dat" 2>/dev/null)" = 48 ]
}
# What the install's smart settings file says ("on" or "off"; a missing file is off).
smart_is() {
    [ "$(wine "$probe" get smart --exe "$(winepath -w "$install_dir/tarnwell.exe")" \
        </dev/null 2>/dev/null | tr -d '\r')" = "$1" ]
}
smart_file_says() { tr -d '\r' <"$install_dir/tarnwell-smart.ini" 2>/dev/null | grep -qx "$1"; }
periodic_is() {
    [ "$(wine "$probe" get periodic --exe "$(winepath -w "$install_dir/tarnwell.exe")" \
        </dev/null 2>/dev/null | tr -d '\r')" = "$1" ]
}
runs_portable() { grep -q '^program:  .*\\portable\\[^\\]*\\tarnwell.exe$' <<<"$(status_of)"; }
menu_links() {
    local l
    for l in "Tarnwell" "Tarnwell Settings" "Stop Tarnwell" "Tarnwell README" "Uninstall Tarnwell"; do
        [ -f "$menu_dir/$l.lnk" ] || return 1
    done
}
wait_for() { # wait_for SECONDS COMMAND...: generous, for a slow Wine start
    local seconds="$1" i
    shift
    for i in $(seq 1 $((seconds * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
gone() { [ ! -e "$install_dir" ] && [ ! -e "$menu_dir" ] && [ ! -e "$startup_link" ]; }
not_running() { ! is_running; }
no_key() { ! has_key; }

templates="$(echo "$work"/dist/*-policy-templates.zip)"
say "$(basename "$templates")"
listing="$(cd "$work" && cmake -E tar tf "$templates" | LC_ALL=C sort | tr '\n' ' ')"
check "the policy templates' zip holds PolicyDefinitions/tarnwell.admx and en-US/tarnwell.adml" \
    test "$listing" = "PolicyDefinitions/ PolicyDefinitions/en-US/ PolicyDefinitions/en-US/tarnwell.adml PolicyDefinitions/tarnwell.admx "
mkdir -p "$work/templates" && (cd "$work/templates" && cmake -E tar xf "$templates")
check "and they are the templates the build checked against the program's list" \
    cmp -s "$work/templates/PolicyDefinitions/tarnwell.admx" "$(realpath -m "${builds[0]}")/policy/tarnwell.admx"

for zip in "$work"/dist/*-i686.zip "$work"/dist/*-x86_64.zip; do
    name="$(basename "$zip" .zip)"
    arch="${name##*-}"
    say "$name.zip"
    listing="$(cd "$work" && cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')"
    check "$arch: the zip holds tarnwell.exe, tarnwellctl.exe, tarnwell-settings.exe, README.md and LICENSE" \
        test "$listing" = "$name/ $name/LICENSE $name/README.md $name/tarnwell-settings.exe $name/tarnwell.exe $name/tarnwellctl.exe "
    mkdir -p "$work/portable" && (cd "$work/portable" && cmake -E tar xf "$zip")
    portable="$work/portable/$name"
    cp "$portable/tarnwellctl.exe" "$probe"
    w "$portable/tarnwellctl.exe" init --exe "$(winepath -w "$portable/tarnwell.exe")"
    w "$portable/tarnwellctl.exe" launch "$(winepath -w "$portable/tarnwell.exe")"
    check "$arch: the unpacked Tarnwell runs with the tray icon shown" is_running
    check "$arch: and exits when told" w "$portable/tarnwellctl.exe" exit
done

for setup in "$work"/dist/*-setup.exe; do
    name="$(basename "$setup")"
    arch=i686
    [[ "$name" == *x86_64* ]] && arch=x86_64
    say "$name"

    if [ "$arch" = i686 ]; then
        # An installation made before smart mode: its gZpo.dat (PeriodicRAM 7) and no smart
        # file, upgraded while a portable Tarnwell runs.
        portable="$(echo "$work"/portable/*-i686)"
        w "$portable/tarnwellctl.exe" launch "$(winepath -w "$portable/tarnwell.exe")"
        mkdir -p "$install_dir"
        w "$probe" init --exe "$(winepath -w "$install_dir/tarnwell.exe")"
        printf '\x07' | dd of="$install_dir/gZpo.dat" bs=1 seek=20 conv=notrunc status=none
        w "$setup" /S /NORUN
        check "$arch: an upgrade of an older gZpo.dat leaves smart mode off" \
            smart_file_says 'smart = off'
        check "$arch: and keeps that gZpo.dat" periodic_is 7
        check "$arch: and leaves a portable Tarnwell running" runs_portable
        # An installation whose folder holds neither settings file.
        rm -f "$install_dir/gZpo.dat" "$install_dir/tarnwell-smart.ini"
        w "$setup" /S /NORUN
        check "$arch: an upgrade of an installation without gZpo.dat leaves smart mode off" \
            smart_file_says 'smart = off'
        check "$arch: and leaves a portable Tarnwell running" runs_portable
        w "$portable/tarnwellctl.exe" launch "$(winepath -w "$portable/tarnwell.exe")"
        w "$install_dir/uninstall.exe" /S
        check "$arch: uninstall of the upgrade removes it" wait_for 60 gone
        check "$arch: and leaves a portable Tarnwell running" runs_portable
        w "$portable/tarnwellctl.exe" exit

        w "$setup" /S
        check "$arch: install puts every file in place, with a 48-byte settings file" all_files
        cp "$install_dir/tarnwellctl.exe" "$probe"
        check "$arch: Start-menu shortcuts" menu_links
        check "$arch: Startup shortcut" test -f "$startup_link"
        check "$arch: uninstall entry" has_key
        check "$arch: the installer started Tarnwell from the install folder" \
            wait_for 60 runs_from_install
        # Its starting values keep it running without Firefox: it would end within a
        # second otherwise.
        sleep 3
        check "$arch: Tarnwell is still running a few seconds later" runs_from_install
        check "$arch: tarnwellctl exit ends it" w "$install_dir/tarnwellctl.exe" exit
        w start /unix "$startup_link"
        check "$arch: the Startup shortcut starts it again" wait_for 60 runs_from_install
        check "$arch: a new installation has smart mode on" smart_is on
        # The user switches it off; installing again must keep that choice.
        w "$install_dir/tarnwellctl.exe" set smart off
        w "$setup" /S /NORUN
        check "$arch: a reinstallation keeps smart mode off" smart_file_says 'smart = off'
        check "$arch: the reinstallation leaves every file in place" all_files
    else
        w "$setup" /S /NOSTARTUP /NORUN /NOSMART
        check "$arch: install puts every file in place, with a 48-byte settings file" all_files
        cp "$install_dir/tarnwellctl.exe" "$probe"
        check "$arch: /NOSMART leaves smart mode off" smart_is off
        check "$arch: Start-menu shortcuts" menu_links
        check "$arch: no Startup shortcut with /NOSTARTUP" test ! -e "$startup_link"
        check "$arch: uninstall entry" has_key
        check "$arch: nothing started with /NORUN" not_running
        w start /unix "$menu_dir/Tarnwell.lnk"
        check "$arch: the Start-menu shortcut starts it" wait_for 60 runs_from_install
        check "$arch: tarnwellctl exit ends it" w "$install_dir/tarnwellctl.exe" exit
        w start /unix "$menu_dir/Tarnwell Settings.lnk"
        check "$arch: the Start menu's Tarnwell Settings starts it" wait_for 60 runs_from_install
    fi

    # The uninstaller copies itself away and runs from there: wait for its work.
    w "$install_dir/uninstall.exe" /S
    check "$arch: uninstall removes files and shortcuts" wait_for 60 gone
    check "$arch: uninstall ended Tarnwell first" not_running
    check "$arch: uninstall removes the uninstall entry" no_key
done

# ---- The MSIs, with msiexec, quiet and for this user. i686 with its defaults: it installs,
# starts Tarnwell from the install folder and switches smart mode on; a newer MSI (the same
# files under a higher version, built here) ends that Tarnwell, replaces the installation
# and keeps the user's settings, and the older one then refuses to go over it; msiexec /x
# ends Tarnwell and removes all of it but the settings files. x86_64 with its properties,
# over those kept settings: STARTUP=0, RUN=0 and the kept smart mode off; its Start-menu
# shortcut starts Tarnwell; REMOVESETTINGS=1 removes the settings too; a new installation
# with SMART=0 writes smart mode off; msiexec /x leaves a portable Tarnwell running; an
# installation over a gZpo.dat alone (from before smart mode) writes no smart file.
msi_products() {
    wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s </dev/null 2>/dev/null |
        tr -d '\r' | grep -c 'ProductName *REG_SZ *Tarnwell ('
}
msi() { # msi /i|/x FILE [PROPERTY=VALUE...]
    local action="$1" file="$2"
    shift 2
    w msiexec "$action" "$(winepath -w "$file")" /qn "$@"
}
msi_version_is() {
    wine reg query 'HKCU\Software\Tarnwell\Installer' /v Version </dev/null 2>/dev/null |
        tr -d '\r' | grep -Eq "^ +Version +REG_SZ +$1\$"
}
msi_files() {
    local f
    for f in tarnwell.exe tarnwellctl.exe tarnwell-settings.exe README.md LICENSE; do
        [ -f "$install_dir/$f" ] || return 1
    done
    [ "$(stat -c %s "$install_dir/gZpo.dat" 2>/dev/null)" = 48 ]
}
msi_gone() {
    local f
    for f in tarnwell.exe tarnwellctl.exe tarnwell-settings.exe README.md LICENSE; do
        [ ! -e "$install_dir/$f" ] || return 1
    done
    [ ! -e "$menu_dir" ] && [ ! -e "$startup_link" ] && [ "$(msi_products)" = 0 ] &&
        ! wine reg query 'HKCU\Software\Tarnwell\Installer' </dev/null >/dev/null 2>&1
}
settings_kept() { [ -f "$install_dir/gZpo.dat" ] && [ -f "$install_dir/tarnwell-smart.ini" ]; }
all_gone() { not_running && msi_gone && [ ! -e "$install_dir" ]; }
only_version() { [ "$(msi_products)" = 1 ] && msi_version_is "$1"; }
users_choices_kept() { smart_is off && periodic_is 7; }
refuses_older() { ! msi /i "$1" && msi_version_is "$2"; }
no_smart_file() { [ ! -e "$install_dir/tarnwell-smart.ini" ] && msi_files; }
resource_h="$repo/src/res/resource.h"
program_version="$(sed -n 's/^#define TARNWELL_VERSION_TEXT "\(.*\)"$/\1/p' "$resource_h")"
IFS=, read -r v1 v2 v3 v4 <<<"$(sed -n 's/^#define TARNWELL_VERSION_NUMBERS //p' "$resource_h" |
    tr -d ' ')"
newer_version4="$v1.$v2.$v3.$((v4 + 1))"

for arch in i686 x86_64; do
    msi_file="$(echo "$work"/dist/tarnwell-*-"$arch".msi)"
    say "$(basename "$msi_file")"
    if [ "$arch" = i686 ]; then
        check "$arch: msiexec /i succeeds" msi /i "$msi_file"
        check "$arch: it puts every file in place, with a 48-byte settings file" msi_files
        cp "$install_dir/tarnwellctl.exe" "$probe"
        check "$arch: Start-menu shortcuts" menu_links
        check "$arch: Startup shortcut" test -f "$startup_link"
        check "$arch: one Tarnwell registered, of this version" only_version "$program_version"
        check "$arch: it started Tarnwell from the install folder" wait_for 60 runs_from_install
        check "$arch: a new installation has smart mode on" smart_is on
        # The user's own choices, which an upgrade must keep.
        w "$install_dir/tarnwellctl.exe" set smart off
        w "$install_dir/tarnwellctl.exe" set periodic 7 --persist
        newer="$work/newer-$arch.msi"
        bash "$repo/packaging/build-msi.sh" "$arch" "$program_version-newer" "$newer_version4" \
            "$work/portable/$(basename "$msi_file" .msi)" "$newer" >>"$log" 2>&1
        check "$arch: a newer MSI installs over it" msi /i "$newer" RUN=0
        check "$arch: and replaces it: one Tarnwell registered, the newer one" \
            only_version "$program_version-newer"
        check "$arch: the upgrade ended the Tarnwell of the folder" not_running
        check "$arch: the upgrade keeps the user's settings" users_choices_kept
        check "$arch: the older MSI refuses to go over the newer one" \
            refuses_older "$msi_file" "$program_version-newer"
        w "$install_dir/tarnwellctl.exe" launch "$(winepath -w "$install_dir/tarnwell.exe")"
        check "$arch: msiexec /x succeeds" msi /x "$newer"
        check "$arch: it ended Tarnwell first" not_running
        check "$arch: it removes the files, shortcuts and registration" msi_gone
        check "$arch: it keeps the settings files" settings_kept
    else
        check "$arch: msiexec /i with STARTUP=0 RUN=0 succeeds" msi /i "$msi_file" STARTUP=0 RUN=0
        check "$arch: it puts every file in place, keeping the settings file" msi_files
        check "$arch: no Startup shortcut with STARTUP=0" test ! -e "$startup_link"
        check "$arch: nothing started with RUN=0" not_running
        check "$arch: settings kept from an earlier installation keep smart mode off" \
            smart_file_says 'smart = off'
        w start /unix "$menu_dir/Tarnwell.lnk"
        check "$arch: the Start-menu shortcut starts Tarnwell" wait_for 60 runs_from_install
        check "$arch: msiexec /x with REMOVESETTINGS=1 succeeds" msi /x "$msi_file" REMOVESETTINGS=1
        check "$arch: it ended Tarnwell and removed all of it, settings and folder too" all_gone
        msi /i "$msi_file" SMART=0 RUN=0
        check "$arch: a new installation with SMART=0 writes smart mode off" \
            smart_file_says 'smart = off'
        portable="$(echo "$work"/portable/*-x86_64)"
        w "$portable/tarnwellctl.exe" launch "$(winepath -w "$portable/tarnwell.exe")"
        msi /x "$msi_file"
        check "$arch: msiexec /x leaves a portable Tarnwell running" runs_portable
        # As an installation from before smart mode left it: a gZpo.dat alone.
        rm -f "$install_dir/tarnwell-smart.ini"
        msi /i "$msi_file" RUN=0
        check "$arch: an installation over a gZpo.dat alone leaves smart mode off" no_smart_file
        w "$portable/tarnwellctl.exe" exit
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
