#!/usr/bin/env bash
# A fresh wine prefix for one test run: headless, no Mono, no Gecko.
#   tests/support/wine-prefix.sh DIR [win64|win32]   creates DIR anew
#   . tests/support/wine-prefix.sh; wine_prefix_env DIR   only exports the environment
# Creating one takes some 30 s (wineboot): do it once per run, not per test.

# With 32-bit wine installed too, Debian's wine starts a 64-bit program
# through start.exe, so a signal or a kill reaches start.exe and not the
# program: 64-bit programs are run by the 64-bit loader itself.
WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=wine

wine_prefix_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Never reach for a display, even when one is set.
  unset DISPLAY WAYLAND_DISPLAY
}

wine_prefix_create() {
  local dir=$1 arch=${2:-win64}
  [ -n "$dir" ] || { echo "usage: wine-prefix.sh DIR [win64|win32]" >&2; return 2; }
  case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
  if [ -d "$dir" ]; then
    WINEPREFIX="$dir" wineserver -k 2>/dev/null || true
    rm -rf "$dir"
  fi
  mkdir -p "$(dirname "$dir")"
  wine_prefix_env "$dir"
  export WINEARCH="$arch"
  local boot=wineboot
  command -v wineboot >/dev/null || boot="wine wineboot"
  # syswow64 warnings of a 64-bit-only wine are expected and harmless.
  $boot --init >/dev/null 2>&1 </dev/null
  wineserver -w
  [ -f "$dir/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $dir" >&2; return 1; }
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  wine_prefix_create "$@"
fi
