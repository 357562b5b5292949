#!/usr/bin/env bash
# The Windows programs, unzipped from OrvSuite-win64.zip into host folders of a
# fresh wine prefix, against the Linux terminal emulator over loopback TCP.
# Headless: the offscreen platform, no display, no Mono or Gecko.
#   tests/windows/run.sh LINUX_BUILD WINDOWS_OUT [TEST...]
# Ends with "N passed, N failed"; exits non-zero when any failed.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=$(cd "$1" && pwd)
WOUT=$(cd "$2" && pwd)
shift 2
ZIP=$WOUT/OrvSuite-win64.zip
HELPERS=$WOUT/build/bin
ORVTERM=$LINUX/bin/orvterm
WORK=$WOUT/tests
SHOTS=$WOUT/screenshots
[ -f "$ZIP" ] || { echo "no $ZIP: run ./do windows first" >&2; exit 2; }
[ -x "$ORVTERM" ] || { echo "no $ORVTERM: build the Linux suite first" >&2; exit 2; }

rm -rf "$WORK" && mkdir -p "$WORK" "$SHOTS"
. "$ROOT/tests/support/wine-prefix.sh"
wine_prefix_create "$WORK/prefix" || exit 1
# Wine keeps QT_* variables from Windows programs; WINE + the name passes one.
export WINEQT_QPA_PLATFORM=offscreen
C=$WINEPREFIX/drive_c
# Tests run in subshells: the emulators' ids are kept in a file.
EMU_PIDS=$WORK/emulators.pids
: >"$EMU_PIDS"

cleanup() {
    local p
    while read -r p; do kill "$p" 2>/dev/null; done <"$EMU_PIDS"
    wineserver -k 2>/dev/null
}
trap cleanup EXIT

# --- helpers -------------------------------------------------------------

fail() { echo "    FAIL: $*"; return 1; }

# Registers DLL (a Windows path) with REGSVR32 in the current prefix. A fresh
# prefix's services may still be starting on a loaded machine: a second try
# once the server has settled, and what regsvr32 said when both fail.
register_dll() {
    local regsvr32=$1 dll=$2 out=$WORK/regsvr32.out try
    for try in 1 2; do
        timeout -k 5 120 wine "$regsvr32" /s "$dll" >"$out" 2>&1 </dev/null && return 0
        wineserver -w 2>/dev/null || true
    done
    fail "$regsvr32 $dll failed: $(tail -n 5 "$out")"
}

# A host folder C:\NAME with the zip unpacked as its programs folder, and
# nothing else in it. Prints the programs folder (a Linux path).
new_host() {
    local dir=$C/$1/programs
    rm -rf "$C/$1" && mkdir -p "$dir"
    unzip -q "$ZIP" -d "$dir"
    echo "$dir"
}

