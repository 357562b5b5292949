# Sourced by the demo scripts: a runtime folder for Qt, and the terminal
# emulator on a free loopback port.

# Qt wants a runtime folder of its own; cron and ssh sessions often have none.
#   private_runtime DIR   uses DIR/runtime (mode 700) when none is set.
private_runtime() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$1/runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
}

#   serve_orvterm BIN STATE DIR [serve option...]
# starts `orvterm serve` on STATE with its output in DIR/orvterm.out and .err,
# sets ORVTERM_PID and PORT once it listens, and stops it when the script exits.
# Non-zero, with orvterm's errors on stderr, when it did not start.
serve_orvterm() {
  local bin=$1 state=$2 dir=$3
  shift 3
  "$bin/orvterm" serve --state "$state" --tcp 127.0.0.1:0 "$@" >"$dir/orvterm.out" 2>"$dir/orvterm.err" </dev/null &
  ORVTERM_PID=$!
  trap stop_orvterm EXIT
  PORT=
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^listening tcp [^:]*:\([0-9][0-9]*\).*/\1/p' "$dir/orvterm.out" 2>/dev/null | head -n1)
    [ -n "$PORT" ] && return 0
    kill -0 "$ORVTERM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "orvterm did not start:" >&2
  cat "$dir/orvterm.err" >&2
  return 1
}

stop_orvterm() {
  if [ -n "${ORVTERM_PID:-}" ] && kill -0 "$ORVTERM_PID" 2>/dev/null; then
    kill "$ORVTERM_PID" 2>/dev/null
    wait "$ORVTERM_PID" 2>/dev/null
  fi
  ORVTERM_PID=
  return 0
}
