#!/usr/bin/env bash
# One version everywhere, the one in VERSION: every program's Windows
# version resource (what Properties shows), the MSI's, and --version of
# orvbridge, orvterm and orvscramble; orvbridge --help names its bitness and
# sends nobody to a file that does not ship.
#   tests/windows/version.sh LINUX_BUILD WINDOWS_OUT
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=$1 WOUT=$(cd "$2" && pwd)
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
VERSION=$(head -n 1 "$ROOT/VERSION" | tr -d ' \r')
S=$WOUT/OrvSuite-win64
failed=0
fail() { echo "    FAIL: $*"; failed=1; }

# The resource's strings, name then value, as UTF-16 text in the file.
resource() { strings -el "$1" | grep -A1 -xF "$2" | sed -n 2p; }
for exe in OrvRegistros OrvEnvio OrvDigitais OrvConfig orvscramble orvterm orvbridge; do
    [ "$(resource "$S/$exe.exe" ProductName)" = "Orv suite" ] || fail "$exe.exe: product name '$(resource "$S/$exe.exe" ProductName)'"
    [ "$(resource "$S/$exe.exe" ProductVersion)" = "$VERSION" ] || fail "$exe.exe: version '$(resource "$S/$exe.exe" ProductVersion)'"
    [ -n "$(resource "$S/$exe.exe" FileDescription)" ] || fail "$exe.exe: no description"
done
[ "$(msiinfo export "$WOUT/OrvSuite-win64.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')" = "$VERSION" ] \
    || fail "the MSI's version is not $VERSION"

out() { "$@" 2>&1 </dev/null | tr -d '\r'; }
[ "$(out wine "$S/orvbridge.exe" --version)" = "orvbridge $VERSION 32-bit (Orv suite)" ] \
    || fail "orvbridge.exe --version: $(out wine "$S/orvbridge.exe" --version)"
for tool in orvterm orvscramble; do
    [ "$(out "$WINE64" "$S/$tool.exe" --version)" = "$tool $VERSION (Orv suite)" ] \
        || fail "$tool.exe --version: $(out "$WINE64" "$S/$tool.exe" --version)"
    [ "$(out "$LINUX/bin/$tool" --version)" = "$tool $VERSION (Orv suite)" ] \
        || fail "$tool --version: $(out "$LINUX/bin/$tool" --version)"
done

help=$(out wine "$S/orvbridge.exe" --help)
grep -q "^orvbridge 32-bit:" <<<"$help" || fail "orvbridge --help does not name its bitness"
! grep -q "docs/\|\.md" <<<"$help" || fail "orvbridge --help sends to a file that does not ship"
grep -q "orvbridge.txt" <<<"$help" && [ -f "$S/orvbridge.txt" ] || fail "orvbridge --help names no guide that ships"
exit $failed
