#!/usr/bin/env bash
# orvbridge.txt, the bridge's guide that ships beside orvbridge.exe: the
# administrator's sections of docs/bridge.md as plain Windows text, so the
# guide has one source.
#   windows/bridge-guide.sh OUT.txt
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MD=$ROOT/docs/bridge.md
UNIT=$ROOT/windows/orvbridge.service
OUT=$1

# The unit the guide shows is the one in the repository, line for line.
diff <(awk '/^ *# orvbridge.exe under 32-bit wine/ {on=1} on {sub(/^ */, ""); print} on && /^WantedBy=/ {exit}' "$MD") \
    "$UNIT" >/dev/null || { echo "bridge-guide.sh: docs/bridge.md shows another unit than $UNIT" >&2; exit 1; }

# Everything but the sections for the repository's developers.
awk '
    /^## (Performance|Tests)$/ { skip = 1; next }
    /^## / { skip = 0 }
    skip { next }
    /^# / { t = substr($0, 3); print t; gsub(/./, "=", t); print t; next }
    /^## / { t = substr($0, 4); print t; gsub(/./, "-", t); print t; next }
    /^### / { t = substr($0, 5); print t; gsub(/./, "~", t); print t; next }
    { print }
' "$MD" | sed -E -e 's/`//g' -e 's/\*\*([^*]+)\*\*/\1/g' -e 's/\[([^]]+)\]\([^)]+\)/\1/g' -e 's/$/\r/' >"$OUT"
