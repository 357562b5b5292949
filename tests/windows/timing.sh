# Slow and stuck controls for OrvRegistros.exe: sourced by tests/windows/run.sh,
# whose helpers and variables it uses. In process against the 64-bit strict
# test control, and through the program's own orvbridge.exe for the 32-bit
# one: long lists and long calls are collected in one run, a call past its
# limit ends the run, and the terminal is enabled again whenever the control
# returns.

# A prefix of its own with the test control of BITS (64 or 32) registered,
# made once for these tests; exports WINEPREFIX and sets C.
timing_prefix() {
    local bits=$1 dir=$WORK/prefix-timing$1
    if [ -f "$dir/.registered" ]; then
        wine_prefix_env "$dir"
    else
        wine_prefix_create "$dir" >/dev/null || return 1
        local dll=$HELPERS/orvtestcontrol.dll regsvr32=regsvr32
        if [ "$bits" = 32 ]; then
            dll=$WOUT/bridge32/bin/orvtestcontrol.dll regsvr32='C:\windows\syswow64\regsvr32.exe'
        fi
        [ -f "$dll" ] || fail "no test control built: $dll" || return 1
        mkdir -p "$dir/drive_c/control$bits"
        cp "$dll" "$dir/drive_c/control$bits/"
        register_dll "$regsvr32" "C:\\control$bits\\orvtestcontrol.dll" || return 1
        touch "$dir/.registered"
    fi
    C=$WINEPREFIX/drive_c
}

# A host HOST for terminal 1 behind the test control, with COUNT punches of
# distinct users and the fault lines FAULTS in the control's state. Sets D
# (the programs folder), STATE and EXPECTED (the registros.txt they give).
timing_host() {
    local host=$1 count=$2 faults=${3:-}
    D=$(new_host "$host")
    STATE=$WORK/$host.state EXPECTED=$WORK/$host.expected
    { printf 'number 1\npassword 0\nenabled 1\n'
      awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "punch %d 2026 %d %d %d %d 0\n", i, 1 + i % 12, 1 + i % 28, i % 24, i % 60 }'
      [ -z "$faults" ] || printf '%b' "$faults"; } >"$STATE"
    awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "01 %020d %02d/%02d/2026 %02d:%02d\r\n", i, 1 + i % 28, 1 + i % 12, i % 24, i % 60 }' >"$EXPECTED"
    export ORV_TESTCONTROL_STATE; ORV_TESTCONTROL_STATE=$(winepath -w "$STATE")
    printf '1\r\n1\r\n192.168.0.20\r\n4\r\n5005\r\n0\r\n' >"$D/Config001.cfg"
}

# The whole list is in registros.txt once, marked collected, Finish called
# once and the terminal enabled.
collected_whole() {
    local what=$1 count=$2
    [ "$RC" = 0 ] || fail "$what: exit status $RC: $(cat "$D/out.txt") $(cat "$D/Log-orvel.txt" 2>/dev/null)" || return 1
    cmp -s "$EXPECTED" "$D/registros.txt" || fail "$what: registros.txt has $(wc -l <"$D/registros.txt") lines, not the $count expected" || return 1
    [ "$(grep -c '^punch .* 1$' "$STATE")" = "$count" ] || fail "$what: not every punch marked collected" || return 1
    grep -q '^count 33 1$' "$STATE" || fail "$what: FinishPunchCollection not called once: $(grep ^count "$STATE")" || return 1
    grep -q '^enabled 1$' "$STATE" || fail "$what: the terminal was left disabled" || return 1
    ! grep -q '^violation' "$STATE" || fail "$what: the control refused calls: $(grep ^violation "$STATE")" || return 1
}

# Seconds since the epoch, with a fraction.
now() { date +%s.%N; }
took_less() { awk -v a="$1" -v b="$(now)" -v s="$2" 'BEGIN { exit !(b - a < s) }'; }

# In process: a list slow per record and a Load longer than any fixed wall.
test_timing_in_process() {
    timing_prefix 64 || return 1
    timing_host lento 1000 'stall 14 10\n'
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    collected_whole "1,000 punches at 10 ms each" 1000 || return 1
    timing_host carga 3 'stall 13 12000\n'
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    collected_whole "a Load of 12 s" 3 || return 1
    timing_host abertura 3 'stall 44 7000\n'
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    collected_whole "an OpenConnection of 7 s" 3 || return 1
}

