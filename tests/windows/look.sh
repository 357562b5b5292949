#!/usr/bin/env bash
# The Windows programs as a person sees them, through Qt's windows platform
# under wine on Xvfb with openbox, in each of the host's languages:
# OrvConfig's question "Quer desistir?" with Qt's own buttons in the host's
# language, and one font family on every window (the box, OrvConfig's form,
# its log window and grid header).
#   tests/windows/look.sh WINDOWS_OUT WORK
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
# Screenshots: WINDOWS_OUT/screenshots/look-{pt,en,es}-*.png; look at them.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WOUT=$1 WORK=$2/look
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
unset WINEQT_QPA_PLATFORM
SHOTS=$WOUT/screenshots
rm -rf "$WORK" && mkdir -p "$WORK" "$SHOTS"

N=
for n in $(seq 70 99); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { N=$n; break; }; done
[ -n "$N" ] || { echo "    FAIL: no free display number"; exit 1; }
Xvfb ":$N" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
trap 'kill $OB $XVFB 2>/dev/null || true' EXIT
OB=
for _ in $(seq 50); do DISPLAY=":$N" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=":$N" openbox >"$WORK/openbox.log" 2>&1 &
OB=$!
sleep 1

failed=0
# Language number, name, the two buttons Qt must show.
while read -r number name yes no; do
    host=$WINEPREFIX/drive_c/look-$name
    rm -rf "$host" && mkdir -p "$host/programs"
    unzip -q "$WOUT/OrvSuite-win64.zip" -d "$host/programs"
    cp "$WOUT/build/bin/orv-lookshot.exe" "$host/programs/"
    printf '%s\r\n' "$number" >"$host/cfglan.ini"
    out=$WORK/$name.txt
    (cd "$host/programs" && DISPLAY=":$N" timeout -k 5 90 "$WINE64" orv-lookshot.exe "C:\\look-$name" \
        >"$out" 2>"$WORK/$name.err" </dev/null) &
    run=$!
    for _ in $(seq 600); do grep -q '^shown' "$out" 2>/dev/null && break; kill -0 $run 2>/dev/null || break; sleep 0.1; done
    DISPLAY=":$N" import -window root "$SHOTS/look-$name-screen.png" 2>/dev/null || true
    rc=0; wait $run || rc=$?
    for f in box form log; do [ -f "$host/$f.png" ] && cp "$host/$f.png" "$SHOTS/look-$name-$f.png"; done
    buttons=$(sed -n 's/^button //p' "$out" | tr -d '&\r' | sort | paste -sd' ')
    fonts=$(sed -n 's/^font //p' "$out" | tr -d '\r')
    want=$(printf '%s\n%s\n' "$yes" "$no" | sort | paste -sd' ')
    if [ "$rc" != 0 ] || [ "$buttons" != "$want" ]; then
        echo "    FAIL: $name: buttons '$buttons', expected '$want' (exit status $rc): $(cat "$WORK/$name.err")"
        failed=1
    fi
    if [ "$(printf '%s\n' "$fonts" | grep -c .)" != 1 ] || ! grep -qxE 'Verdana|DejaVu Sans' <<<"$fonts"; then
        echo "    FAIL: $name: the windows draw in: $(printf '%s' "$fonts" | paste -sd',')"
        failed=1
    fi
    grep -q '^answer 7' "$out" || { echo "    FAIL: $name: the box was not answered No: $(cat "$out")"; failed=1; }
    echo "    $name: $buttons; $fonts"
done <<'EOF'
0 pt Sim Não
1 en Yes No
2 es Sí No
EOF
exit $failed
