#!/usr/bin/env bash
# The demo: every program's main job on the built-in sample, against the
# terminal emulator, with no display and no input needed.
set -uo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$(dirname "$0")"
status=0
for part in collection sending fingerprints configuration; do
  script=demo/$part.sh
  [ -f "$script" ] || continue
  echo
  echo "=================== $part ==================="
  if ! bash "$script" "$BUILD" </dev/null; then
    echo "demo $part FAILED"
    status=1
  fi
done
exit $status
