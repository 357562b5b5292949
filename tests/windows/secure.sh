#!/usr/bin/env bash
# The link's login and sealed frames on Windows, with the libsodium that
# windows/build-sodium.sh cross-built: secure-smoke.exe of the 64-bit build
# and of the 32-bit one, each under wine from a folder of its own, must log
# in and carry frames; with a wrong password on one side each must refuse.
#   tests/windows/secure.sh WINDOWS_OUT WORK
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WOUT=$(cd "$1" && pwd) WORK=$2/secure
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
rm -rf "$WORK" && mkdir -p "$WORK"
failed=0
fail() { echo "    FAIL: $*"; failed=1; }

C=$WINEPREFIX/drive_c
for bits in 64 32; do
    if [ "$bits" = 64 ]; then
        exe=$WOUT/build/bin/secure-smoke.exe loader=$WINE64 format=pei-x86-64
    else
        exe=$WOUT/bridge32/bin/secure-smoke.exe loader=wine format=pei-i386
    fi
    [ -f "$exe" ] || { fail "no $exe"; continue; }
    x86_64-w64-mingw32-objdump -f "$exe" 2>/dev/null | grep -q "file format $format" \
        || fail "$bits-bit: $exe is not $format: $(x86_64-w64-mingw32-objdump -f "$exe" 2>&1 | grep format)"
    dir=$C/secure$bits
    rm -rf "$dir" && mkdir -p "$dir" && cp "$exe" "$dir/"
    run() { (cd "$dir" && timeout -k 5 60 "$loader" secure-smoke.exe "$@" 2>&1 </dev/null | tr -d '\r'); }

    rc=0; out=$(run) || rc=$?
    [ "$rc" = 0 ] && [ "$out" = "secure-smoke: ok" ] || fail "$bits-bit: exit status $rc: $out"

    # The PC's password differs from the terminal's: the terminal refuses.
    rc=0; out=$(run 1234 4321) || rc=$?
    [ "$rc" = 1 ] && grep -q "the terminal refused the PC's proof" <<<"$out" \
        || fail "$bits-bit, wrong password: exit status $rc: $out"
    [ "$failed" = 0 ] && echo "    $bits-bit: logged in and sealed; a wrong password refused"
done
exit "$failed"
