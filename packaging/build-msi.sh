#!/bin/bash
# Builds the per-user MSI of one architecture from packaging/tarnwell.wxs:
#
#   bash packaging/build-msi.sh ARCH VERSION VERSION4 STAGE OUTFILE
#
# ARCH: i686 or x86_64. VERSION: the version people read (5.2b). VERSION4: the four numbers
# of the executables' version resource (5.2.0.2). STAGE: the folder with tarnwell.exe,
# tarnwellctl.exe, tarnwell-settings.exe, README.md and LICENSE. Needs wixl and msibuild
# (Debian's wixl and msitools; scripts/wine-env.sh installs them).
#
# Windows Installer compares only the first three numbers of a product version, and
# Tarnwell's letter is the fourth (5.2b is 5.2.0.2): the MSI's version is
# major.minor.(third * 256 + fourth), 5.2.2 for 5.2b, so that 5.2c (5.2.3) upgrades it.
#
# wixl writes the package; msibuild then adds what wixl cannot express, each with standard
# Windows Installer tables and action types:
#   - the searches of the install folder (AppSearch, DrLocator, Signature), which tell an
#     upgrade from a new installation;
#   - the package's own tarnwellctl, run from the Binary table to end a running Tarnwell;
#   - the Startup shortcut's component condition (STARTUP);
#   - the settings files' removal on uninstall, only when SETTINGSFOLDER is set
#     (REMOVESETTINGS=1), as RemoveFile rows that name their folder through it;
#   - minimized windows for the shortcuts that run tarnwellctl, as the NSIS installer has;
#   - an upgrade of the same version too (a rebuild, the other architecture);
#   - the public properties passed on to the installation even when it is managed.
set -euo pipefail

if [ $# -ne 5 ]; then
    sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
arch="$1" version="$2" version4="$3" stage="$4" out="$(realpath -m "$5")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

case "$arch" in
i686) wixl_arch=x86 win64=no ;;
x86_64) wixl_arch=x64 win64=yes ;;
*) echo "build-msi.sh: ARCH is i686 or x86_64, not $arch" >&2; exit 2 ;;
esac
IFS=. read -r major minor third fourth <<<"$version4"
for n in "$major" "$minor" "$third" "$fourth"; do
    if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -gt 255 ]; then
        echo "build-msi.sh: VERSION4 is four numbers from 0 to 255, not $version4" >&2
        exit 2
    fi
done
msi_version="$major.$minor.$((third * 256 + fourth))"
for tool in wixl msibuild; do
    command -v "$tool" >/dev/null || {
        echo "build-msi.sh: $tool not found (apt-get install wixl msitools)" >&2
        exit 1
    }
done

rm -f "$out"
# wixl finds sources only below the current folder. The shortcuts' icon is the program's
# own icon file: the Icon table holds a copy, which an executable would make ten times
# larger.
sources="$(mktemp -d)"
trap 'rm -rf "$sources"' EXIT
cp "$stage"/tarnwell.exe "$stage"/tarnwellctl.exe "$stage"/tarnwell-settings.exe \
    "$stage"/README.md "$stage"/LICENSE "$repo/src/res/tarnwell.ico" "$sources/"
# wixl names each element it does not write on stderr ("unimplemented"): only its errors
# matter, and its exit status says so.
if ! (cd "$sources" && wixl -a "$wixl_arch" -D Arch="$arch" -D Win64="$win64" \
    -D Version="$msi_version" -D VersionText="$version" -o "$out" \
    "$repo/packaging/tarnwell.wxs") 2>"$sources/wixl.log"; then
    grep -v 'unimplemented$' "$sources/wixl.log" >&2
    exit 1
fi

folder='[LocalAppDataFolder]Programs\Tarnwell'
upgrade_code="$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$repo/packaging/tarnwell.wxs")"
# Backquotes quote SQL names here, not commands.
# shellcheck disable=SC2016
queries=(
    # AppSearch sets each property to the file's path when it is in the folder.
    'CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72),
        `Path` CHAR(255), `Depth` SHORT PRIMARY KEY `Signature_`, `Parent`, `Path`)'
)
for search in FOUNDPROGRAM:tarnwell.exe FOUNDSETTINGS:gZpo.dat FOUNDSMARTFILE:tarnwell-smart.ini; do
    property="${search%%:*}" file="${search#*:}"
    queries+=(
        "INSERT INTO \`Signature\` (\`Signature\`, \`FileName\`) VALUES ('$property', '$file')"
        "INSERT INTO \`DrLocator\` (\`Signature_\`, \`Path\`, \`Depth\`)
            VALUES ('$property', '$folder', 0)"
        "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('$property', '$property')"
    )
done
# The settings files and the temporary siblings a write may have left (Windows Installer
# expands the wildcards; Wine 8's leaves such a sibling behind, and the folder with it).
for file in gZpo.dat 'gZpo.dat.*.tmp' tarnwell-smart.ini 'tarnwell-smart.ini.*.tmp'; do
    id="RemoveSettings${file//[^A-Za-z]/}"
    queries+=("INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`,
        \`DirProperty\`, \`InstallMode\`) VALUES ('$id', 'Program', '$file', 'SETTINGSFOLDER', 2)")
done
queries+=(
    # 66: an executable in the Binary table (2), its exit code ignored (64).
    "UPDATE \`CustomAction\` SET \`Type\` = 66 WHERE \`Source\` = 'PackageCtl'"
    "UPDATE \`Component\` SET \`Condition\` = 'STARTUP<>\"0\"'
        WHERE \`Component\` = 'StartupShortcut'"
    # 7: SW_SHOWMINNOACTIVE, a console that comes and goes without taking the focus.
    "UPDATE \`Shortcut\` SET \`ShowCmd\` = 7 WHERE \`Target\` = '[#CtlExe]'"
    # wixl drops IncludeMaximum; Attributes is part of the key, so the row is written anew.
    # 768: both ends of the version range included.
    "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'TARNWELLTOREPLACE'"
    "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`,
        \`ActionProperty\`) VALUES ('{$upgrade_code}', '0.0.0',
        '$msi_version', 768, 'TARNWELLTOREPLACE')"
    "UPDATE \`Property\` SET \`Value\` = 'TARNWELLTOREPLACE;NEWERTARNWELLFOUND;STARTUP;RUN;SMART;REMOVESETTINGS;FOUNDPROGRAM;FOUNDSETTINGS;FOUNDSMARTFILE'
        WHERE \`Property\` = 'SecureCustomProperties'"
)
args=()
for q in "${queries[@]}"; do
    args+=(-q "$q")
done
msibuild "$out" "${args[@]}"
