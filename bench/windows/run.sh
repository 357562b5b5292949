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

# In process against the program's own bridge: OrvRegistros.exe collecting
# CONTROL_COUNT punches from the strict test control, loaded in process (the
# 64-bit control) and through orvbridge.exe (the 32-bit one), each in a
# prefix of its own, process start to exit, medians of RUNS.
CONTROL_COUNT=${CONTROL_COUNT:-20000}
DLL64=$WOUT/build/bin/orvtestcontrol.dll DLL32=$WOUT/bridge32/bin/orvtestcontrol.dll
if [ ! -f "$DLL64" ] || [ ! -f "$DLL32" ] || [ ! -f /usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll ]; then
  echo "(no test controls or no 32-bit wine: in process against the bridge skipped)"
  exit 0
fi
echo "OrvRegistros.exe: $CONTROL_COUNT punches from the test control, in process against through orvbridge.exe, $RUNS runs each"
awk -v n="$CONTROL_COUNT" 'BEGIN { print "number 1"; print "password 0"; print "enabled 1";
  for (i = 0; i < n; i++) printf "punch %d 2026 %d %d %d %d 0\n", i % 60000, 1 + i % 12, 1 + i % 28, i % 24, i % 60 }' >"$WORK/control.seed"
control_host() {
  local bits=$1 dll=$2 regsvr32=$3
  wineserver -k 2>/dev/null || true
  wine_prefix_create "$WORK/prefix$bits"
  mkdir -p "$WINEPREFIX/drive_c/control" "$WINEPREFIX/drive_c/host/programs"
  cp "$dll" "$WINEPREFIX/drive_c/control/"
  wine "$regsvr32" /s 'C:\control\orvtestcontrol.dll' >/dev/null 2>&1
  wineserver -w
  unzip -q "$ZIP" -d "$WINEPREFIX/drive_c/host/programs"
  printf '1\r\n1\r\n192.168.0.20\r\n4\r\n5005\r\n0\r\n' >"$WINEPREFIX/drive_c/host/programs/Config001.cfg"
}
# measure_control: one run in the current prefix; sets MS
measure_control() {
  local dir=$WINEPREFIX/drive_c/host/programs start end
  rm -f "$dir/registros.txt" "$dir/Log-orvel.txt"
  cp "$WORK/control.seed" "$WORK/control.state"
  start=$(now_ns)
  (cd "$dir" && ORV_TESTCONTROL_STATE=$(winepath -w "$WORK/control.state") "$WINE64" OrvRegistros.exe "01 /coleta" </dev/null >/dev/null 2>&1)
  end=$(now_ns)
  local lines; lines=$(wc -l <"$dir/registros.txt")
  [ "$lines" -eq "$CONTROL_COUNT" ] || { echo "a run wrote $lines lines, not $CONTROL_COUNT"; exit 1; }
  MS=$(( (end - start) / 1000000 ))
}
inproc=() bridged=()
control_host 64 "$DLL64" regsvr32
measure_control # wine's services start on the first program of a prefix
for run in $(seq 1 "$RUNS"); do measure_control; inproc+=("$MS"); done
control_host 32 "$DLL32" 'C:\windows\syswow64\regsvr32.exe'
measure_control
for run in $(seq 1 "$RUNS"); do measure_control; bridged+=("$MS"); done
mi=$(median "${inproc[@]}") mb=$(median "${bridged[@]}")
echo "  in process: ${inproc[*]} ms; through the bridge: ${bridged[*]} ms"
echo "collection of $CONTROL_COUNT from the test control: in process median $mi ms, through orvbridge.exe median $mb ms" \
  "($(awk -v a="$mi" -v b="$mb" 'BEGIN { printf "%.2f", a / b }') times)"
