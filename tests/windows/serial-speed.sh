#!/usr/bin/env bash
# The Windows serial link at the line's speed: 2,000 punches collected over
# COM2 at 115,200 bit/s, mapped onto the emulator's pseudo-terminal, against
# the Linux OrvRegistros on the same kind of line, each the best of three.
# Both must write the same registros.txt; the Windows run may take at most 1.5
# times the Linux one.
#   tests/windows/serial-speed.sh LINUX_BUILD WINDOWS_OUT WORK
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=$1 WOUT=$2 WORK=$3/serial-speed
ORVTERM=$LINUX/bin/orvterm
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
export WINEQT_QPA_PLATFORM=offscreen
PUNCHES=${ORV_SERIAL_PUNCHES:-2000}
RUNS=3
rm -rf "$WORK" && mkdir -p "$WORK/linux"
"$ORVTERM" seed --state "$WORK/seed.sqlite" --punches "$PUNCHES" >/dev/null

WIN=$WINEPREFIX/drive_c/serialspeed/programs
rm -rf "${WIN%/programs}" && mkdir -p "$WIN"
unzip -q "$WOUT/OrvSuite-win64.zip" -d "$WIN"
cp "$LINUX/bin/OrvRegistros" "$WORK/linux/"
# Port 2, bit-rate index 4 (115,200 bit/s).
for d in "$WIN" "$WORK/linux"; do printf '1\r\n0\r\n2\r\n4\r\n0\r\n0\r\n' >"$d/Config001.cfg"; done
LINK=$WORK/tty2
timeout -k 5 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$LINK" /f >/dev/null 2>&1
# Wine reads its port mapping when its services start.
wineserver -k 2>/dev/null || true

EMU=
trap '[ -z "$EMU" ] || kill "$EMU" 2>/dev/null' EXIT
# One collection by "$@" from folder $1 against a fresh copy of the seeded
# terminal; prints the seconds it took.
collect() {
    local dir=$1; shift
    cp "$WORK/seed.sqlite" "$WORK/run.sqlite"
    rm -f "$dir/registros.txt" "$dir/Log-orvel.txt" "$WORK/emu.log"
    "$ORVTERM" serve --state "$WORK/run.sqlite" --serial "$LINK" --bit-rate 115200 >"$WORK/emu.log" 2>&1 &
    EMU=$!
    local i
    for i in $(seq 100); do grep -q "listening serial" "$WORK/emu.log" && break; sleep 0.1; done
    local t0 t1 rc=0
    t0=$(date +%s%N)
    (cd "$dir" && timeout -k 5 120 "$@" "01 /coleta" >"$dir/out.txt" 2>&1 </dev/null) || rc=$?
    t1=$(date +%s%N)
    kill "$EMU" 2>/dev/null; wait "$EMU" 2>/dev/null || true; EMU=
    [ "$rc" = 0 ] || { echo "    FAIL: $* exit status $rc: $(cat "$dir/Log-orvel.txt" 2>/dev/null)" >&2; return 1; }
    [ "$(wc -l <"$dir/registros.txt")" = "$PUNCHES" ] \
        || { echo "    FAIL: $*: $(wc -l <"$dir/registros.txt") lines" >&2; return 1; }
    echo $(( (t1 - t0) / 1000000 ))
}

best_linux= best_windows=
for _ in $(seq $RUNS); do
    l=$(ORV_SERIAL_DEVICE="$WORK/tty%d" QT_QPA_PLATFORM=offscreen collect "$WORK/linux" ./OrvRegistros)
    w=$(collect "$WIN" "$WINE64" OrvRegistros.exe)
    [ -z "$best_linux" ] || [ "$l" -lt "$best_linux" ] && best_linux=$l
    [ -z "$best_windows" ] || [ "$w" -lt "$best_windows" ] && best_windows=$w
done
cmp "$WORK/linux/registros.txt" "$WIN/registros.txt" || { echo "    FAIL: the two builds wrote different lines"; exit 1; }
echo "    $PUNCHES punches at 115,200 bit/s: Windows ${best_windows} ms, Linux ${best_linux} ms (best of $RUNS)"
[ $((best_windows * 2)) -le $((best_linux * 3)) ] || { echo "    FAIL: more than 1.5 times the Linux build"; exit 1; }
