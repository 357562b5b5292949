#!/usr/bin/env bash
# OrvConfig.exe on a real X server with a window manager (Xvfb, openbox),
# through Qt's windows platform under wine, as a person would see it:
#   tests/windows/desktop.sh WINDOWS_OUT [DISPLAY_NUMBER]
# Writes WINDOWS_OUT/screenshots/OrvConfig-desktop.png; look at it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WOUT=$(cd "$1" && pwd)
N=${2:-94}
. "$ROOT/tests/support/wine-prefix.sh"
WORK=$WOUT/desktop
wine_prefix_create "$WORK/prefix"
D=$WINEPREFIX/drive_c/host/programs
mkdir -p "$D" "$WOUT/screenshots"
unzip -q "$WOUT/OrvSuite-win64.zip" -d "$D"
printf '5\r\n1\r\n192.168.0.20\r\n2\r\n5005\r\n0\r\n' >"$D/Config005.cfg"
Xvfb ":$N" -screen 0 1024x768x24 >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
trap 'wineserver -k 2>/dev/null || true; kill $XVFB 2>/dev/null || true' EXIT
sleep 1
DISPLAY=":$N" openbox >"$WORK/openbox.log" 2>&1 &
sleep 1
(cd "$D" && DISPLAY=":$N" wine OrvConfig.exe 5 >"$WORK/out.txt" 2>&1 &)
# The window takes a few seconds to come up under wine.
for _ in $(seq 30); do
    DISPLAY=":$N" xdotool search --name "Configura" >/dev/null 2>&1 && break
    sleep 1
done
sleep 2
DISPLAY=":$N" import -window root "$WOUT/screenshots/OrvConfig-desktop.png"
echo "written $WOUT/screenshots/OrvConfig-desktop.png"
