#!/usr/bin/env bash
# OrvRegistros: the whole unattended collection of COUNT punch records over
# TCP on loopback, from process start to exit, as the host runs it; next to
# the link benchmark's raw-socket figure measured in the same run.
#   bash bench/collection/run.sh BUILD_DIR [COUNT] [RUNS]
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
COUNT=${2:-100000}
RUNS=${3:-5}
BIN=$BUILD/bin
for f in OrvRegistros orvterm globe.ani; do
  [ -e "$BIN/$f" ] || { echo "build first: $BIN/$f is missing" >&2; exit 1; }
done
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

now_ns() { date +%s%N; }

echo "OrvRegistros: unattended collection of $COUNT records over TCP on loopback, $RUNS runs"
"$BIN/orvterm" seed --state "$WORK/seeded.sqlite" --punches "$COUNT" --users 500 >/dev/null

"$BIN/orvterm" seed --state "$WORK/empty.sqlite" --punches 0 >/dev/null

# measure SEEDED_STATE EXPECTED_LINES: one run; prints its time in ms
times=()
measure() {
  local seeded=$1 expected=$2
  rm -rf "$WORK/host" "$WORK/run.sqlite"
  mkdir -p "$WORK/host/programs"
  cp "$BIN/OrvRegistros" "$BIN/globe.ani" "$WORK/host/programs/"
  cp "$seeded" "$WORK/run.sqlite"
  "$BIN/orvterm" serve --state "$WORK/run.sqlite" --tcp 127.0.0.1:0 >"$WORK/serve.out" 2>"$WORK/serve.err" &
  SERVER=$!
  PORT=
  for _ in $(seq 1 200); do
    PORT=$(sed -n 's/^listening tcp [^:]*:\([0-9][0-9]*\).*/\1/p' "$WORK/serve.out" | head -n1)
    [ -n "$PORT" ] && break
    sleep 0.05
  done
  [ -n "$PORT" ] || { echo "orvterm did not start"; cat "$WORK/serve.err"; exit 1; }
  printf '1\r\n1\r\n127.0.0.1\r\n0\r\n%s\r\n0\r\n' "$PORT" >"$WORK/host/programs/Config001.cfg"

  start=$(now_ns)
  (cd "$WORK/host/programs" && /usr/bin/time -f '%M' -o "$WORK/rss" ./OrvRegistros 01 /coleta </dev/null 2>/dev/null)
  end=$(now_ns)
  kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=
  lines=$(wc -l <"$WORK/host/programs/registros.txt")
  [ "$lines" -eq "$expected" ] || { echo "a run wrote $lines lines, not $expected"; exit 1; }
  MS=$(( (end - start) / 1000000 ))
  RSS_MB=$(( $(cat "$WORK/rss") / 1024 ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for run in $(seq 1 "$RUNS"); do
  measure "$WORK/seeded.sqlite" "$COUNT"
  times+=("$MS")
  echo "  run $run: $MS ms, peak resident $RSS_MB MB"
done
empty=()
for run in $(seq 1 "$RUNS"); do
  measure "$WORK/empty.sqlite" 0
  empty+=("$MS")
done
echo "collection: median $(median "${times[@]}") ms from process start to exit for $COUNT records" \
  "(an empty terminal: median $(median "${empty[@]}") ms, the cost of starting and connecting)"

# The link benchmark's figures from this same run, for comparison.
if [ -x "$BIN/terminal_link_bench" ]; then
  "$BIN/terminal_link_bench" tcp --records "$COUNT" --runs "$RUNS"
else
  echo "(terminal_link_bench not built: no raw-socket figure)"
fi
