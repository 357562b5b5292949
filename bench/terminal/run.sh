#!/usr/bin/env bash
# Terminal link benchmarks: bash bench/terminal/run.sh BUILD_DIR
set -euo pipefail
BUILD=${1:?build folder}
BENCH="$BUILD/bin/terminal_link_bench"
[ -x "$BENCH" ] || { echo "build first: $BENCH is missing" >&2; exit 1; }
"$BENCH" tcp --records 100000 --runs 11
"$BENCH" memory --records 1000000
"$BENCH" serial --records 10000 --bit-rate 115200
"$BENCH" upload --employees 10000 --bit-rate 115200
"$BENCH" guess --seconds 10