# In process, a call that never returns ends the run within its limit: a line
# in the run log, a non-zero status, and the process ends although the
# control's thread is stuck and its DLL's clean-up would wait for it.
test_timing_in_process_hang() {
    timing_prefix 64 || return 1
    local what faults limits start
    for what in load call; do
        if [ "$what" = load ]; then
            faults='stall 13 -1\nexit_waits 1\n' limits='ControlListCapMs=2000\r\n'
        else
            faults='stall 106 -1\nexit_waits 1\n' limits='ControlCallCapMs=1000\r\n'
        fi
        timing_host "trava-$what" 3 "$faults"
        printf "$limits" >"$D/orvlink.ini"
        start=$(now)
        if [ "$what" = load ]; then
            run_exe "$D" OrvRegistros.exe "01 /coleta"
        else
            # OrvEnvio's clock is one plain call.
            : >"$C/trava-$what/conexao_db.ini"
            run_exe "$D" OrvEnvio.exe "01 /datahora"
        fi
        [ "$RC" != 0 ] && [ "$RC" != 124 ] && [ "$RC" != 137 ] || fail "$what: exit status $RC" || return 1
        took_less "$start" 20 || fail "$what: the run took too long" || return 1
        [ -s "$D/Log-orvel.txt" ] || fail "$what: no run log" || return 1
        local said="ERR_READ_FAIL"
        [ "$what" = load ] || said="Não foi possível enviar data e hora"
        iconv -f WINDOWS-1252 -t UTF-8 "$D/Log-orvel.txt" | grep -q "$said" \
            || fail "$what: run log: $(iconv -f WINDOWS-1252 -t UTF-8 "$D/Log-orvel.txt")" || return 1
        [ ! -s "$D/registros.txt" ] || fail "$what: records written" || return 1
        ! grep -q '^punch .* 1$' "$STATE" || fail "$what: punches marked collected" || return 1
    done
}

# Through the program's own bridge for a 32-bit control: the same lists, a
# slow OpenConnection against a short handshake, a call past its limit, and
# a program killed during a stalled Load.
test_timing_bridge32() {
    timing_prefix 32 || return 1
    timing_host ponte-lento 1000 'stall 14 10\n'
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    collected_whole "through the bridge, 1,000 punches at 10 ms each" 1000 || return 1
    grep -q 'records read so far' "$D/orvbridge.log" || fail "no progress in the bridge's log" || return 1

    # The program's handshake covers only the link's hello and proof; the
    # bridge keeps it waiting while the control opens.
    timing_host ponte-abertura 3 'stall 44 3000\n'
    printf 'HandshakeMs=1000\r\nSilenceMs=1000\r\nKeepAliveMs=200\r\n' >"$D/orvlink.ini"
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    collected_whole "through the bridge, an OpenConnection of 3 s" 3 || return 1

    # Past its limit (from orvlink.ini, handed to the bridge): the run fails at
    # once, and the bridge, told to stop, says the terminal stays disabled.
    timing_host ponte-limite 3 'stall 13 4000\n'
    printf 'ControlListCapMs=1500\r\n' >"$D/orvlink.ini"
    local start; start=$(now)
    run_exe "$D" OrvRegistros.exe "01 /coleta"
    [ "$RC" != 0 ] && [ "$RC" != 124 ] || fail "past its limit: exit status $RC" || return 1
    took_less "$start" 15 || fail "past its limit: the run took too long" || return 1
    log_ends_with "$D/Log-orvel.txt" "ERR_READ_FAIL" || return 1
    grep -q 'terminal 1 stays disabled until then' "$D/orvbridge.log" \
        || fail "past its limit: bridge log: $(cat "$D/orvbridge.log")" || return 1
    local i
    for i in $(seq 100); do grep -q 'stopped with a control that has not returned' "$D/orvbridge.log" && break; sleep 0.1; done
    grep -q 'the control has not returned from LoadPunchRecords after .*; terminal 1 stays disabled' "$D/orvbridge.log" \
        || fail "past its limit: bridge log: $(cat "$D/orvbridge.log")" || return 1

    # Killed during a stalled Load: the bridge waits for the control, enables
    # the terminal and ends.
    timing_host ponte-morto 3 'stall 13 5000\n'
    (cd "$D" && exec "$WINE64" OrvRegistros.exe "01 /coleta" >"$D/out2.txt" 2>&1 </dev/null) &
    local program=$!
    for i in $(seq 300); do grep -q 'SetTerminalEnabled(n=1, flag=0)' "$D/orvbridge.log" 2>/dev/null && break; sleep 0.1; done
    grep -q 'SetTerminalEnabled(n=1, flag=0)' "$D/orvbridge.log" || fail "killed: the terminal was not disabled: $(cat "$D/out2.txt")" || return 1
    sleep 1
    kill -KILL "$program"
    wait "$program" 2>/dev/null
    grep -q '^enabled 0$' "$STATE" || fail "killed: the terminal was enabled before the control returned" || return 1
    for i in $(seq 150); do pgrep -f 'ponte-morto.programs.orvbridge' >/dev/null || break; sleep 0.1; done
    ! pgrep -f 'ponte-morto.programs.orvbridge' >/dev/null || fail "killed: the bridge outlived the control's return" || return 1
    grep -q '^enabled 1$' "$STATE" || fail "killed: the terminal was left disabled: $(cat "$D/orvbridge.log")" || return 1
    grep -q 'the control returned from LoadPunchRecords after .*; terminal 1 enabled again' "$D/orvbridge.log" \
        || fail "killed: bridge log: $(cat "$D/orvbridge.log")" || return 1
    ! grep -q '^punch .* 1$' "$STATE" || fail "killed: punches marked collected" || return 1
}
