#!/bin/bash
# Checks that the folders of src/ depend on each other one way only, as docs/ARCHITECTURE.md
# draws them: lists which folder includes which, and fails when a folder below app/ includes
# app/ or when the includes between folders form a cycle.
#
#   bash scripts/check-layers.sh        (scripts/test.sh runs it)
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo/src" || exit 1

# "from to" for every include of another folder's header.
edges="$(grep -rE --include='*.cpp' --include='*.h' '^#include "[a-z_]+/' . |
    sed -E 's#^\./([a-z_]+)/[^:]*:\#include "([a-z_]+)/.*#\1 \2#' |
    awk '$1 != $2' | sort -u)"

echo "folder dependencies (folder: the folders it includes):"
for folder in $(printf '%s\n' "$edges" | awk '{print $1}' | sort -u); do
    printf '  %-10s %s\n' "$folder:" "$(printf '%s\n' "$edges" | awk -v f="$folder" '$1 == f {print $2}' | tr '\n' ' ')"
done

failed=0
upward="$(printf '%s\n' "$edges" | awk '$2 == "app"')"
if [ -n "$upward" ]; then
    echo "check-layers: only app/ may include app/:"
    printf '%s\n' "$upward" | sed 's/^/  /' 
    failed=1
fi
# tsort reports a loop when the include graph has a cycle.
if ! loops="$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null)" || [ -n "$loops" ]; then
    echo "check-layers: the folders include each other in a cycle:"
    printf '%s\n' "$loops" | sed 's/^/  /'
    failed=1
fi
[ "$failed" -eq 0 ] && echo "check-layers: one way down, no cycle"
exit "$failed"
