#!/usr/bin/env bash
# OrvRegistros: the whole unattended collection over TCP on loopback, from
# process start to exit, as the host runs it, against the floor measured in the
# same run: a plain client without Qt doing the same work (orv_floor_client:
# the same link, the same lines, one fsync) and a Qt program that only starts.
# Each run gets a fresh emulator with the same punches.
#   bash bench/collection/run.sh BUILD_DIR [RUNS] [COUNT...]
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
RUNS=${2:-7}
shift 2 2>/dev/null || shift $#
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(100000 1000000)
BIN=$BUILD/bin
for f in OrvRegistros orvterm orv_floor_client orv_bare_qt_start; do
  [ -e "$BIN/$f" ] || { echo "build first: $BIN/$f is missing" >&2; exit 1; }
done
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

# serve STATE: a fresh emulator on a copy of STATE; sets PORT and SERVER.
serve() {
  rm -f "$WORK/run.sqlite"*
  cp "$1" "$WORK/run.sqlite"
  "$BIN/orvterm" serve --state "$WORK/run.sqlite" --tcp 127.0.0.1:0 >"$WORK/serve.out" 2>"$WORK/serve.err" &
  SERVER=$!
  PORT=
  for _ in $(seq 1 400); do
    PORT=$(sed -n 's/^listening tcp [^:]*:\([0-9][0-9]*\).*/\1/p' "$WORK/serve.out" | head -n1)
    [ -n "$PORT" ] && break
    sleep 0.025
  done
  [ -n "$PORT" ] || { echo "orvterm did not start"; cat "$WORK/serve.err"; exit 1; }
}
unserve() { kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=; }

check_lines() {
  local lines
  lines=$(wc -l <"$1")
  [ "$lines" -eq "$2" ] || { echo "a run wrote $lines lines, not $2"; exit 1; }
}

for COUNT in "${COUNTS[@]}"; do
  "$BIN/orvterm" seed --state "$WORK/seeded.sqlite" --punches "$COUNT" --users 500 >/dev/null
  floor=() orv=() bare=()
  echo "$COUNT punches, $RUNS runs (each: plain client, OrvRegistros 01 /coleta, a bare Qt start)"
  for run in $(seq 1 "$RUNS"); do
    # The plain client.
    rm -rf "$WORK/floor" && mkdir -p "$WORK/floor"
    serve "$WORK/seeded.sqlite"
    start=$(now_ns)
    "$BIN/orv_floor_client" "$PORT" 1 0 "$WORK/floor/registros.txt"
    end=$(now_ns)
    unserve
    check_lines "$WORK/floor/registros.txt" "$COUNT"
    floor+=($((end - start)))

    # The collector itself.
    rm -rf "$WORK/host" && mkdir -p "$WORK/host/programs"
    cp "$BIN/OrvRegistros" "$WORK/host/programs/"
    serve "$WORK/seeded.sqlite"
    printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" >"$WORK/host/programs/Config001.cfg"
    start=$(now_ns)
    (cd "$WORK/host/programs" && /usr/bin/time -f '%M' -o "$WORK/rss" ./OrvRegistros 01 /coleta </dev/null 2>/dev/null)
    end=$(now_ns)
    unserve
    check_lines "$WORK/host/programs/registros.txt" "$COUNT"
    [ ! -e "$WORK/host/programs/registros-001.jnl" ] || { echo "a journal was left behind"; exit 1; }
    cmp -s "$WORK/floor/registros.txt" "$WORK/host/programs/registros.txt" ||
      { echo "the collector and the plain client wrote different files"; exit 1; }
    orv+=($((end - start)))
    rss=$(( $(cat "$WORK/rss") / 1024 ))

    start=$(now_ns)
    "$BIN/orv_bare_qt_start"
    end=$(now_ns)
    bare+=($((end - start)))
    echo "  run $run: plain client $(ms "${floor[-1]}") ms, OrvRegistros $(ms "${orv[-1]}") ms (peak $rss MB)," \
      "bare Qt start $(ms "${bare[-1]}") ms"
  done
  f=$(median "${floor[@]}") o=$(median "${orv[@]}") b=$(median "${bare[@]}")
  echo "  medians: plain client $(ms "$f") ms, OrvRegistros $(ms "$o") ms, bare Qt start $(ms "$b") ms"
  awk -v f="$f" -v o="$o" -v b="$b" -v c="$COUNT" 'BEGIN {
    printf "  OrvRegistros / plain client: %.2f; (OrvRegistros - bare Qt start) / plain client: %.2f\n", o / f, (o - b) / f
    if (c >= 1000000) printf "  target at %d: at most 1.5 times the plain client: %s\n", c, (o <= 1.5 * f ? "met" : "NOT met")
    else printf "  target at %d: at most 1.3 times the plain client plus a bare Qt start (%.1f ms): %s\n", c, (1.3 * f + b) / 1e6, (o <= 1.3 * f + b ? "met" : "NOT met")
  }'
  rm -f "$WORK/seeded.sqlite"*
done
