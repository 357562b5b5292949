#!/usr/bin/env bash
# OrvRegistros.exe under wine against the Linux OrvRegistros: the unattended
# collection of COUNT punches over TCP on loopback, process start to exit,
# alternating in the same run against the same emulator build.
#   bash bench/windows/run.sh BUILD_DIR [COUNT] [RUNS] [WINDOWS_OUT]
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
COUNT=${2:-100000}
RUNS=${3:-5}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WOUT=${4:-${ORV_WINDOWS_DIR:-$ROOT/build-windows}}
BIN=$BUILD/bin
ZIP=$WOUT/OrvSuite-win64.zip
for f in "$BIN/OrvRegistros" "$BIN/orvterm" "$BIN/globe.ani"; do
  [ -e "$f" ] || { echo "build first: $f is missing" >&2; exit 1; }
done
if [ ! -f "$ZIP" ]; then
  echo "(no $ZIP: ./do windows builds it; Windows benchmark skipped)"
  exit 0
fi
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_create "$WORK/prefix"
# Wine keeps QT_* variables from Windows programs; WINE + the name passes one.
export WINEQT_QPA_PLATFORM=offscreen
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT
WINHOST=$WINEPREFIX/drive_c/host/programs
mkdir -p "$WINHOST"
unzip -q "$ZIP" -d "$WINHOST"

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "OrvRegistros: unattended collection of $COUNT records over TCP on loopback, Linux and under wine, $RUNS runs each"
"$BIN/orvterm" seed --state "$WORK/seeded.sqlite" --punches "$COUNT" --users 500 >/dev/null
"$BIN/orvterm" seed --state "$WORK/empty.sqlite" --punches 0 >/dev/null
# Wine starts its services on the first program of a prefix: not part of a run.
(cd "$WINHOST" && "$WINE64" OrvRegistros.exe "99 /coleta" >/dev/null 2>&1 </dev/null || true)

# measure linux|windows [SEEDED EXPECTED]: one run; sets MS
measure() {
  local seeded=${2:-$WORK/seeded.sqlite} expected=${3:-$COUNT}
  local dir
  if [ "$1" = linux ]; then
    dir=$WORK/host/programs
    rm -rf "$WORK/host" && mkdir -p "$dir"
    cp "$BIN/OrvRegistros" "$BIN/globe.ani" "$dir/"
  else
    dir=$WINHOST
    rm -f "$dir/registros.txt" "$dir/Log-orvel.txt"
  fi
  cp "$seeded" "$WORK/run.sqlite"
  "$BIN/orvterm" serve --state "$WORK/run.sqlite" --tcp 127.0.0.1:0 >"$WORK/serve.out" 2>"$WORK/serve.err" &
  local server=$! port=
  for _ in $(seq 1 200); do
    port=$(sed -n 's/^listening tcp [^:]*:\([0-9][0-9]*\).*/\1/p' "$WORK/serve.out" | head -n1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "orvterm did not start"; cat "$WORK/serve.err"; exit 1; }
  printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$port" >"$dir/Config001.cfg"
  local start end
  start=$(now_ns)
  if [ "$1" = linux ]; then
    (cd "$dir" && ./OrvRegistros 01 /coleta </dev/null >/dev/null 2>&1)
  else
    (cd "$dir" && "$WINE64" OrvRegistros.exe "01 /coleta" </dev/null >/dev/null 2>&1)
  fi
  end=$(now_ns)
  kill "$server"; wait "$server" 2>/dev/null || true
  local lines; lines=$(wc -l <"$dir/registros.txt")
  [ "$lines" -eq "$expected" ] || { echo "a $1 run wrote $lines lines, not $expected"; exit 1; }
  MS=$(( (end - start) / 1000000 ))
}

lin=() win=()
for run in $(seq 1 "$RUNS"); do
  measure linux; lin+=("$MS")
  measure windows; win+=("$MS")
  echo "  run $run: Linux $((lin[-1])) ms, wine ${win[-1]} ms"
done
# An empty terminal: what starting the program and connecting cost.
elin=() ewin=()
for run in $(seq 1 "$RUNS"); do
  measure linux "$WORK/empty.sqlite" 0; elin+=("$MS")
  measure windows "$WORK/empty.sqlite" 0; ewin+=("$MS")
done
ml=$(median "${lin[@]}") mw=$(median "${win[@]}")
echo "collection of $COUNT: Linux median $ml ms, OrvRegistros.exe under wine median $mw ms" \
  "($(awk -v a="$mw" -v b="$ml" 'BEGIN { printf "%.1f", a / b }') times);" \
  "an empty terminal: Linux $(median "${elin[@]}") ms, wine $(median "${ewin[@]}") ms"
