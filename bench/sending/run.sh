#!/usr/bin/env bash
# OrvEnvio: 10,000 employees, then messages for 10,000 users, over TCP on
# loopback and over a serial link limited to 115,200 bit/s.
#   bash bench/sending/run.sh BUILD_DIR [COUNT]
set -euo pipefail
BUILD=${1:?build folder}
COUNT=${2:-10000}
BIN=$(cd "$BUILD/bin" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

# The host's exports: every 50th employee dismissed; one message per user.
make_files() {
  local programs=$1
  awk -v n="$COUNT" 'BEGIN { for (i = 1; i <= n; i++) printf "%020d%s\r\n", i, (i % 50 == 0 ? "998" : "") }' \
    > "$programs/fun_sai.txt"
  awk -v n="$COUNT" 'BEGIN { for (i = 1; i <= n; i++) printf "%020dBom dia, funcionario %d\r\n", i, i }' \
    > "$programs/msg_sai.txt"
  : > "$programs/../conexao_db.ini"
}

serve() { # serve STATE ARGS...: starts orvterm, waits for its "listening" line
  local state=$1; shift
  "$BIN/orvterm" seed --state "$state" --users "$COUNT" >/dev/null
  "$BIN/orvterm" serve --state "$state" "$@" >"$WORK/serve.out" 2>"$WORK/serve.err" &
  SERVER=$!
  for _ in $(seq 1 100); do
    grep -q '^listening' "$WORK/serve.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "orvterm did not start"; cat "$WORK/serve.err"; return 1
}

stop() { kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=; }

check() { # check STATE: what the terminal holds after the run
  local state=$1 numeric messages
  numeric=$("$BIN/orvterm" show --state "$state" records | grep -c ' kind 10 ' || true)
  messages=$("$BIN/orvterm" show --state "$state" messages | wc -l)
  echo "  terminal: $numeric numeric records, $messages messages"
  [ "$numeric" -eq "$COUNT" ] && [ "$messages" -eq "$COUNT" ]
}

echo "OrvEnvio uploads, $COUNT employees and $COUNT messages"

echo "-- TCP/IP on loopback"
mkdir -p "$WORK/tcp/programs"
make_files "$WORK/tcp/programs"
serve "$WORK/tcp/terminal.sqlite" --tcp 127.0.0.1:0
PORT=$(sed -n 's/^listening tcp [^:]*:\([0-9]*\).*/\1/p' "$WORK/serve.out")
printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" > "$WORK/tcp/programs/Config001.cfg"
"$BIN/bench_sending" "$WORK/tcp/programs"
check "$WORK/tcp/terminal.sqlite"
# The unattended program as the host starts it, process start included.
cp "$BIN/OrvEnvio" "$WORK/tcp/programs/"
START=$(date +%s%N)
( cd "$WORK/tcp/programs" && ./OrvEnvio "01 /lista" )
END=$(date +%s%N)
MS=$(( (END - START) / 1000000 ))
printf '  OrvEnvio "01 /lista" as a process: %d.%03d s\n' $((MS / 1000)) $((MS % 1000))
stop

echo "-- serial link at 115200 bit/s (pseudo-terminal, orvterm --bit-rate 115200)"
mkdir -p "$WORK/serial/programs"
make_files "$WORK/serial/programs"
serve "$WORK/serial/terminal.sqlite" --serial "$WORK/tty1" --bit-rate 115200
printf '1\r\n0\r\n1\r\n4\r\n0\r\n0\r\n' > "$WORK/serial/programs/Config001.cfg"
ORV_SERIAL_DEVICE="$WORK/tty%d" "$BIN/bench_sending" "$WORK/serial/programs"
check "$WORK/serial/terminal.sqlite"
stop
