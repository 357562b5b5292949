#!/usr/bin/env bash
# Cross-builds libsodium for Windows with mingw-w64, static, from Debian's own
# source package (its patches applied), once per bitness: the result is cached
# outside the checkout and reused by later runs.
#   windows/build-sodium.sh [x86_64|i686 ...]   builds those (default both)
#   windows/build-sodium.sh --prefix ARCH       prints ARCH's folder, builds nothing
# Folders: /var/cache/orv-sodium/<version>-mingw{64,32}-<key>, the key this
# script's own hash (not Qt's: a change here never rebuilds Qt).
# Quiet when all is well; on failure the end of the build's log and its path.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SODIUM_VERSION=${ORV_SODIUM_VERSION:-1.0.18}
CACHE=${ORV_SODIUM_CACHE:-/var/cache/orv-sodium}
KEY=$(sha256sum "$HERE/build-sodium.sh" | cut -c1-12)
JOBS=${ORV_SODIUM_JOBS:-${ORV_JOBS:-$(nproc)}}
[ "$JOBS" -gt 8 ] && JOBS=8

bits_of() {
    case "$1" in
        x86_64) echo 64 ;;
        i686) echo 32 ;;
        *) echo "build-sodium.sh: the architecture is x86_64 or i686, not '$1'" >&2; return 2 ;;
    esac
}

prefix_of() { echo "$CACHE/$SODIUM_VERSION-mingw$(bits_of "$1")-$KEY"; }

if [ "${1:-}" = --prefix ]; then
    [ $# = 2 ] || { echo "usage: build-sodium.sh --prefix x86_64|i686" >&2; exit 2; }
    bits_of "$2" >/dev/null
    prefix_of "$2"
    exit 0
fi
ARCHES=("$@")
[ ${#ARCHES[@]} -gt 0 ] || ARCHES=(x86_64 i686)
for arch in "${ARCHES[@]}"; do bits_of "$arch" >/dev/null; done

all_cached() {
    local arch
    for arch in "${ARCHES[@]}"; do [ -f "$(prefix_of "$arch")/.complete" ] || return 1; done
}
all_cached && exit 0

. "$HERE/deb-src.sh"

# What the build needs: Debian's source tarball comes without configure.
TOOLS=(dpkg-dev autoconf automake libtool make)
for arch in "${ARCHES[@]}"; do
    TOOLS+=("gcc-mingw-w64-${arch/_/-}-posix")
done
missing_tools() {
    local p
    for p in "${TOOLS[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

# A user builds into a cache that root may have made: the folder is handed to
# them once.
mkdir -p "$CACHE" 2>/dev/null || true
if [ ! -w "$CACHE" ]; then
    as_root install -d -m 0755 -o "$(id -u)" -g "$(id -g)" "$CACHE" \
        || { echo "build-sodium.sh: $CACHE cannot be made writable for $(id -un): run as root or with sudo" >&2; exit 1; }
fi

# Several builds of one machine may need it at once: one at a time, and a
# build that waited finds the work done.
[ -e "$CACHE/.lock" ] || : >"$CACHE/.lock"
exec 8<"$CACHE/.lock"
flock 8
all_cached && exit 0

LOG=$CACHE/build-$KEY.log
: >"$LOG"
on_exit() {
    local rc=$?
    [ "$rc" = 0 ] && return 0
    echo "build-sodium.sh: the libsodium build failed (exit status $rc); the end of its log, $LOG:" >&2
    tail -n 25 "$LOG" >&2
}
trap on_exit EXIT

mapfile -t missing < <(missing_tools)
if [ ${#missing[@]} -gt 0 ]; then
    {
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    } </dev/null >>"$LOG" 2>&1
fi

SRC=$CACHE/src
# apt-get source unpacks the tarball and applies Debian's patches (its fixes
# of security faults among them).
fetch_source() {
    local dir
    dir=$(ls -d "$SRC"/libsodium-"$SODIUM_VERSION"/ 2>/dev/null || true)
    [ -n "$dir" ] && [ -f "$dir/.orv-autogen" ] && return 0
    enable_deb_src >>"$LOG" 2>&1
    rm -rf "$SRC" && mkdir -p "$SRC"
    (cd "$SRC" && apt-get source -q libsodium) </dev/null >>"$LOG" 2>&1
    dir=$SRC/libsodium-$SODIUM_VERSION
    if [ ! -d "$dir" ]; then
        echo "Debian's libsodium source is not version $SODIUM_VERSION (ORV_SODIUM_VERSION): $(ls "$SRC" | tr '\n' ' ')" >>"$LOG"
        return 1
    fi
    (cd "$dir" && autoreconf -fi) </dev/null >>"$LOG" 2>&1
    : >"$dir/.orv-autogen"
}

# Static only, for the programs to link in. The full library: the login needs
# the ristretto255 group operations that --enable-minimal leaves out. Windows
# locks come from its own critical sections, so no winpthread dependency;
# mingw-w64's fortified calls would need libssp beside every program.
build_one() {
    local arch=$1 bits prefix work
    bits=$(bits_of "$arch")
    prefix=$(prefix_of "$arch")
    [ -f "$prefix/.complete" ] && return 0
    work=$CACHE/work-$SODIUM_VERSION-mingw$bits-$KEY
    rm -rf "$work" "$prefix" && mkdir -p "$work"
    local start
    start=$(date +%s)
    (
        cd "$work"
        "$SRC/libsodium-$SODIUM_VERSION/configure" --host="$arch-w64-mingw32" --prefix="$prefix" \
            --disable-shared --enable-static --without-pthreads --disable-dependency-tracking \
            CC="$arch-w64-mingw32-gcc-posix" CFLAGS="-O2" CPPFLAGS="-D_FORTIFY_SOURCE=0"
        make -j"$JOBS"
        make install
    ) </dev/null >>"$LOG" 2>&1
    local debian
    debian=$(sed -n 's/^Version: //p' "$SRC"/libsodium_*.dsc | head -1)
    echo "libsodium $debian for mingw$bits built in $(( $(date +%s) - start )) s" >"$prefix/.complete"
    rm -rf "$work"
}

fetch_source
for arch in "${ARCHES[@]}"; do build_one "$arch"; done
rm -f "$LOG"
