#!/usr/bin/env bash
# Terminal link benchmarks: bash bench/terminal/run.sh BUILD_DIR
set -euo pipefail
BUILD=${1:?build folder}
BENCH="$BUILD/bin/terminal_link_bench"
[ -x "$BENCH" ] || { echo "build first: $BENCH is missing" >&2; exit 1; }
# The record codec on both ends of a punch list, no link.
"$BUILD/bin/terminal_codec_bench" --records 1000000 --runs 11
"$BENCH" tcp --records 100000 --runs 11
# Version 4: sealed frames against the same driver in the clear and against
# the plain C client (bench/terminal/plain_client.c), from one server core;
# then the suite against the C client from orvterm itself.
"$BUILD/bin/plain_client" selftest
"$BENCH" secure --records 100000 --runs 11
"$BENCH" secure --records 1000000 --runs 7
"$BENCH" secure-orvterm --records 100000 --runs 11
"$BENCH" secure-orvterm --records 1000000 --runs 7
# The login's computation on each side against the old proof.
"$BUILD/bin/secure_link_bench" --logins 2000 --frames 1000000
"$BENCH" memory --records 1000000
"$BENCH" serial --records 10000 --bit-rate 115200
# A real site's slow line: a backlog collected at 9,600 bit/s in one run
# (20,000 punches take about two minutes of wire time).
"$BENCH" serial --records 2000 --bit-rate 9600
"$BENCH" serial --records 20000 --bit-rate 9600
"$BENCH" upload --employees 10000 --bit-rate 115200
"$BENCH" guess --seconds 10
