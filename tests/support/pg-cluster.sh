# A throwaway PostgreSQL cluster for the tests. Source this file, then
#   pg_cluster_start DIR   initdb + start on a free loopback port with password
#                          authentication; exports ORV_PG_HOST, ORV_PG_PORT,
#                          ORV_PG_USER, ORV_PG_PASSWORD, ORV_PG_SUPERDB
#   pg_cluster_stop        stops the server and removes the cluster
# The tests run the server with fsync off; ORV_PG_FSYNC=on (benchmarks) makes
# every commit reach the disk, as on a real server.
# As root the server runs as the "postgres" account (else "nobody"), since
# PostgreSQL refuses to run as root. A start that fails says why and returns
# non-zero; nothing waits longer than a minute or two.

_orv_pg_bindir() {
  local d
  if [ -n "${ORV_PG_BINDIR:-}" ] && [ -x "$ORV_PG_BINDIR/initdb" ]; then echo "$ORV_PG_BINDIR"; return 0; fi
  if [ -x /usr/lib/postgresql/15/bin/initdb ]; then echo /usr/lib/postgresql/15/bin; return 0; fi
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ]; then echo "$d"; return 0; fi
  done
  if command -v initdb >/dev/null 2>&1; then dirname "$(command -v initdb)"; return 0; fi
  return 1
}

# Runs a command as the cluster's owner.
_orv_pg_as_owner() {
  if [ -n "${_ORV_PG_OWNER:-}" ]; then runuser -u "$_ORV_PG_OWNER" -- "$@"; else "$@"; fi
}

_orv_pg_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

_orv_pg_fail() {
  echo "pg_cluster_start: $*" >&2
  if [ -n "${_ORV_PG_LOG:-}" ] && [ -f "$_ORV_PG_LOG" ]; then
    echo "---- server log ($_ORV_PG_LOG) ----" >&2
    tail -n 30 "$_ORV_PG_LOG" >&2 || true
  fi
  pg_cluster_stop
  return 1
}

