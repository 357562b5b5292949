#!/usr/bin/env bash
# OrvConfig against the terminal emulator, its window driven offscreen: a
# terminal's TCP/IP settings typed in and saved as Config001.cfg, the standard
# message sent, the terminal's operation log read, and a screenshot.
# Needs no display and no input; exits non-zero when anything failed.
#   bash docs/demo/configuration.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:?usage: configuration.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bin
export QT_QPA_PLATFORM=offscreen
cmake --build "$BUILD" --target OrvConfig orvterm orvconfig-demo >/dev/null || exit 1

DEMO=$(mkdir -p "$BUILD/demo" && cd "$BUILD/demo" && pwd)/configuration
rm -rf "$DEMO"
PROGRAMS=$DEMO/host/programs
STATE=$DEMO/terminal.sqlite
mkdir -p "$PROGRAMS"

# A terminal with a few punches and enrolments, so its operation log has entries.
"$BIN/orvterm" seed --state "$STATE" --users 3 --templates 2 --oplog 4 >/dev/null || exit 1
# shellcheck source=docs/demo/orvterm.sh
. "$(dirname "$0")/orvterm.sh"
private_runtime "$DEMO"
serve_orvterm "$BIN" "$STATE" "$DEMO" --number 1 --password 2718 || exit 1

echo "--- OrvConfig \"1\": the settings typed in and saved, the standard message sent, the log read"
"$BIN/orvconfig-demo" "$PROGRAMS" "1" number 1 tcp 127.0.0.1 "$PORT" 2718 save \
  message "BOM DIA" send-message log screenshot "$DEMO/orvconfig.png" </dev/null
RC=$?
echo "exit status $RC"
echo
echo "--- Config001.cfg as saved"
tr -d '\r' <"$PROGRAMS/Config001.cfg" 2>/dev/null || echo "(missing)"
echo
echo "--- the terminal after (orvterm show info)"
INFO=$("$BIN/orvterm" show --state "$STATE" info)
echo "$INFO"
stop_orvterm

STATUS=0
[ "$RC" -eq 0 ] || { echo "OrvConfig's steps failed (exit status $RC)"; STATUS=1; }
[ "$(sed -n 5p "$PROGRAMS/Config001.cfg" 2>/dev/null | tr -d '\r')" = "$PORT" ] || { echo "Config001.cfg does not hold the port"; STATUS=1; }
case "$INFO" in *"BOM DIA"*) ;; *) echo "the standard message did not reach the terminal"; STATUS=1 ;; esac
exit $STATUS
