#!/usr/bin/env bash
# The one entry point: ./do setup | build | test | check | demo | bench | fuzz | windows | format
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${ORV_BUILD_DIR:-$ROOT/build}
# How many compile and test jobs run at once (a shared machine sets fewer).
JOBS=${ORV_JOBS:-$(nproc)}
# CI turns every warning into an error.
WERROR=OFF
[ "${CI:-}" = true ] && WERROR=ON

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  libgtest-dev googletest libssl-dev libsodium-dev
  # The second client of the link (tests/secondclient) is Python over libsodium.
  python3
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc sqlite3 libsqlite3-dev
  postgresql postgresql-client
  fonts-dejavu-core
  # The Windows parts (bridge, dispatch core, test control) and their tests;
  # their libsodium is cross-built from Debian's source with the autotools.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 autoconf automake libtool
)
# The desktop tests: an X server, a window manager and the tools that read the
# screen back; Qt's own texts in Portuguese and Spanish.
PACKAGES+=(xvfb openbox xdotool x11-utils imagemagick qt6-translations-l10n)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  fi
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_WERROR="$WERROR" >/dev/null
  cmake --build "$BUILD" --parallel "$JOBS"
}

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of its own.
check() {
  BUILD=${ORV_CHECK_DIR:-$ROOT/build-check}
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_SANITIZE=ON -DORV_WINDOWS_PARTS=OFF -DORV_WERROR="$WERROR" >/dev/null
  cmake --build "$BUILD" --parallel "$JOBS"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tests "$@"
}

run_tests() {
  export QT_QPA_PLATFORM=offscreen
  # shellcheck source=tests/support/pg-cluster.sh
  if [ -f "$ROOT/tests/support/pg-cluster.sh" ]; then
    . "$ROOT/tests/support/pg-cluster.sh"
    pg_cluster_start "$BUILD/pg"
    trap stop_background EXIT
  fi
  ctest --test-dir "$BUILD" --output-on-failure --parallel "$JOBS" --timeout 600 "$@"
}