pg_cluster_start() {
  local dir=${1:-}
  if [ -z "$dir" ]; then echo "usage: pg_cluster_start DIR" >&2; return 2; fi
  if [ -n "${_ORV_PG_DATA:-}" ]; then echo "pg_cluster_start: a cluster is already running ($_ORV_PG_DATA)" >&2; return 1; fi
  local bin
  bin=$(_orv_pg_bindir) || { echo "pg_cluster_start: PostgreSQL server programs (initdb, pg_ctl) not found" >&2; return 1; }
  _ORV_PG_BIN=$bin
  _ORV_PG_OWNER=
  if [ "$(id -u)" = 0 ]; then
    if id postgres >/dev/null 2>&1; then _ORV_PG_OWNER=postgres; else _ORV_PG_OWNER=nobody; fi
  fi

  # The cluster lives in DIR when its owner can reach it, else in a fresh
  # folder under the temporary directory.
  mkdir -p "$dir" || { echo "pg_cluster_start: cannot create $dir" >&2; return 1; }
  _ORV_PG_BASE=$(cd "$dir" && pwd)/cluster.$$
  rm -rf "$_ORV_PG_BASE"
  mkdir -p "$_ORV_PG_BASE" || { echo "pg_cluster_start: cannot create $_ORV_PG_BASE" >&2; return 1; }
  if [ -n "$_ORV_PG_OWNER" ]; then chown "$_ORV_PG_OWNER" "$_ORV_PG_BASE" || true; fi
  if ! _orv_pg_as_owner test -w "$_ORV_PG_BASE" 2>/dev/null; then
    rm -rf "$_ORV_PG_BASE"
    _ORV_PG_BASE=$(mktemp -d "${TMPDIR:-/tmp}/orv-pg.XXXXXX") || { echo "pg_cluster_start: mktemp failed" >&2; return 1; }
    chmod 755 "$_ORV_PG_BASE"
    if [ -n "$_ORV_PG_OWNER" ]; then chown "$_ORV_PG_OWNER" "$_ORV_PG_BASE" || true; fi
  fi
  _ORV_PG_DATA=$_ORV_PG_BASE/data
  _ORV_PG_LOG=$_ORV_PG_BASE/server.log

  local user=orv password pwfile
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  [ -n "$password" ] || { _orv_pg_fail "no random password"; return 1; }
  pwfile=$_ORV_PG_BASE/pwfile
  (umask 077; printf '%s\n' "$password" >"$pwfile") || { _orv_pg_fail "cannot write $pwfile"; return 1; }
  if [ -n "$_ORV_PG_OWNER" ]; then chown "$_ORV_PG_OWNER" "$pwfile" || true; fi
  if ! _orv_pg_as_owner timeout 120 "$bin/initdb" -D "$_ORV_PG_DATA" -U "$user" --pwfile="$pwfile" \
      --auth=scram-sha-256 -E UTF8 --no-locale -N >"$_ORV_PG_BASE/initdb.log" 2>&1; then
    cat "$_ORV_PG_BASE/initdb.log" >&2 || true
    _orv_pg_fail "initdb failed"
    return 1
  fi
  rm -f "$pwfile"

  local attempt port started= fsync=off
  if [ "${ORV_PG_FSYNC:-off}" = on ]; then fsync=on; fi
  for attempt in 1 2 3 4 5 6; do
    port=$((20000 + RANDOM % 30000))
    if _orv_pg_port_in_use "$port"; then continue; fi
    if _orv_pg_as_owner timeout 90 "$bin/pg_ctl" -D "$_ORV_PG_DATA" -l "$_ORV_PG_LOG" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c fsync=$fsync -c max_connections=200" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
    # A port taken between the check and the start: try another.
    _orv_pg_as_owner "$bin/pg_ctl" -D "$_ORV_PG_DATA" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  done
  [ -n "$started" ] || { _orv_pg_fail "the server did not start"; return 1; }

  # Password authentication really works, or the tests would fail later and
  # for a less clear reason.
  if ! PGPASSWORD=$password PGCONNECT_TIMEOUT=10 timeout 30 psql -X -q -h 127.0.0.1 -p "$port" -U "$user" -d postgres \
      -Atc 'SELECT 1' >/dev/null 2>"$_ORV_PG_BASE/psql.log"; then
    cat "$_ORV_PG_BASE/psql.log" >&2 || true
    _orv_pg_fail "the server does not accept the test login"
    return 1
  fi
  if PGPASSWORD=wrong-$password PGCONNECT_TIMEOUT=10 timeout 30 psql -X -q -h 127.0.0.1 -p "$port" -U "$user" \
      -d postgres -Atc 'SELECT 1' >/dev/null 2>&1; then
    _orv_pg_fail "the server accepts a wrong password"
    return 1
  fi

  export ORV_PG_HOST=127.0.0.1 ORV_PG_PORT=$port ORV_PG_USER=$user ORV_PG_PASSWORD=$password ORV_PG_SUPERDB=postgres
  echo "PostgreSQL test cluster on 127.0.0.1:$port ($_ORV_PG_DATA)"
  return 0
}

pg_cluster_stop() {
  if [ -n "${_ORV_PG_DATA:-}" ] && [ -f "$_ORV_PG_DATA/postmaster.pid" ]; then
    if ! _orv_pg_as_owner timeout 60 "$_ORV_PG_BIN/pg_ctl" -D "$_ORV_PG_DATA" -m fast -w -t 30 stop >/dev/null 2>&1; then
      # Only the postmaster this cluster started.
      local pid
      pid=$(head -n 1 "$_ORV_PG_DATA/postmaster.pid" 2>/dev/null || true)
      case "$pid" in '' | *[!0-9]*) ;; *) kill -9 "$pid" 2>/dev/null || true ;; esac
    fi
  fi
  if [ -n "${_ORV_PG_BASE:-}" ] && [ -d "$_ORV_PG_BASE" ]; then rm -rf "$_ORV_PG_BASE"; fi
  unset _ORV_PG_DATA _ORV_PG_BASE _ORV_PG_LOG _ORV_PG_BIN _ORV_PG_OWNER
  unset ORV_PG_HOST ORV_PG_PORT ORV_PG_USER ORV_PG_PASSWORD ORV_PG_SUPERDB
  return 0
}
