#!/usr/bin/env bash
# Terminal link benchmarks: bash bench/terminal/run.sh BUILD_DIR
set -euo pipefail
BUILD=${1:?build folder}
BENCH="$BUILD/bin/terminal_link_bench"
[ -x "$BENCH" ] || { echo "build first: $BENCH is missing" >&2; exit 1; }
"$BENCH" tcp --records 100000 --runs 11
"$BENCH" memory --records 1000000
"$BENCH" serial --records 10000 --bit-rate 115200
# A real site's slow line: a backlog collected at 9,600 bit/s in one run
# (20,000 punches take about two minutes of wire time).
"$BENCH" serial --records 2000 --bit-rate 9600
"$BENCH" serial --records 20000 --bit-rate 9600
"$BENCH" upload --employees 10000 --bit-rate 115200
"$BENCH" guess --seconds 10
# Attacks from one address (and from eight) while a PC elsewhere collects.
"$BUILD/bin/terminal_attack_bench" --seconds 30
