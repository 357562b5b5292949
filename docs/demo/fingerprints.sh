#!/usr/bin/env bash
# OrvDigitais against the terminal emulator and the sample host (SQLite):
# lays out a host under BUILD_DIR/demo/fingerprints, enrols fingerprints in
# orvterm, then drives the window offscreen: the terminal list, a save into
# the host database, a send back to the terminal, and a screenshot.
# Needs no display and no input; exits non-zero when anything failed.
set -euo pipefail
BUILD=$(cd "${1:?usage: fingerprints.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=$BUILD/bin
DEMO=$BUILD/demo/fingerprints
HOST=$DEMO/host
PROGRAMS=$HOST/programs
export QT_QPA_PLATFORM=offscreen

cmake --build "$BUILD" --target OrvDigitais orvterm orvdigitais-demo >/dev/null

rm -rf "$DEMO"
mkdir -p "$PROGRAMS"
cp "$BIN/OrvDigitais" "$PROGRAMS/"
[ -f "$BIN/globe.ani" ] && cp "$BIN/globe.ani" "$PROGRAMS/"

# The sample host: the older schema in an SQLite file where the host keeps its
# Access database (zelvar.dat in the host's folder).
cat "$ROOT/tests/fixtures/hostdb/sqlite/older-schema.sql" "$ROOT/tests/fixtures/hostdb/sqlite/older-sample.sql" |
  sqlite3 "$HOST/zelvar.dat"

# The terminal: three enrolled fingerprints (employees 1 and 3, and 50, whom the
# host does not know) and one numeric record, which the list leaves out.
STATE=$DEMO/terminal.sqlite
"$BIN/orvterm" enroll --state "$STATE" --user 1 --kind 0 --finger 2
"$BIN/orvterm" enroll --state "$STATE" --user 3 --kind 0 --finger 7
"$BIN/orvterm" enroll --state "$STATE" --user 50 --kind 0 --finger 1
"$BIN/orvterm" enroll --state "$STATE" --user 2 --kind 10

# shellcheck source=docs/demo/orvterm.sh
. "$ROOT/docs/demo/orvterm.sh"
private_runtime "$DEMO"
serve_orvterm "$BIN" "$STATE" "$DEMO" --number 1 || exit 1
printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" >"$PROGRAMS/Config001.cfg"
echo "orvterm serves terminal 1 on 127.0.0.1:$PORT; host in $HOST"

# Save the terminal's fingerprints into the host (employee 1's stored one is
# replaced after the question), then send Bruno's (2) two stored templates to
# the terminal, with a screenshot of the window before the save.
"$BIN/orvdigitais-demo" "$PROGRAMS" 01 \
  print refresh mark-terminal 1 3 mark-host 2 screenshot "$DEMO/orvdigitais.png" \
  save print mark-host 2 send print

echo "the terminal now holds:"
"$BIN/orvterm" show --state "$STATE" records
stored=$(sqlite3 "$HOST/zelvar.dat" "SELECT COUNT(*) FROM TEMPLATES_USUARIO WHERE COD_USUARIO = 3 AND length(TEMPLATE) = 1771")
[ "$stored" = 1 ] || { echo "employee 3's template was not saved" >&2; exit 1; }
# Read whole before matching: grep -q ends at the first match, and under
# pipefail the writer's broken pipe would fail the check.
records=$("$BIN/orvterm" show --state "$STATE" records --json)
grep -q '"user":2,' <<<"$records" || { echo "employee 2's template was not sent" >&2; exit 1; }
echo "screenshot: $DEMO/orvdigitais.png"
