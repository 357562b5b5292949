#!/usr/bin/env bash
# Demo of the main job: an unattended punch collection from the terminal
# emulator into registros.txt. Usage: collection.sh BUILD_DIR
# Needs no display and no input; exits non-zero if anything failed.
set -uo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
BIN=$BUILD/bin
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

DEMO=$BUILD/demo/collection
HOST=$DEMO/host
PROGRAMS=$HOST/programs
STATE=$DEMO/terminal.sqlite

fail() { echo "demo collection: $*" >&2; exit 1; }

for f in OrvRegistros orvterm globe.ani; do
  [ -e "$BIN/$f" ] || fail "$BIN/$f is missing (build first)"
done

# A fresh host folder each time: the host's folder with the programs' folder inside.
rm -rf "$DEMO"
mkdir -p "$PROGRAMS" || fail "cannot create $PROGRAMS"
cp "$BIN/OrvRegistros" "$BIN/globe.ani" "$PROGRAMS/" || fail "cannot copy the program"

# The terminal, seeded with sample punches, on a free loopback port.
"$BIN/orvterm" seed --state "$STATE" --punches 12 --seed 7 >/dev/null || fail "orvterm seed failed"
# shellcheck source=docs/demo/orvterm.sh
. "$(dirname "$0")/orvterm.sh"
private_runtime "$DEMO"
serve_orvterm "$BIN" "$STATE" "$DEMO" --number 1 || fail "orvterm did not start"

# Config001.cfg: terminal 1, TCP/IP, 127.0.0.1, bit-rate index 0, the port, password 0.
printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" >"$PROGRAMS/Config001.cfg"

echo "Terminal emulator on 127.0.0.1:$PORT with these punches:"
"$BIN/orvterm" show --state "$STATE" punches
echo
echo "\$ cd $PROGRAMS && ./OrvRegistros 01 /coleta"
(cd "$PROGRAMS" && ./OrvRegistros 01 /coleta </dev/null)
STATUS=$?
echo "exit status $STATUS"
echo
echo "--- registros.txt"
[ -f "$PROGRAMS/registros.txt" ] && tr -d '\r' <"$PROGRAMS/registros.txt"
echo "--- Log-orvel.txt"
[ -f "$PROGRAMS/Log-orvel.txt" ] && iconv -f WINDOWS-1252 -t UTF-8 "$PROGRAMS/Log-orvel.txt" | tr -d '\r'
echo "--- the terminal afterwards"
"$BIN/orvterm" show --state "$STATE" punches

[ "$STATUS" -eq 0 ] || fail "OrvRegistros exited with $STATUS"
[ -s "$PROGRAMS/registros.txt" ] || fail "registros.txt is empty"
[ "$(grep -c . "$PROGRAMS/registros.txt")" -eq 12 ] || fail "registros.txt does not hold the 12 punches"
exit 0
