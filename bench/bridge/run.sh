#!/usr/bin/env bash
# The bridge against orvterm directly, in the same run:
#   bash bench/bridge/run.sh BUILD_DIR
# one round trip (a request that reaches the terminal's side and back) and a
# collection of 100,000 punches, each first from orvterm, then from
# orvbridge.exe under wine serving the test control over the same punches.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
. "$HERE/../common.sh"
. "$ROOT/tests/support/wine-prefix.sh"
BENCH="$BUILD/bin/bridge_bench"
BRIDGE="$BUILD/mingw64/bin/orvbridge.exe"
for f in "$BENCH" "$BRIDGE" "$BUILD/bin/orvterm"; do
  [ -e "$f" ] || { echo "build first: $f is missing" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "wine is missing (./do setup installs it)" >&2; exit 1; }
RECORDS=${RECORDS:-100000}
COUNT=${COUNT:-2000}

# A listening server's port from its first "listening tcp HOST:PORT" line.
port_of() {
  local out=$1 i
  for i in $(seq 1 600); do
    if grep -q 'listening tcp' "$out" 2>/dev/null; then
      sed -n 's/.*listening tcp [^:]*:\([0-9]*\).*/\1/p' "$out" | head -1
      return
    fi
    sleep 0.1
  done
  echo "no server came up: $(cat "$out")" >&2
  exit 1
}

echo "-- orvterm directly"
"$BUILD/bin/orvterm" seed --state "$WORK/term.db" --punches "$RECORDS" >/dev/null
"$BUILD/bin/orvterm" serve --state "$WORK/term.db" --tcp 127.0.0.1:0 --number 1 >"$WORK/term.out" 2>/dev/null &
SERVER=$!
port=$(port_of "$WORK/term.out")
"$BENCH" roundtrip --port "$port" --count "$COUNT"
"$BENCH" collect --port "$port"
kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=

echo "-- through orvbridge.exe (64-bit, wine) and the test control"
start=$(date +%s)
wine_prefix_create "$WORK/prefix"
wine regsvr32 /s "$(winepath -w "$BUILD/mingw64/bin/orvtestcontrol.dll")"
wineserver -w
echo "(wine prefix made in $(( $(date +%s) - start )) s)"
{
  echo "number 1"; echo "password 0"; echo "enabled 1"
  awk -v n="$RECORDS" 'BEGIN { for (i = 0; i < n; i++) printf "punch %d 2026 %d %d %d %d 0\n", i % 60000, 1 + i % 12, 1 + i % 28, i % 24, i % 60 }'
} >"$WORK/control.state"
printf '[0]\r\nListenAddress=127.0.0.1\r\nPassword=0\r\nTerminalNumber=1\r\nTransport=serial\r\nSerialPort=1\r\nBitRate=115200\r\n' >"$WORK/bridge.ini"
ORV_TESTCONTROL_STATE=$(winepath -w "$WORK/control.state") \
  "$WINE64" "$BRIDGE" --settings "$(winepath -w "$WORK/bridge.ini")" --log "$(winepath -w "$WORK/bridge.log")" >"$WORK/bridge.out" 2>&1 &
SERVER=$!
port=$(port_of "$WORK/bridge.out")
"$BENCH" roundtrip --port "$port" --count "$COUNT"
"$BENCH" collect --port "$port"
kill -INT "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=
wineserver -k || true

# A control that takes 10 ms per record (the strict test control's per-record
# stall): the collection through the bridge (Load to the last record in the
# program) against the control's own Load and list for the same records, with
# nothing in between (bench/bridge/ControlTime.cpp, in process under wine).
echo "-- a control that takes 10 ms per record, through orvbridge.exe against the control alone"
CONTROL_TIME="$BUILD/mingw64/bin/control_time.exe"
[ -e "$CONTROL_TIME" ] || { echo "build first: $CONTROL_TIME is missing" >&2; exit 1; }
for count in ${SLOW_COUNTS:-1000 10000}; do
  {
    echo "number 1"; echo "password 0"; echo "enabled 1"; echo "stall 14 10"
    awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "punch %d 2026 %d %d %d %d 0\n", i % 60000, 1 + i % 12, 1 + i % 28, i % 24, i % 60 }'
  } >"$WORK/slow.state"
  export ORV_TESTCONTROL_STATE; ORV_TESTCONTROL_STATE=$(winepath -w "$WORK/slow.state")
  own=$("$WINE64" "$CONTROL_TIME" --number 1)
  echo "$own"
  # A file of its own each time: the bridge's output is redirected only once it runs.
  out=$WORK/bridge-slow-$count.out
  "$WINE64" "$BRIDGE" --settings "$(winepath -w "$WORK/bridge.ini")" --log "$(winepath -w "$WORK/bridge-slow.log")" >"$out" 2>&1 &
  SERVER=$!
  port=$(port_of "$out")
  through=$("$BENCH" collect --port "$port")
  echo "$through"
  kill -INT "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=
  awk -v own="$own" -v through="$through" -v n="$count" 'BEGIN {
    match(own, /load and list [0-9.]+/); c = substr(own, RSTART + 14, RLENGTH - 14)
    match(through, /load [0-9.]+/); l = substr(through, RSTART + 5, RLENGTH - 5)
    match(through, /reads [0-9.]+/); r = substr(through, RSTART + 6, RLENGTH - 6)
    printf "%d punches at 10 ms each: through the bridge %.0f ms (load %.0f, reads %.0f) against the control alone %.0f ms: %.3f times\n", n, l + r, l, r, c, (l + r) / c }'
done
wineserver -k || true
