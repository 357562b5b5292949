#!/usr/bin/env bash
# Runs every benchmark script bench/*/run.sh with the build folder.
set -uo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
cd "$(dirname "$0")"
status=0
for s in */run.sh; do
  [ -f "$s" ] || continue
  echo "== ${s%/run.sh}"
  bash "$s" "$BUILD" </dev/null || { echo "benchmark ${s%/run.sh} FAILED"; status=1; }
done
exit $status
