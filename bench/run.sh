#!/usr/bin/env bash
# Runs every benchmark script bench/*/run.sh with the build folder.
set -euo pipefail
BUILD=${1:?build folder}
cd "$(dirname "$0")"
for s in */run.sh; do
  [ -f "$s" ] || continue
  echo "== ${s%/run.sh}"
  bash "$s" "$BUILD"
done
