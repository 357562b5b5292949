#!/usr/bin/env bash
# Packs the Windows programs with exactly the DLLs and plugins they load.
#   windows/package.sh BIN_DIR QT_PREFIX ZIP BRIDGE32_EXE
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$1 QT=$2 ZIP=$3 BRIDGE32=$4
TRIPLE=x86_64-w64-mingw32
GCC_RUNTIME=$(dirname "$("$TRIPLE-g++-posix" -print-file-name=libstdc++-6.dll)")
STAGE=$(dirname "$ZIP")/OrvSuite-win64
rm -rf "$STAGE" && mkdir -p "$STAGE"

PROGRAMS=(OrvRegistros OrvEnvio OrvDigitais OrvConfig orvscramble orvterm)
for p in "${PROGRAMS[@]}"; do cp "$BIN/$p.exe" "$STAGE/"; done
cp "$BIN/globe.ani" "$STAGE/"
# The windows platform for a desktop, offscreen for a run without one; SQLite
# and ODBC for the host database; the native look.
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll sqldrivers/qsqlite.dll sqldrivers/qsqlodbc.dll \
              styles/qwindowsvistastyle.dll; do
    if [ -f "$QT/plugins/$plugin" ]; then
        mkdir -p "$STAGE/$(dirname "$plugin")"
        cp "$QT/plugins/$plugin" "$STAGE/$plugin"
    fi
done
# Plugins, fonts and translations from the programs' own folder only, never
# from the host's.
printf '[Paths]\r\nPrefix=.\r\nPlugins=.\r\nLibraries=.\r\nTranslations=translations\r\n' > "$STAGE/qt.conf"
# Qt's own texts (the boxes' buttons, the file dialog) in the host's other
# languages: Debian's, built from the same Qt release as the Qt above.
mkdir -p "$STAGE/translations"
for qm in qtbase_pt_BR.qm qtbase_es.qm; do
    cp "${ORV_QT_TRANSLATIONS:-/usr/share/qt6/translations}/$qm" "$STAGE/translations/"
done
# The forms' face where the system lacks Verdana, and what offscreen runs draw with.
mkdir -p "$STAGE/fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
   "$STAGE/fonts/"

# Every DLL the executables and plugins import, found in Qt or the compiler's
# runtime; the rest are Windows' own.
find_dll() {
    local d
    for d in "$QT/bin" "$GCC_RUNTIME" "/usr/$TRIPLE/lib" "/usr/$TRIPLE/bin"; do
        [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
    done
    return 1
}
declare -A seen=()
queue=()
while IFS= read -r f; do queue+=("$f"); done < <(find "$STAGE" -name '*.exe' -o -name '*.dll')
while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    while IFS= read -r dll; do
        [ -n "${seen[$dll]:-}" ] && continue
        seen[$dll]=1
        if src=$(find_dll "$dll"); then
            cp "$src" "$STAGE/$dll"
            queue+=("$STAGE/$dll")
        fi
    done < <("$TRIPLE-objdump" -p "$f" | awk '/DLL Name:/ {print $3}')
done

# Debug sections are most of the size of a mingw build.
find "$STAGE" \( -name '*.exe' -o -name '*.dll' \) -exec "$TRIPLE-strip" --strip-unneeded {} +
# The 32-bit bridge imports only Windows' own DLLs.
cp "$BRIDGE32" "$STAGE/orvbridge.exe"
i686-w64-mingw32-strip --strip-unneeded "$STAGE/orvbridge.exe"

cp "$ROOT/docs/windows/README.txt" "$STAGE/README.txt"
sed -i 's/$/\r/' "$STAGE/README.txt"
# The bridge's guide, for whoever deploys orvbridge.exe from what ships.
"$ROOT/windows/bridge-guide.sh" "$STAGE/orvbridge.txt"
rm -f "$ZIP"
(cd "$STAGE" && zip -qr -X "$ZIP" .)
echo "$ZIP: $(cd "$STAGE" && find . -type f | wc -l) files, $(du -sh "$ZIP" | cut -f1)"
