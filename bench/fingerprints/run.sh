#!/usr/bin/env bash
# OrvDigitais benchmarks: list filling, clicks, saving 1,000 and 10,000
# templates into SQLite and into a throwaway PostgreSQL cluster that, unlike the
# tests' one, writes every commit to disk (fsync on).
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cmake --build "$BUILD" --target fingerprints_bench fingerprints_replay orvterm >/dev/null
export QT_QPA_PLATFORM=offscreen
if [ -z "${ORV_PG_PORT:-}" ] && [ -f "$ROOT/tests/support/pg-cluster.sh" ]; then
  # shellcheck source=../../tests/support/pg-cluster.sh
  . "$ROOT/tests/support/pg-cluster.sh"
  if ORV_PG_FSYNC=on pg_cluster_start "$BUILD/pg-bench-fingerprints" >/dev/null; then
    trap 'pg_cluster_stop >/dev/null 2>&1' EXIT
  else
    echo "PostgreSQL could not be started: its figures are skipped" >&2
  fi
fi
"$BUILD/bin/fingerprints_bench"
