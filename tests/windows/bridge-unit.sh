#!/usr/bin/env bash
# The bridge on Linux as the shipped guide sets it up: orvbridge.exe taken
# from the zip, the systemd unit of windows/orvbridge.service (the one the
# guide shows) checked by systemd-analyze and started as systemd starts it
# (its environment, folder, command line and stop signal, with this run's
# folders in place of /var/lib and /opt), a collection by the Linux
# OrvRegistros through it against the 32-bit test control, then the unit's
# stop: a clean one.
#   tests/windows/bridge-unit.sh LINUX_BUILD WINDOWS_OUT WORK
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=$1 WOUT=$(cd "$2" && pwd) WORK=$3/bridge-unit
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
UNIT_SRC=$ROOT/windows/orvbridge.service
rm -rf "$WORK" && mkdir -p "$WORK/var" "$WORK/opt" "$WORK/host/programs"
fail() { echo "    FAIL: $*"; exit 1; }

# What ships says the same as the unit.
unzip -q -j "$WOUT/OrvSuite-win64.zip" orvbridge.exe orvbridge.txt -d "$WORK/opt"
tr -d '\r' <"$WORK/opt/orvbridge.txt" | sed 's/^ *//' >"$WORK/guide.txt"
while IFS= read -r line; do
    grep -qxF "$line" "$WORK/guide.txt" || fail "the guide lacks the unit's line: $line"
done < <(grep -v '^$' "$UNIT_SRC")

UNIT=$WORK/orvbridge.service
sed -e "s|/var/lib/orvbridge/wine|$WINEPREFIX|g" -e "s|/var/lib/orvbridge|$WORK/var|g" \
    -e "s|/opt/orvbridge|$WORK/opt|g" -e "s|^User=.*|User=$(id -un)|" -e "s|^Group=.*|Group=$(id -gn)|" \
    "$UNIT_SRC" >"$UNIT"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$UNIT" >"$WORK/verify.txt" 2>&1 || fail "systemd-analyze: $(cat "$WORK/verify.txt")"
fi
value() { sed -n "s/^$1=//p" "$UNIT"; }

# The terminal: the strict 32-bit test control, registered only for this test.
DLL=$WOUT/bridge32/bin/orvtestcontrol.dll
mkdir -p "$WINEPREFIX/drive_c/bridgeunit"
cp "$DLL" "$WINEPREFIX/drive_c/bridgeunit/"
REGSVR32='C:\windows\syswow64\regsvr32.exe'
timeout -k 5 120 wine "$REGSVR32" /s 'C:\bridgeunit\orvtestcontrol.dll' >/dev/null 2>&1 || fail "regsvr32 failed"
MAIN=
cleanup() {
    [ -z "$MAIN" ] || kill -KILL "$MAIN" 2>/dev/null || true
    timeout -k 5 60 wine "$REGSVR32" /s /u 'C:\bridgeunit\orvtestcontrol.dll' >/dev/null 2>&1 || true
}
trap cleanup EXIT
STATE=$WORK/control.state
printf 'number 1\npassword 0\npunch 123 2016 3 5 14 7 0\npunch 7 2026 12 31 23 59 0\n' >"$STATE"
printf '[0]\r\nListenAddress=127.0.0.1\r\nPassword=2718\r\nTerminalNumber=1\r\nTransport=tcp\r\nTerminalAddress=192.168.0.20\r\nTerminalPort=5005\r\n' \
    >"$WORK/var/orvbridge.ini"

# Started as systemd starts it: a clean environment with the unit's
# variables, its working folder, its command line.
envs=()
while IFS= read -r e; do envs+=("$e"); done < <(value Environment)
JOURNAL=$WORK/journal.txt
: >"$JOURNAL"
(cd "$(value WorkingDirectory)" &&
    exec env -i PATH=/usr/bin:/bin HOME="$WORK/var" "${envs[@]}" ORV_TESTCONTROL_STATE="$(winepath -w "$STATE")" \
        $(value ExecStart) </dev/null >"$JOURNAL" 2>&1) &
MAIN=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^listening tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$JOURNAL" | tr -d '\r')
    [ -n "$port" ] && break
    kill -0 "$MAIN" 2>/dev/null || fail "the unit's command ended: $(cat "$JOURNAL")"
    sleep 0.1
done
[ -n "$port" ] || fail "the bridge does not listen: $(cat "$JOURNAL")"

P=$WORK/host/programs
cp "$LINUX/bin/OrvRegistros" "$P/"
printf '1\r\n1\r\n127.0.0.1\r\n4\r\n%s\r\n2718\r\n' "$port" >"$P/Config001.cfg"
(cd "$P" && QT_QPA_PLATFORM=offscreen timeout -k 5 60 ./OrvRegistros "01 /coleta" >"$WORK/registros.out" 2>&1) \
    || fail "the collection through the bridge failed: $(cat "$P/Log-orvel.txt" "$WORK/registros.out" 2>/dev/null)"
printf '01 00000000000000000123 05/03/2016 14:07\r\n01 00000000000000000007 31/12/2026 23:59\r\n' \
    | cmp -s - "$P/registros.txt" || fail "registros.txt: $(od -c "$P/registros.txt" | head -5)"

# Stopped as systemd stops it: the unit's signal, within its time.
sig=$(value KillSignal) limit=$(value TimeoutStopSec)
kill -s "${sig#SIG}" "$MAIN"
for _ in $(seq $((limit * 10))); do kill -0 "$MAIN" 2>/dev/null || break; sleep 0.1; done
kill -0 "$MAIN" 2>/dev/null && fail "still running ${limit} s after $sig"
rc=0; wait "$MAIN" || rc=$?
MAIN=
[ "$rc" = 0 ] || fail "exit status $rc after $sig: $(cat "$JOURNAL")"
tail -n 1 "$WORK/var/orvbridge.log" | grep -q 'stopped' || fail "no clean stop in the run log: $(tail -n 3 "$WORK/var/orvbridge.log")"
echo "    the unit's bridge served a collection on port $port and stopped cleanly on $sig"