fuzz() {
  # libFuzzer needs clang: a build of its own, then each fuzzer for a while,
  # seeded from its corpus under tests/. The libraries are instrumented too,
  # so that what a fuzzer reaches in the driver or the core counts as
  # coverage; only the fuzzers are built. FUZZ_ONLY picks some by name.
  local fb="$ROOT/build-fuzz" san=fuzzer-no-link,address,undefined
  cmake -S "$ROOT" -B "$fb" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON -DORV_WINDOWS_PARTS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=$san" -DCMAKE_C_FLAGS="-fsanitize=$san" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  local names=()
  for f in "$fb"/fuzzers/*; do
    local name; name=$(basename "$f")
    if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
    names+=("$name")
  done
  cmake --build "$fb" --parallel "$JOBS" --target "${names[@]}"
  for name in "${names[@]}"; do
    local corpus; corpus=$(cat "$fb/fuzzers/$name")
    echo "== fuzzing $name for ${FUZZ_SECONDS:-60}s (corpus $corpus)"
    # New inputs go to the build folder; the committed corpus only seeds.
    mkdir -p "$fb/corpus/$name"
    "$fb/bin/$name" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=5 -print_final_stats=1 \
      "$fb/corpus/$name" "$corpus"
  done
}

# 32-bit Windows programs (orvbridge.exe beside a 32-bit control) run under
# wine only with Debian's i386 wine beside the 64-bit one: the i386
# architecture is added, and apt brings the shared libraries both need to the
# same version.
setup_wine32() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' && return 0
  echo "Installing: wine32:i386"
  as_root dpkg --add-architecture i386
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386 </dev/null
}


# The Windows suite: mingw-w64 and wine, Qt cross-built once from Debian's
# source packages (cached outside the checkout), the programs and the zip.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine zip unzip tcl xz-utils
  # Qt's own texts for the zip, the MSI and what its tests read back.
  qt6-translations-l10n wixl msitools
)
WINDOWS_OUT=${ORV_WINDOWS_DIR:-$ROOT/build-windows}

setup_windows() {
  local missing=()
  for p in "${WINDOWS_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  fi
}

windows() {
  setup_windows
  bash "$ROOT/windows/build.sh" "$WINDOWS_OUT"
}

# The Windows programs under wine against the Linux emulator (after ctest).
# Called after ||, where set -e does not hold: every step checks itself.
# Qt for Windows, when not cached yet, is built beside the Linux build and its
# tests, at the lowest priority: on a small machine it takes the time the
# tests leave idle. Its log is build-windows/qt-build.log.
QT_PID=
start_qt_build() {
  setup_windows
  [ -f "$(bash "$ROOT/windows/build-qt.sh" --prefix)/.complete" ] && return 0
  mkdir -p "$WINDOWS_OUT"
  echo "Building Qt for Windows in the background (log: $WINDOWS_OUT/qt-build.log)"
  setsid nice -n 19 bash "$ROOT/windows/build-qt.sh" >"$WINDOWS_OUT/qt-build.log" 2>&1 </dev/null &
  QT_PID=$!
  trap stop_background EXIT
}

# A run that ends early leaves no Qt build behind (it has a process group of
# its own) and no database server.
stop_background() {
  if [ -n "$QT_PID" ]; then kill -- "-$QT_PID" 2>/dev/null || true; fi
  if declare -F pg_cluster_stop >/dev/null; then pg_cluster_stop; fi
}

wait_qt_build() {
  [ -n "$QT_PID" ] || return 0
  local rc=0
  wait "$QT_PID" || rc=$?
  QT_PID=
  [ "$rc" = 0 ] && return 0
  echo "the Qt build failed:"; tail -n 30 "$WINDOWS_OUT/qt-build.log"
  return 1
}

test_windows() {
  wait_qt_build || return 1
  windows || { echo "the Windows build failed"; return 1; }
  setup_wine32 || { echo "wine32 cannot be installed"; return 1; }
  bash "$ROOT/tests/windows/run.sh" "$BUILD" "$WINDOWS_OUT"
}

# The C++ sources in the layout of .clang-format: `check` lists the files that
# drifted and fails, `apply` rewrites them.
format_sources() {
  local mode=$1 files drifted=()
  if git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git -C "$ROOT" ls-files -co --exclude-standard '*.cpp' '*.h')
  else
    mapfile -t files < <(cd "$ROOT" && find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
  fi
  for f in "${files[@]}"; do
    if [ "$mode" = apply ]; then
      clang-format -i "$ROOT/$f"
    elif ! clang-format --dry-run -Werror "$ROOT/$f" >/dev/null 2>&1; then
      drifted+=("$f")
    fi
  done
  [ ${#drifted[@]} -eq 0 ] && return 0
  echo "formatting drifted from .clang-format (./do format rewrites them):"
  printf '  %s\n' "${drifted[@]}"
  return 1
}

demo() {
  bash "$ROOT/docs/demo.sh" "$BUILD"
}

cmd=${1:-help}
shift || true
case "$cmd" in
  setup) setup ;;
  build) setup; build ;;
  test)
    setup; setup_wine32
    if [ $# -eq 0 ]; then start_qt_build; fi
    # A drift fails the run, after the tests have run.
    status=0
    format_sources check || status=1
    build
    # The Windows leg runs even when ctest failed; either failing fails the run.
    run_tests "$@" || status=$?
    if [ $# -eq 0 ]; then test_windows || status=1; fi
    exit $status ;;
  check) setup; check "$@" ;;
  demo) setup; build; demo ;;
  bench) setup; build; bash "$ROOT/bench/run.sh" "$BUILD" ;;
  fuzz) setup; fuzz ;;
  format) setup; format_sources apply ;;
  windows) setup; build; windows ;;
  *) echo "usage: ./do setup|build|test|check|demo|bench|fuzz|windows|format"; exit 2 ;;
esac
