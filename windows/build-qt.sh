#!/usr/bin/env bash
# Cross-builds Qt for 64-bit Windows with mingw-w64, from Debian's own source
# packages, once: the result is cached outside the checkout, keyed by the Qt
# version, and reused by later runs.
#   windows/build-qt.sh [prefix]     (default /var/cache/orv-qt/<version>-mingw64-<key>)
#   windows/build-qt.sh --prefix     prints that default and builds nothing
# The key is this script's own hash, so a changed configure builds anew.
# ORV_QT_ARCH=i686 makes the 32-bit one (<version>-mingw32-<key>) instead.
set -euo pipefail
QT_VERSION=${ORV_QT_VERSION:-6.4.2}
CACHE=${ORV_QT_CACHE:-/var/cache/orv-qt}
ARCH=${ORV_QT_ARCH:-x86_64}
case "$ARCH" in
    x86_64) BITS=64 ;;
    i686) BITS=32 ;;
    *) echo "ORV_QT_ARCH is x86_64 or i686, not $ARCH" >&2; exit 2 ;;
esac
KEY=$(sha256sum "$0" | cut -c1-12)
if [ "${1:-}" = --prefix ]; then echo "$CACHE/$QT_VERSION-mingw$BITS-$KEY"; exit 0; fi
PREFIX=${1:-$CACHE/$QT_VERSION-mingw$BITS-$KEY}
JOBS=${ORV_QT_JOBS:-${ORV_JOBS:-$(nproc)}}
[ "$JOBS" -gt 8 ] && JOBS=8
SRC=$CACHE/src
WORK=$CACHE/work-$QT_VERSION-mingw$BITS-$KEY
TRIPLE=$ARCH-w64-mingw32

if [ -f "$PREFIX/.complete" ]; then
    echo "Qt $QT_VERSION for mingw$BITS cached in $PREFIX"
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"

fetch_sources() {
    mkdir -p "$SRC"
    cd "$SRC"
    ls qt6-base_"$QT_VERSION"*.orig.tar.xz >/dev/null 2>&1 || apt-get source -qq --download-only qt6-base
    ls sqlite3_*.orig.tar.xz >/dev/null 2>&1 || apt-get source -qq --download-only sqlite3
    # Serial port support is optional: the archive may not carry its source.
    ls qt6-serialport_"$QT_VERSION"*.orig.tar.xz >/dev/null 2>&1 \
        || apt-get source -qq --download-only qt6-serialport \
        || echo "qt6-serialport source not available: building without Qt SerialPort"
    [ -d qtbase-everywhere-src-"$QT_VERSION" ] || tar xf qt6-base_"$QT_VERSION"*.orig.tar.xz
    [ -d sqlite3-* ] 2>/dev/null || tar xf "$(ls sqlite3_*.orig.tar.xz | grep -v www | head -1)"
    if ls qt6-serialport_"$QT_VERSION"*.orig.tar.xz >/dev/null 2>&1; then
        [ -d qtserialport-everywhere-src-"$QT_VERSION" ] || tar xf qt6-serialport_"$QT_VERSION"*.orig.tar.xz
    fi
}

toolchain() {
    mkdir -p "$WORK"
    cat > "$WORK/toolchain.cmake" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $ARCH)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOT
}

# Debian's cleaned qtbase has no bundled SQLite: build the amalgamation from
# Debian's SQLite source and link it statically into the driver.
build_sqlite() {
    [ -f "$PREFIX/sqlite/lib/libsqlite3.a" ] && return 0
    local s
    s=$(ls -d "$SRC"/sqlite3-*/ | head -1)
    mkdir -p "$WORK/sqlite-host" "$PREFIX/sqlite/lib" "$PREFIX/sqlite/include"
    (cd "$WORK/sqlite-host" && "$s/configure" --quiet >/dev/null && make -s sqlite3.c >/dev/null)
    "$TRIPLE-gcc-posix" -O2 -c "$WORK/sqlite-host/sqlite3.c" -o "$WORK/sqlite-host/sqlite3.o" \
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION
    "$TRIPLE-ar" rcs "$PREFIX/sqlite/lib/libsqlite3.a" "$WORK/sqlite-host/sqlite3.o"
    cp "$WORK/sqlite-host/sqlite3.h" "$s/src/sqlite3ext.h" "$PREFIX/sqlite/include/" 2>/dev/null \
        || cp "$WORK/sqlite-host/sqlite3.h" "$PREFIX/sqlite/include/"
}

# Debian's cleaned source drops the Wintab header, so no tablet input.
# Only what the programs load is built: on a 2-core machine every module
# left out is minutes of CI (no Direct2D platform, test library, Vulkan,
# GIF or JPEG, TLS backend, concurrent or XML modules). The direct2d feature
# itself stays: without it QtGui lacks the DirectWrite font database that the
# windows platform links to.
build_qtbase() {
    local b=$WORK/qtbase
    cmake -S "$SRC/qtbase-everywhere-src-$QT_VERSION" -B "$b" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
        -DSQLite3_INCLUDE_DIR="$PREFIX/sqlite/include" \
        -DSQLite3_LIBRARY="$PREFIX/sqlite/lib/libsqlite3.a" \
        -DFEATURE_sql_odbc=ON -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
        -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
        -DFEATURE_opengl=ON -DFEATURE_opengl_desktop=ON \
        -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF \
        -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_direct2d1_1=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_tuiotouch=OFF \
        -DFEATURE_tabletevent=OFF
    cmake --build "$b" --parallel "$JOBS"
    cmake --install "$b" >/dev/null
}

build_qtserialport() {
    local s=$SRC/qtserialport-everywhere-src-$QT_VERSION
    [ -d "$s" ] || return 0
    local b=$WORK/qtserialport
    "$PREFIX/bin/qt-configure-module" "$s" -- -B "$b" -G Ninja >/dev/null 2>&1 \
        || cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release
    cmake --build "$b" --parallel "$JOBS"
    cmake --install "$b" >/dev/null
}

start=$(date +%s)
enable_deb_src
fetch_sources
toolchain
build_sqlite
build_qtbase
build_qtserialport
echo "$QT_VERSION built in $(( $(date +%s) - start )) s with $JOBS jobs on $(nproc) cores" \
    | tee "$PREFIX/.complete"
# The build tree is some gigabytes and of no use once installed.
rm -rf "$WORK"
