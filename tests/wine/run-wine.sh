#!/usr/bin/env bash
# The wine side of the tests:
#   run-wine.sh setup PREFIX BIN [win64|win32]  a fresh prefix, BIN's test control registered
#   run-wine.sh exec PREFIX WORKDIR PROGRAM ARGS...  runs PROGRAM in a fresh WORKDIR
#   run-wine.sh stop PREFIX                     ends the prefix's wineserver
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/wine-prefix.sh"
cmd=$1 prefix=$2
shift 2
case "$cmd" in
  setup)
    bin=$1 arch=${2:-win64}
    start=$(date +%s)
    wine_prefix_create "$prefix" "$arch"
    echo "prefix ready in $(( $(date +%s) - start )) s"
    dll=$(winepath -w "$bin/orvtestcontrol.dll" 2>/dev/null)
    wine regsvr32 /s "$dll"
    wineserver -w
    grep -q 'SB100PCLib.SB100PC' "$prefix/system.reg" || { echo "the test control was not registered" >&2; exit 1; }
    echo "test control registered from $dll"
    ;;
  exec)
    work=$1
    shift
    wine_prefix_env "$prefix"
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    exec wine "$@"
    ;;
  stop)
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: run-wine.sh setup|exec|stop PREFIX ..." >&2; exit 2 ;;
esac
