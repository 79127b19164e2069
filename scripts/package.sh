#!/bin/bash
# Builds Tarnwell's distribution: per architecture a portable zip and two per-user
# installers, a setup program and an MSI.
#
#   bash scripts/package.sh [--out DIR] [--no-installer] [BUILD_DIR...]
#
# BUILD_DIR: a build tree of one architecture (default: build/i686 build/x86_64). A tree
# that does not exist yet is configured with the toolchain named by its last component
# (i686 or x86_64). Only the three shipped programs are built in it.
# Output in DIR (default build/dist/):
#   tarnwell-<version>-<arch>.zip        tarnwell.exe, tarnwellctl.exe, tarnwell-settings.exe,
#                                        README.md, LICENSE
#   tarnwell-<version>-<arch>-setup.exe  the NSIS installer (needs makensis: Debian's nsis)
#   tarnwell-<version>-<arch>.msi        the MSI (packaging/build-msi.sh: Debian's wixl and
#                                        msitools)
# and once for all architectures:
#   tarnwell-<version>-policy-templates.zip   the Group Policy templates, as a central store
#                                        holds them: PolicyDefinitions/tarnwell.admx and
#                                        PolicyDefinitions/en-US/tarnwell.adml
# --no-installer builds the zips alone. Needs cmake (its tar writes the zips), the
# mingw-w64 compilers and a C++ compiler for the build machine (the templates' generator);
# scripts/wine-env.sh installs them all.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/build/dist"
installer=1
builds=()
while [ $# -gt 0 ]; do
    case "$1" in
    --out) out="$(realpath -m "$2")"; shift 2 ;;
    --no-installer) installer=0; shift ;;
    -h | --help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "package.sh: unknown option $1" >&2; exit 2 ;;
    *) builds+=("$(realpath -m "$1")"); shift ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$repo/build/i686" "$repo/build/x86_64")

say() { printf '[package] %s\n' "$*" >&2; }

version="$(sed -n 's/^#define TARNWELL_VERSION_TEXT "\(.*\)"$/\1/p' "$repo/src/res/resource.h")"
version4="$(sed -n 's/^#define TARNWELL_VERSION_NUMBERS \(.*\)$/\1/p' "$repo/src/res/resource.h" |
    tr -d ' ' | tr ',' '.')"
if [ -z "$version" ] || [ -z "$version4" ]; then
    echo "package.sh: no version in src/res/resource.h" >&2
    exit 1
fi

# The architecture of a build tree: from the toolchain it was configured with.
arch_of() {
    local dir="$1" toolchain
    toolchain="$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)"
    case "$toolchain" in
    *toolchain-i686.cmake) echo i686 ;;
    *toolchain-x86_64.cmake) echo x86_64 ;;
    *) basename "$dir" ;;
    esac
}

if [ "$installer" = 1 ] && ! command -v makensis >/dev/null; then
    echo "package.sh: makensis not found (apt-get install nsis), or use --no-installer" >&2
    exit 1
fi
if [ "$installer" = 1 ] && ! { command -v wixl && command -v msibuild; } >/dev/null; then
    echo "package.sh: wixl or msibuild not found (apt-get install wixl msitools)," \
        "or use --no-installer" >&2
    exit 1
fi

mkdir -p "$out"
stage_root="$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-package.XXXXXX")"
trap 'rm -rf "$stage_root"' EXIT

# The policy templates: the same for every architecture, so from the first build tree.
policy_templates() { # policy_templates BUILD_DIR
    local build="$1" name="tarnwell-$version-policy-templates" stage
    say "writing the policy templates in $build"
    cmake --build "$build" --target policy_templates >/dev/null
    stage="$stage_root/$name/PolicyDefinitions"
    mkdir -p "$stage/en-US"
    cp "$build/policy/tarnwell.admx" "$stage/"
    cp "$build/policy/en-US/tarnwell.adml" "$stage/en-US/"
    find "$stage_root/$name" -exec touch -d '2000-01-01 00:00:00 UTC' {} +
    rm -f "$out/$name.zip"
    (cd "$stage_root/$name" && cmake -E tar cf "$out/$name.zip" --format=zip --mtime=2000-01-01 \
        PolicyDefinitions)
    say "wrote $out/$name.zip"
}
templates_written=0

for build in "${builds[@]}"; do
    arch="$(arch_of "$build")"
    case "$arch" in
    i686 | x86_64) ;;
    *) echo "package.sh: cannot tell the architecture of $build (name it .../i686 or .../x86_64)" >&2
       exit 2 ;;
    esac
    if [ ! -f "$build/CMakeCache.txt" ]; then
        say "configuring $build"
        cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    say "building tarnwell, tarnwellctl and tarnwell-settings in $build"
    cmake --build "$build" -j "${TARNWELL_JOBS:-2}" --target tarnwell tarnwellctl \
        tarnwell-settings >/dev/null
    if [ "$templates_written" = 0 ]; then
        policy_templates "$build"
        templates_written=1
    fi

    name="tarnwell-$version-$arch"
    stage="$stage_root/$name"
    mkdir -p "$stage"
    cp "$build/bin/tarnwell.exe" "$build/bin/tarnwellctl.exe" "$build/bin/tarnwell-settings.exe" \
        "$repo/README.md" "$repo/LICENSE" "$stage/"
    # A fixed time stamp, so the same build gives the same zip.
    touch -d '2000-01-01 00:00:00 UTC' "$stage" "$stage"/*
    rm -f "$out/$name.zip"
    (cd "$stage_root" && cmake -E tar cf "$out/$name.zip" --format=zip --mtime=2000-01-01 "$name")
    say "wrote $out/$name.zip"

    if [ "$installer" = 1 ]; then
        makensis -V2 -INPUTCHARSET UTF8 \
            -DARCH="$arch" -DVERSION="$version" -DVERSION4="$version4" \
            -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
            "$repo/packaging/tarnwell.nsi" >&2
        say "wrote $out/$name-setup.exe"
        bash "$repo/packaging/build-msi.sh" "$arch" "$version" "$version4" "$stage" \
            "$out/$name.msi"
        say "wrote $out/$name.msi"
    fi
done
