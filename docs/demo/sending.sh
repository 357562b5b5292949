#!/usr/bin/env bash
# OrvEnvio's unattended run against the terminal emulator: the PC's clock and
# the host's employee list go to the terminal, then the terminal shows what
# changed. No display and no input needed.
#   bash docs/demo/sending.sh BUILD_DIR
set -uo pipefail
BUILD=${1:?build folder}
BIN=$(cd "$BUILD/bin" && pwd) || exit 1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for f in OrvEnvio orvterm; do
  [ -x "$BIN/$f" ] || { echo "missing $BIN/$f (build first)"; exit 1; }
done

DEMO=$(mkdir -p "$BUILD/demo" && cd "$BUILD/demo" && pwd)/sending
rm -rf "$DEMO"
HOST=$DEMO/host
PROGRAMS=$HOST/programs
STATE=$DEMO/terminal.sqlite
mkdir -p "$PROGRAMS"
cp "$BIN/OrvEnvio" "$PROGRAMS/"

# The host's files: no database for this run, and its employee export
# (Windows-1252, CR LF): number in characters 1-20, "998" in 21-23 for a
# dismissed employee.
: > "$HOST/conexao_db.ini"
printf '%s\r\n' \
  "00000000000000000001" \
  "00000000000000000002" \
  "00000000000000000003998" \
  "                 104 Ana" \
  "00000000000000000105" > "$PROGRAMS/fun_sai.txt"

# A terminal that already knows users 1 to 5 (numeric records, and
# fingerprints for 1 to 3).
"$BIN/orvterm" seed --state "$STATE" --users 5 --templates 3 >/dev/null || exit 1

# shellcheck source=docs/demo/orvterm.sh
. "$(dirname "$0")/orvterm.sh"
private_runtime "$DEMO"
serve_orvterm "$BIN" "$STATE" "$DEMO" --number 1 || exit 1
# Config001.cfg: terminal 1, TCP/IP, 127.0.0.1, rate index 0, the port, password 0.
printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" > "$PROGRAMS/Config001.cfg"

echo "--- the terminal before (orvterm show info, records)"
"$BIN/orvterm" show --state "$STATE" info
"$BIN/orvterm" show --state "$STATE" records | cut -c1-100
echo
echo "--- OrvEnvio \"01 /datahora /lista\""
( cd "$PROGRAMS" && timeout 120 ./OrvEnvio "01 /datahora /lista" </dev/null )
RC=$?
echo "exit status $RC"
echo
echo "--- the terminal after"
echo "orvterm show info:";    "$BIN/orvterm" show --state "$STATE" info
echo "orvterm show records:"; "$BIN/orvterm" show --state "$STATE" records | cut -c1-100
echo "orvterm show oplog (10 clock set, 6 numeric record deleted, 3 user enrolled):"
"$BIN/orvterm" show --state "$STATE" oplog | tail -n 12
echo
echo "--- Log-orvel.txt"
if [ -f "$PROGRAMS/Log-orvel.txt" ]; then
  iconv -f WINDOWS-1252 -t UTF-8 "$PROGRAMS/Log-orvel.txt" | tr -d '\r'
else
  echo "(no run log)"
fi
stop_orvterm

STATUS=0
[ "$RC" -eq 0 ] || { echo "OrvEnvio failed (exit status $RC)"; STATUS=1; }
grep -q "Processo conclu" "$PROGRAMS/Log-orvel.txt" 2>/dev/null || { echo "the employee list was not completed"; STATUS=1; }
exit $STATUS