# Starts an emulator on a free loopback port; sets EMU_PORT and EMU_STATE.
start_emulator() {
    local state=$1; shift
    local log=$state.log
    "$ORVTERM" serve --state "$state" --tcp 127.0.0.1:0 --password 0 "$@" >"$log" 2>&1 &
    EMU_PID=$!
    echo "$EMU_PID" >>"$EMU_PIDS"
    EMU_STATE=$state
    local i
    for i in $(seq 100); do
        EMU_PORT=$(sed -n 's/^listening tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$log")
        [ -n "$EMU_PORT" ] && return 0
        sleep 0.1
    done
    echo "emulator did not start: $(cat "$log")" >&2
    return 1
}

stop_emulator() {
    kill "$EMU_PID" 2>/dev/null
    wait "$EMU_PID" 2>/dev/null
}

# Config###.cfg for a TCP/IP terminal: six CR LF lines.
write_cfg() {
    local dir=$1 file=$2 number=$3 port=$4
    printf '%s\r\n1\r\n127.0.0.1\r\n4\r\n%s\r\n0\r\n' "$number" "$port" >"$dir/$file"
}

# Runs a Windows program from its own folder; never longer than two minutes.
# Sets RC; standard output and error go to $dir/out.txt.
run_exe() {
    local dir=$1 exe=$2; shift 2
    (cd "$dir" && timeout -k 5 120 "$WINE64" "$exe" "$@" >"$dir/out.txt" 2>&1 </dev/null)
    RC=$?
}

cp1252() { printf '%s' "$1" | iconv -f UTF-8 -t WINDOWS-1252; }

# True when the last line of FILE ends with TEXT (UTF-8 given, file in cp1252).
log_ends_with() {
    local last
    last=$(tail -n 1 "$1" | tr -d '\r' | iconv -f WINDOWS-1252 -t UTF-8)
    [[ "$last" == *" - $2" ]] || { echo "    last log line: $last"; return 1; }
}

# --- tests ---------------------------------------------------------------

# An unattended collection over TCP: registros.txt byte for byte, CR LF, after
# what the file already held; the terminal marks them collected; a second run
# adds only the new punch.
test_registros_tcp() {
    local d; d=$(new_host coleta)
    start_emulator "$WORK/coleta.sqlite" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 123 --at "2016-03-05 14:07"
    "$ORVTERM" punch --state "$EMU_STATE" --user 7 --at "2026-12-31 23:59"
    "$ORVTERM" punch --state "$EMU_STATE" --user 65535 --at "2026-01-01 00:00"
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    printf 'kept line\r\n' >"$d/registros.txt"
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt")" || return 1
    printf 'kept line\r\n01 00000000000000000123 05/03/2016 14:07\r\n01 00000000000000000007 31/12/2026 23:59\r\n01 00000000000000065535 01/01/2026 00:00\r\n' >"$WORK/expected"
    cmp "$WORK/expected" "$d/registros.txt" || fail "registros.txt differs: $(od -c "$d/registros.txt" | head)" || return 1
    log_ends_with "$d/Log-orvel.txt" "Processo concluído" || fail "no closing line in the run log" || return 1
    [ "$("$ORVTERM" show --state "$EMU_STATE" punches | grep -c collected)" = 3 ] || fail "punches not marked collected" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 8 --at "2026-02-03 04:05"
    run_exe "$d" OrvRegistros.exe 01 /coleta
    [ "$RC" = 0 ] || fail "second run: exit status $RC" || return 1
    printf '01 00000000000000000008 03/02/2026 04:05\r\n' >>"$WORK/expected"
    cmp "$WORK/expected" "$d/registros.txt" || fail "second run: registros.txt differs" || return 1
    stop_emulator
}

# The failures an unattended run meets: each goes to the run log, nothing is
# written to registros.txt, the exit status is non-zero and nobody is waited for.
test_registros_failures() {
    local d; d=$(new_host falhas)
    run_exe "$d" OrvRegistros.exe "02 /coleta"
    [ "$RC" != 0 ] || fail "missing settings: exit status 0" || return 1
    log_ends_with "$d/Log-orvel.txt" "Arquivo não encontrado" || return 1
    # A port nobody listens on.
    write_cfg "$d" Config003.cfg 3 1
    run_exe "$d" OrvRegistros.exe "03 /coleta"
    [ "$RC" != 0 ] || fail "no terminal: exit status 0" || return 1
    log_ends_with "$d/Log-orvel.txt" "Não foi possível conectar com o equipamento" || return 1
    start_emulator "$WORK/falhas.sqlite" --refuse LoadPunchRecords:3 || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 1 --at "2026-01-01 10:00"
    write_cfg "$d" Config004.cfg 1 "$EMU_PORT"
    run_exe "$d" OrvRegistros.exe "04 /coleta"
    [ "$RC" != 0 ] || fail "refused load: exit status 0" || return 1
    log_ends_with "$d/Log-orvel.txt" "ERR_READ_FAIL" || return 1
    [ ! -s "$d/registros.txt" ] || fail "registros.txt written: $(cat "$d/registros.txt")" || return 1
    "$ORVTERM" show --state "$EMU_STATE" punches | grep -q pending || fail "the punch was marked collected" || return 1
    stop_emulator
}

# Another process holds Windows' lock on registros.txt: the collection waits
# for it and then appends whole lines after the other writer's.
test_registros_lock() {
    local d; d=$(new_host trava)
    cp "$HELPERS/orv-holdlock.exe" "$d/"
    start_emulator "$WORK/trava.sqlite" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 42 --at "2026-04-01 08:30"
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    printf 'before\r\n' >"$d/registros.txt"
    (cd "$d" && wine orv-holdlock.exe registros.txt 4000 >"$WORK/holdlock.out" 2>&1; date +%s.%N >"$WORK/released") &
    local holder=$! i
    for i in $(seq 200); do grep -q locked "$WORK/holdlock.out" 2>/dev/null && break; sleep 0.1; done
    grep -q locked "$WORK/holdlock.out" || fail "the lock was not taken: $(cat "$WORK/holdlock.out")" || return 1
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    local done_at; done_at=$(date +%s.%N)
    wait $holder
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt")" || return 1
    awk -v a="$done_at" -v b="$(cat "$WORK/released")" 'BEGIN { exit !(a >= b) }' \
        || fail "the collection ended before the lock was released" || return 1
    printf 'before\r\n01 00000000000000000042 01/04/2026 08:30\r\n' | cmp - "$d/registros.txt" \
        || fail "registros.txt differs: $(od -c "$d/registros.txt" | head)" || return 1
    stop_emulator
}

# A serial link: COM1 is mapped onto the emulator's pseudo-terminal, so the
# Win32 serial code of the link opens COMk as on a PC.
test_registros_serial() {
    local d; d=$(new_host serial)
    local link=$WORK/tty1 state=$WORK/serial.sqlite
    "$ORVTERM" punch --state "$state" --user 31 --at "2026-08-09 10:11"
    "$ORVTERM" serve --state "$state" --serial "$link" >"$state.log" 2>&1 &
    EMU_PID=$!
    echo "$EMU_PID" >>"$EMU_PIDS"
    local i
    for i in $(seq 100); do grep -q "listening serial" "$state.log" && break; sleep 0.1; done
    # Wine takes its COM ports from the registry when its services start.
    timeout -k 5 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null 2>&1 \
        || fail "COM1 not mapped" || return 1
    wineserver -k 2>/dev/null || true
    printf '1\r\n0\r\n1\r\n4\r\n0\r\n0\r\n' >"$d/Config001.cfg"
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/Log-orvel.txt" 2>/dev/null)" || return 1
    printf '01 00000000000000000031 09/08/2026 10:11\r\n' | cmp - "$d/registros.txt" \
        || fail "registros.txt: $(od -c "$d/registros.txt" | head)" || return 1
    "$ORVTERM" show --state "$state" punches | grep -q collected || fail "the punch was not marked collected" || return 1
    stop_emulator
}

# A lock held longer than the collector waits (a minute): the run gives up,
# says why in the run log, writes nothing and leaves the punch on the terminal.
test_registros_lock_timeout() {
    local d; d=$(new_host travada)
    cp "$HELPERS/orv-holdlock.exe" "$d/"
    start_emulator "$WORK/travada.sqlite" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 43 --at "2026-04-01 08:31"
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    printf 'before\r\n' >"$d/registros.txt"
    (cd "$d" && wine orv-holdlock.exe registros.txt 75000 >"$WORK/holdlock2.out" 2>&1) &
    local holder=$! i
    for i in $(seq 200); do grep -q locked "$WORK/holdlock2.out" 2>/dev/null && break; sleep 0.1; done
    grep -q locked "$WORK/holdlock2.out" || fail "the lock was not taken" || return 1
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    wait $holder
    [ "$RC" != 0 ] && [ "$RC" != 124 ] || fail "exit status $RC" || return 1
    iconv -f WINDOWS-1252 -t UTF-8 "$d/Log-orvel.txt" | grep -q "outro programa mantém o arquivo bloqueado" \
        || fail "run log: $(iconv -f WINDOWS-1252 -t UTF-8 "$d/Log-orvel.txt")" || return 1
    printf 'before\r\n' | cmp - "$d/registros.txt" || fail "registros.txt changed" || return 1
    "$ORVTERM" show --state "$EMU_STATE" punches | grep -q pending || fail "the punch was marked collected" || return 1
    stop_emulator
}

# A last line without its end that no collection of ours left (no journal
# says so) is kept and ended: the records start on a line of their own.
test_registros_unended_line() {
    local d; d=$(new_host rasgada)
    start_emulator "$WORK/rasgada.sqlite" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 5 --at "2026-05-06 07:08"
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    printf '01 00000000000000000001 01/01/2026 10:00\r\n01 0000000000000' >"$d/registros.txt"
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt")" || return 1
    printf '01 00000000000000000001 01/01/2026 10:00\r\n01 0000000000000\r\n01 00000000000000000005 06/05/2026 07:08\r\n' \
        | cmp - "$d/registros.txt" || fail "registros.txt: $(od -c "$d/registros.txt" | tail -5)" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 6 --at "2026-05-06 07:09"
    printf 'nota\r' >>"$d/registros.txt"
    run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "second run: exit status $RC" || return 1
    tail -c 48 "$d/registros.txt" | cmp - <(printf 'nota\r\n01 00000000000000000006 06/05/2026 07:09\r\n') \
        || fail "half-ended line: $(od -c "$d/registros.txt" | tail -5)" || return 1
    stop_emulator
}

# OrvEnvio unattended: the PC's clock, then the employee list from fun_sai.txt
# (Windows-1252 text), "998" disabling an employee.
test_envio() {
    local d; d=$(new_host envio)
    start_emulator "$WORK/envio.sqlite" || return 1
    "$ORVTERM" seed --state "$EMU_STATE" --users 2
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    : >"$C/envio/conexao_db.ini"
    { cp1252 "00000000000000000010José                "; printf '\r\n'
      printf '00000000000000000011998\r\n'; } >"$d/fun_sai.txt"
    run_exe "$d" OrvEnvio.exe "01 /datahora /lista"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt") $(cat "$d/Log-orvel.txt" 2>/dev/null)" || return 1
    local records; records=$("$ORVTERM" show --state "$EMU_STATE" records)
    grep -q "^user 10 aux [0-9]* kind 10 .* enabled" <<<"$records" || fail "user 10 not written: $records" || return 1
    grep -q "^user 11 aux [0-9]* kind 10 .* disabled" <<<"$records" || fail "user 11 not disabled: $records" || return 1
    local clock; clock=$("$ORVTERM" show --state "$EMU_STATE" --json info | sed 's/.*"clock":"\([^"]*\)".*/\1/')
    local drift=$(( $(date +%s) - $(date -d "$clock" +%s) ))
    [ "${drift#-}" -lt 300 ] || fail "terminal clock $clock, PC $(date '+%F %T')" || return 1
    grep -q "Processo concluído" <(iconv -f WINDOWS-1252 -t UTF-8 "$d/Log-orvel.txt") \
        || fail "run log: $(cat "$d/Log-orvel.txt")" || return 1
    stop_emulator
}

# OrvConfig's window loaded from a settings file, drawn to a PNG.
test_config_window() {
    local d; d=$(new_host config)
    cp "$HELPERS/orvconfig-shot.exe" "$d/"
    printf '5\r\n1\r\n192.168.0.20\r\n2\r\n5005\r\n0\r\n' >"$d/Config005.cfg"
    run_exe "$d" orvconfig-shot.exe 'C:\config\programs' 5 'C:\config\OrvConfig.png'
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt")" || return 1
    grep -q "terminal 5 type 1 address 192.168.0.20 rate 2 port 5005" "$d/out.txt" \
        || fail "window: $(cat "$d/out.txt")" || return 1
    cp "$C/config/OrvConfig.png" "$SHOTS/OrvConfig.png"
    [ "$(head -c 8 "$SHOTS/OrvConfig.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "not a PNG" || return 1
}

# Windows that nobody could see or close end the run instead of waiting.
test_no_wait_without_display() {
    local d; d=$(new_host semtela)
    printf '1\r\n1\r\n127.0.0.1\r\n4\r\n1\r\n0\r\n' >"$d/Config001.cfg"
    run_exe "$d" OrvConfig.exe 1
    [ "$RC" != 0 ] && [ "$RC" != 124 ] && [ "$RC" != 137 ] || fail "OrvConfig: exit status $RC" || return 1
    run_exe "$d" OrvEnvio.exe 01
    [ "$RC" != 0 ] && [ "$RC" != 124 ] && [ "$RC" != 137 ] || fail "OrvEnvio: exit status $RC" || return 1
}

# OrvDigitais' form against a host database: the terminal's templates saved
# into it, both lists printed, the window drawn to a PNG.
digitais() {
    local name=$1 schema=$2 how=$3
    local d; d=$(new_host "$name")
    cp "$HELPERS/orvdigitais-demo.exe" "$d/"
    start_emulator "$WORK/$name.sqlite" || return 1
    "$ORVTERM" seed --state "$EMU_STATE" --users 3 --templates 3
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    local db
    if [ "$how" = file ]; then
        db=$C/$name/zelvar.dat
    else
        # Through ODBC: wine's ODBC passes to the system's unixODBC drivers.
        db=$WORK/$name-host.sqlite
        { printf '\xff\xfe'; printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=MSDASQL.1;Persist Security Info=False;Extended Properties="DRIVER=SQLite3;Database=%s"\r\n' "$db" | iconv -f UTF-8 -t UTF-16LE; } >"$d/DB.UDL"
    fi
    cat "$ROOT/tests/fixtures/hostdb/sqlite/$schema-schema.sql" "$ROOT/tests/fixtures/hostdb/sqlite/$schema-sample.sql" \
        | sqlite3 "$db" || return 1
    run_exe "$d" orvdigitais-demo.exe "C:\\$name\\programs" 01 refresh mark-terminal all save print \
        screenshot "C:\\$name\\OrvDigitais.png"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$d/out.txt")" || return 1
    grep -q "terminal list (3 rows)" "$d/out.txt" || fail "terminal list: $(cat "$d/out.txt")" || return 1
    grep -q "Ana Souza" "$d/out.txt" || fail "no names from the host database: $(cat "$d/out.txt")" || return 1
    # Each terminal template is stored, in the stored layout: the first value
    # as a sign byte and four bytes of magnitude.
    local user
    for user in 1 2 3; do
        local first; first=$("$ORVTERM" show --state "$EMU_STATE" --json records \
            | grep "\"user\":$user," | grep '"kind":0,' | sed 's/.*"data":\[\(-\?[0-9]*\).*/\1/')
        local want; want=$(printf '%02X%08X' $((first >= 0)) $((first < 0 ? -first : first)))
        local got; got=$(stored_prefix "$db" "$schema" "$user")
        [ "$got" = "$want" ] || fail "user $user: stored $got, terminal's first value $first ($want)" || return 1
    done
    cp "$C/$name/OrvDigitais.png" "$SHOTS/OrvDigitais-$name.png"
    stop_emulator
}

# The first five bytes of user $3's one 1771-byte template of finger 0.
stored_prefix() {
    if [ "$2" = older ]; then
        sqlite3 "$1" "SELECT substr(hex(TEMPLATE), 1, 10) FROM TEMPLATES_USUARIO
                      WHERE COD_USUARIO = $3 AND DEDO = 0 AND length(TEMPLATE) = 1771"
    else
        sqlite3 "$1" "SELECT substr(hex(d.template), 1, 10) FROM funcionarios_digitais d
                      JOIN funcionarios f ON f.id = d.funcionario_id
                      WHERE f.n_identificador = '$3' AND d.dedo = 0 AND length(d.template) = 1771"
    fi
}

test_digitais_sqlite() { digitais digitais older file; }
test_digitais_odbc() { digitais digitais-odbc newer odbc; }

# The strict test control DLL registered by REGSVR32 (a Windows path) in a
# fresh prefix NAME, and one unattended collection of two punches through it
# from host folder HOST, checked on both sides. Sets D (the programs folder)
# and STATE (the control's state file).
collect_through_control() {
    local name=$1 dll=$2 regsvr32=$3 host=$4
    [ -f "$dll" ] || fail "no test control built: $dll" || return 1
    wine_prefix_create "$WORK/prefix-$name" >/dev/null || return 1
    C=$WINEPREFIX/drive_c
    mkdir -p "$C/$name"
    cp "$dll" "$C/$name/"
    register_dll "$regsvr32" "C:\\$name\\orvtestcontrol.dll" || return 1
    D=$(new_host "$host")
    STATE=$WORK/$name.state
    printf 'number 1\npassword 0\npunch 123 2016 3 5 14 7 0\npunch 7 2026 12 31 23 59 0\n' >"$STATE"
    export ORV_TESTCONTROL_STATE; ORV_TESTCONTROL_STATE=$(winepath -w "$STATE")
    printf '1\r\n1\r\n192.168.0.20\r\n4\r\n5005\r\n0\r\n' >"$D/Config001.cfg"
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "exit status $RC: $(cat "$D/out.txt") $(cat "$D/Log-orvel.txt" 2>/dev/null)" || return 1
    printf '01 00000000000000000123 05/03/2016 14:07\r\n01 00000000000000000007 31/12/2026 23:59\r\n' \
        | cmp - "$D/registros.txt" || fail "registros.txt: $(od -c "$D/registros.txt" | head)" || return 1
    grep -q '^punch 123 2016 3 5 14 7 1$' "$STATE" && grep -q '^punch 7 2026 12 31 23 59 1$' "$STATE" \
        || fail "not marked collected: $(cat "$STATE")" || return 1
    grep -q '^count 33 1$' "$STATE" || fail "FinishPunchCollection not called once: $(grep ^count "$STATE")" || return 1
    grep -q '^transport tcp 5005 192.168.0.20$' "$STATE" || fail "transport: $(grep ^transport "$STATE")" || return 1
    ! grep -q '^violation' "$STATE" || fail "the control refused calls: $(grep ^violation "$STATE")" || return 1
}

# The maker's control in process: the strict test control registered in a
# prefix of its own stands in for it. With it registered the programs use it
# by default, and the link when ORV_TERMINAL=link says so.
test_registros_control() {
    collect_through_control control "$HELPERS/orvtestcontrol.dll" regsvr32 controle || return 1
    local d=$D state=$STATE
    ! grep -q 'orvbridge' "$d/out.txt" && [ ! -e "$d/orvbridge.log" ] || fail "a bridge was started" || return 1
    # The setting takes the link instead, to the emulator; the control is untouched.
    start_emulator "$WORK/controle.sqlite" || return 1
    "$ORVTERM" punch --state "$EMU_STATE" --user 9 --at "2026-07-08 09:10"
    write_cfg "$d" Config001.cfg 1 "$EMU_PORT"
    cp "$state" "$WORK/control.before"
    ORV_TERMINAL=link run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" = 0 ] || fail "link: exit status $RC: $(cat "$d/out.txt")" || return 1
    tail -n 1 "$d/registros.txt" | cmp - <(printf '01 00000000000000000009 08/07/2026 09:10\r\n') \
        || fail "link: $(tail -n 2 "$d/registros.txt")" || return 1
    cmp -s "$state" "$WORK/control.before" || fail "the control was used despite ORV_TERMINAL=link" || return 1
    stop_emulator
}

# A control registered only for 32-bit programs: the 64-bit program starts
# the zip's orvbridge.exe (32-bit) itself, collects through it over loopback,
# and leaves no bridge behind, also when the program is killed mid-call.
test_registros_control32() {
    collect_through_control control32 "$WOUT/bridge32/bin/orvtestcontrol.dll" \
        'C:\windows\syswow64\regsvr32.exe' controle32 || return 1
    local d=$D state=$STATE
    grep -q 'started with standard input' "$d/orvbridge.log" && grep -q 'stopped' "$d/orvbridge.log" \
        || fail "the bridge's log: $(cat "$d/orvbridge.log" 2>/dev/null)" || return 1
    ! pgrep -f 'controle32.programs.orvbridge' >/dev/null || fail "a bridge is left running" || return 1
    # Killed while the control stalls in the list: the bridge sees its input
    # close and ends too, once the stalled call has returned (5 s).
    printf 'punch 8 2026 2 3 4 5 0\nstall 13 5000\n' >>"$state"
    (cd "$d" && exec "$WINE64" OrvRegistros.exe "01 /coleta" >"$d/out2.txt" 2>&1 </dev/null) &
    local program=$! i
    for i in $(seq 300); do pgrep -f 'controle32.programs.orvbridge' >/dev/null && break; sleep 0.1; done
    pgrep -f 'controle32.programs.orvbridge' >/dev/null || fail "no bridge was started: $(cat "$d/out2.txt")" || return 1
    sleep 2
    kill -KILL "$program"
    wait "$program" 2>/dev/null
    for i in $(seq 150); do pgrep -f 'controle32.programs.orvbridge' >/dev/null || break; sleep 0.1; done
    ! pgrep -f 'controle32.programs.orvbridge' >/dev/null || fail "the bridge outlived the killed program" || return 1
    # Without its bridge beside it, the 32-bit control is a clear failure.
    local n; n=$(new_host semponte)
    rm "$n/orvbridge.exe"
    printf 'number 1\npassword 0\npunch 123 2016 3 5 14 7 0\n' >"$state"
    cp "$d/Config001.cfg" "$n/"
    run_exe "$n" OrvRegistros.exe "01 /coleta"
    [ "$RC" != 0 ] || fail "no bridge: exit status 0" || return 1
    log_ends_with "$n/Log-orvel.txt" "Não foi possível conectar com o equipamento" || return 1
    grep -q "orvbridge.exe is missing" "$n/out.txt" || fail "no bridge: no reason given: $(cat "$n/out.txt")" || return 1
    [ ! -s "$n/registros.txt" ] || fail "no bridge: records written: $(cat "$n/registros.txt")" || return 1
}

# ORV_TERMINAL=control where no control is registered: a clear failure.
test_registros_control_missing() {
    local d; d=$(new_host semcontrole)
    write_cfg "$d" Config001.cfg 1 5005
    ORV_TERMINAL=control run_exe "$d" OrvRegistros.exe "01 /coleta"
    [ "$RC" != 0 ] || fail "exit status 0" || return 1
    log_ends_with "$d/Log-orvel.txt" "Não foi possível conectar com o equipamento" || return 1
    grep -q "SB100PCLib.SB100PC" "$d/out.txt" || fail "no reason given: $(cat "$d/out.txt")" || return 1
}

. "$ROOT/tests/windows/timing.sh"
# Scripts of their own, each in this run's prefix.
test_serial_speed() { bash "$ROOT/tests/windows/serial-speed.sh" "$LINUX" "$WOUT" "$WORK"; }
test_look() { bash "$ROOT/tests/windows/look.sh" "$WOUT" "$WORK"; }
test_msi() { bash "$ROOT/tests/windows/msi.sh" "$WOUT" "$WORK"; }
test_bridge_unit() { bash "$ROOT/tests/windows/bridge-unit.sh" "$LINUX" "$WOUT" "$WORK"; }
test_version() { bash "$ROOT/tests/windows/version.sh" "$LINUX" "$WOUT"; }
test_secure() { bash "$ROOT/tests/windows/secure.sh" "$WOUT" "$WORK"; }

# --- runner --------------------------------------------------------------

TESTS=("$@")
[ ${#TESTS[@]} -gt 0 ] || TESTS=($(declare -F | awk '$3 ~ /^test_/ {print substr($3, 6)}'))
passed=0 failed=0 failures=()
for t in "${TESTS[@]}"; do
    echo "windows: $t"
    if ( set -e; "test_$t" ); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)); failures+=("$t")
    fi
done
echo "windows tests: $passed passed, $failed failed${failures:+ (${failures[*]})}"
[ "$failed" = 0 ]
