# Sourced by the scripts that cross-build from Debian's source packages
# (build-qt.sh, build-sodium.sh): as_root, and enable_deb_src, which lets
# `apt-get source` reach the archive already configured.

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# The stanza and the index update happen once, under a lock: ./do test runs
# the Qt build beside the Linux build, and both may get here at once.
enable_deb_src() {
    local lock=/tmp/orv-deb-src.lock
    [ -e "$lock" ] || (umask 0 && : >"$lock") 2>/dev/null || true
    (
        flock 9
        enable_deb_src_locked
    ) 9<"$lock"
}

# Source packages come from the archive already configured, through a
# deb-src stanza of our own.
enable_deb_src_locked() {
    local f=/etc/apt/sources.list.d/orv-deb-src.sources
    [ -f "$f" ] || [ -f "${f%.sources}.list" ] && return 0
    local src
    src=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v orv-deb-src | head -1 || true)
    if [ -z "$src" ]; then
        # One-line style only: the same archives as deb-src lines.
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee "${f%.sources}.list" >/dev/null
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        return 0
    fi
    local uri suites
    uri=$(awk '/^URIs:/ {print $2; exit}' "$src")
    suites=$(awk '/^Suites:/ {$1=""; print; exit}' "$src")
    as_root tee "$f" >/dev/null <<EOS
Types: deb-src
URIs: $uri
Suites:$suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}
