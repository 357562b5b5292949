#!/usr/bin/env bash
# The Windows suite: Qt from the cache (built once by windows/build-qt.sh),
# the programs cross-compiled with mingw-w64, and what a Windows
# administrator deploys into the host's programs folder: the zip, and the
# same files as an MSI.
#   windows/build.sh [OUT]      (default build-windows/ beside the checkout's build/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-windows}
JOBS=${ORV_JOBS:-$(nproc)}
WERROR=OFF
[ "${CI:-}" = true ] && WERROR=ON
QT_VERSION=${ORV_QT_VERSION:-6.4.2}
QT=$("$ROOT/windows/build-qt.sh" --prefix)
TRIPLE=x86_64-w64-mingw32

"$ROOT/windows/build-qt.sh" "$QT"
# libsodium for the link's login, static, for both bitnesses.
"$ROOT/windows/build-sodium.sh" x86_64 i686
SODIUM64=$("$ROOT/windows/build-sodium.sh" --prefix x86_64)
SODIUM32=$("$ROOT/windows/build-sodium.sh" --prefix i686)

# The build runs the globe generator, a Windows program, under wine: a prefix
# of its own, made once.
. "$ROOT/tests/support/wine-prefix.sh"
WINE_BUILD=$OUT/wine-build
# A prefix made before 32-bit wine was installed has no 32-bit half, and plain
# wine then cannot start in it: such a prefix is made anew.
if [ ! -f "$WINE_BUILD/system.reg" ] ||
   { [ -x /usr/lib/wine/wine ] && [ ! -f "$WINE_BUILD/drive_c/windows/syswow64/kernel32.dll" ]; }; then
    (wine_prefix_create "$WINE_BUILD")
fi
wine_prefix_env "$WINE_BUILD"
GCC_RUNTIME=$(dirname "$("$TRIPLE-g++-posix" -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(winepath -w "$GCC_RUNTIME" 2>/dev/null);$(winepath -w /usr/$TRIPLE/lib 2>/dev/null)"

B=$OUT/build
# CMake keeps the toolchain of the first configure: a build folder made
# against another Qt (an older cache key) starts anew.
if [ -d "$B/CMakeFiles" ] && ! grep -qsF "include(\"$QT/lib/cmake/Qt6/qt.toolchain.cmake\")" "$B"/CMakeFiles/*/CMakeSystem.cmake; then
    rm -rf "$B"
fi
# The programs share the runtime DLLs with Qt rather than linking their own.
cmake -S "$ROOT/windows" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QT/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_EXE_LINKER_FLAGS="" -DCMAKE_SHARED_LINKER_FLAGS="" \
    -DSQLite3_INCLUDE_DIR="$QT/sqlite/include" -DSQLite3_LIBRARY="$QT/sqlite/lib/libsqlite3.a" \
    -DORV_SODIUM_PREFIX="$SODIUM64" \
    -DORV_WERROR="$WERROR" >/dev/null
cmake --build "$B" --parallel "$JOBS"

# orvbridge.exe is 32-bit, for the 32-bit controls: no Qt, its runtime linked
# in. The 32-bit test control and secure-smoke of the wine tests come from
# the same build.
B32=$OUT/bridge32
cmake -S "$ROOT/terminal/bridge" -B "$B32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" -DORV_SODIUM_PREFIX="$SODIUM32" \
    -DORV_WERROR="$WERROR" >/dev/null
cmake --build "$B32" --parallel "$JOBS" --target orvbridge orvtestcontrol secure-smoke

"$ROOT/windows/package.sh" "$B/bin" "$QT" "$OUT/OrvSuite-win64.zip" "$B32/bin/orvbridge.exe"
"$ROOT/windows/msi.sh" "$OUT/OrvSuite-win64" "$OUT/OrvSuite-win64.msi"
