#!/usr/bin/env bash
# The MSI under wine's msiexec, as an administrator deploys it: a silent
# install into the host's programs folder, an upgrade from an older version
# in place, a downgrade refused, an uninstall; the files of the host and of
# the programs in that folder byte for byte as they were at every step.
#   tests/windows/msi.sh WINDOWS_OUT WORK
# Run from tests/windows/run.sh, inside its wine prefix (WINEPREFIX set).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WOUT=$(cd "$1" && pwd) WORK=$2/msi
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_env "$WINEPREFIX"
export WINEQT_QPA_PLATFORM=offscreen
NEW=$WOUT/OrvSuite-win64.msi
STAGE=$WOUT/OrvSuite-win64
VERSION=$(head -n 1 "$ROOT/VERSION" | tr -d ' \r')
[ -f "$NEW" ] || { echo "    FAIL: no $NEW"; exit 1; }
rm -rf "$WORK" && mkdir -p "$WORK"
fail() { echo "    FAIL: $*"; exit 1; }

# An older version: the same files and one the newer one no longer has.
cp -r "$STAGE" "$WORK/old-stage"
printf 'only in 0.9.0\r\n' >"$WORK/old-stage/antigo.txt"
bash "$ROOT/windows/msi.sh" "$WORK/old-stage" "$WORK/old.msi" 0.9.0 >/dev/null
OLD_W=$(winepath -w "$WORK/old.msi") NEW_W=$(winepath -w "$NEW")

HOST=$WINEPREFIX/drive_c/msihost
P=$HOST/programs
rm -rf "$HOST" && mkdir -p "$P/platforms"
printf '0\r\n' >"$HOST/cfglan.ini"
printf 'tipo_banco: access\r\n' >"$HOST/bc_config.ini"
printf '1\r\n1\r\n127.0.0.1\r\n4\r\n5005\r\n0\r\n' >"$P/Config001.cfg"
printf '01 00000000000000000123 05/03/2016 14:07\r\n' >"$P/registros.txt"
head -c 300 /dev/urandom >"$P/registros-001.jnl"
cp "$P/registros-001.jnl" "$P/registros-001.jnl.7"
printf '19/12/2026 - 01:00 - Processo concluído\r\n' >"$P/Log-orvel.txt"
printf '00000000000000000010José\r\n' >"$P/fun_sai.txt"
printf '[5005]\r\nPassword=2718\r\n' >"$P/orvbridge.ini"
printf 'started\r\n' >"$P/orvbridge.log"
printf ';Fechar\r\n' >"$P/tessalon-trad.txt"
# A file someone put into a folder of the package's own.
printf 'nota\r\n' >"$P/platforms/nota.txt"
# The files under the host's folder that package $1 did not bring: their sums.
record_host_files() {
    (cd "$HOST" && find . -type f | LC_ALL=C sort \
        | grep -vxFf <(cd "$1" && find . -type f | sed 's|^\.|./programs|') \
        | xargs -d '\n' sha256sum) >"$WORK/host.sums"
}
record_host_files "$STAGE"
same_host_files() {
    (cd "$HOST" && sha256sum --quiet -c "$WORK/host.sums") >"$WORK/check.txt" 2>&1 \
        || fail "$1: the host's files changed: $(cat "$WORK/check.txt")"
}
msiexec() { timeout -k 5 180 "$WINE64" msiexec "$@" /qn >>"$WORK/msiexec.txt" 2>&1 </dev/null; }
installed_version() {
    "$WINE64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' \
        | awk '/^HKEY/ {v=""; orv=0} /DisplayVersion/ {v=$3} /DisplayName +REG_SZ +Orv suite$/ {orv=1} orv && v {print v; orv=0}'
}
# Every file of stage $1 in the programs folder, byte for byte.
has_stage() {
    local f
    while IFS= read -r f; do cmp -s "$1/$f" "$P/$f" || fail "$2: $f not installed as packed"; done \
        < <(cd "$1" && find . -type f | sed 's|^\./||')
}

# Without a folder named nothing is installed anywhere.
rc=0; msiexec /i "$OLD_W" || rc=$?
[ "$rc" != 0 ] || fail "installed without INSTALLDIR"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Orv" ] && [ ! -e "$P/OrvRegistros.exe" ] || fail "files installed without INSTALLDIR"

# The older version, silently, into the programs folder.
msiexec /i "$OLD_W" INSTALLDIR='C:\msihost\programs' || fail "install of 0.9.0: status $?: $(tail -3 "$WORK/msiexec.txt")"
has_stage "$WORK/old-stage" "0.9.0"
same_host_files "install"
# It runs from there: the DLLs and plugins it needs came with it.
(cd "$P" && "$WINE64" orvterm.exe --version) | tr -d '\r' | grep -qx "orvterm $VERSION (Orv suite)" \
    || fail "the installed orvterm.exe does not start"
# The programs write beside themselves after the install.
printf '01 00000000000000000007 31/12/2026 23:59\r\n' >>"$P/registros.txt"
printf 'x\r\n' >>"$P/Log-orvel.txt"
printf '5\r\n1\r\n10.0.0.5\r\n4\r\n5005\r\n0\r\n' >"$P/Config005.cfg"
record_host_files "$WORK/old-stage"

# The newer one over it, without naming the folder again: in place.
msiexec /i "$NEW_W" || fail "upgrade: status $?: $(tail -3 "$WORK/msiexec.txt")"
has_stage "$STAGE" "upgrade"
[ ! -e "$P/antigo.txt" ] || fail "upgrade: the old version's antigo.txt is left"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Orv" ] || fail "upgrade: installed into Program Files"
[ "$(installed_version | paste -sd' ')" = "$VERSION" ] || fail "upgrade: installed versions: $(installed_version | paste -sd' ')"
same_host_files "upgrade"

# An older package over the newer one is refused and changes nothing.
rc=0; msiexec /i "$OLD_W" || rc=$?
[ "$rc" != 0 ] || fail "the downgrade was not refused"
has_stage "$STAGE" "downgrade"
[ "$(installed_version | paste -sd' ')" = "$VERSION" ] || fail "downgrade: installed versions: $(installed_version | paste -sd' ')"

# Uninstalled: every file it installed is gone, every other file stays.
msiexec /x "$NEW_W" || fail "uninstall: status $?: $(tail -3 "$WORK/msiexec.txt")"
left=$(cd "$STAGE" && find . -type f | sed 's|^\./||' | while IFS= read -r f; do [ ! -e "$P/$f" ] || echo "$f"; done)
[ -z "$left" ] || fail "uninstall left: $left"
[ -z "$(installed_version)" ] || fail "uninstall: still registered: $(installed_version)"
same_host_files "uninstall"
echo "    installed 0.9.0, upgraded to $VERSION in place, downgrade refused, uninstalled; $(wc -l <"$WORK/host.sums") host files unchanged"
