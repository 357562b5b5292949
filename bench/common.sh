# Shared by the benchmark scripts: a work folder removed at exit together with
# the emulator the script started (its pid in SERVER), and a runtime folder for
# Qt when the session has none.
export QT_QPA_PLATFORM=offscreen
WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then export XDG_RUNTIME_DIR=$WORK/runtime; mkdir -m 700 "$XDG_RUNTIME_DIR"; fi
