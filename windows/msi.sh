#!/usr/bin/env bash
# The Windows Installer package of the suite, built on Linux with wixl, from
# the folder the zip is packed from:
#   windows/msi.sh STAGE_DIR OUT.msi [VERSION]     (VERSION: default the repository's)
# Installs every file of STAGE_DIR into INSTALLDIR, the host's programs
# folder, which the administrator names:
#   msiexec /i OrvSuite-win64.msi INSTALLDIR="C:\Host\Programs" /qn
# A later version installed over it replaces it in place (the folder is
# remembered), and uninstalling removes only the files the package installed:
# what the host and the programs wrote there stays.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STAGE=$(cd "$1" && pwd)
OUT=$2
VERSION=${3:-$(head -n 1 "$ROOT/VERSION" | tr -d ' \r')}
[[ "$VERSION" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi.sh: version '$VERSION' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
# The same for every version of the suite: it is what tells Windows that a
# package upgrades the one installed.
UPGRADE_CODE=20BFBAEE-043D-4806-AF35-9BDEB710D2EF
WXS=${OUT%.msi}.wxs

# Ids of the installer's tables: letters, digits, dots and underscores only,
# and unique, so they are made from a hash of the path.
id() { printf '%s_%s' "$1" "$(printf '%s' "$2" | sha1sum | cut -c1-24)"; }
xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }

components=()
# The files and subfolders of folder $1 (relative to STAGE, "" for the top).
emit_folder() {
    local rel=$1 indent=$2 f name path
    while IFS= read -r f; do
        name=${f##*/}
        path=${rel:+$rel/}$name
        if [ -d "$STAGE/$path" ]; then
            echo "$indent<Directory Id=\"$(id d "$path")\" Name=\"$(xml "$name")\">"
            emit_folder "$path" "$indent  "
            echo "$indent</Directory>"
        else
            local c; c=$(id c "$path")
            components+=("$c")
            echo "$indent<Component Id=\"$c\" Guid=\"*\" Win64=\"yes\">"
            echo "$indent  <File Id=\"$(id f "$path")\" Name=\"$(xml "$name")\" Source=\"$(xml "$path")\" KeyPath=\"yes\"/>"
            echo "$indent</Component>"
        fi
    done < <(find "$STAGE/${rel:-.}" -mindepth 1 -maxdepth 1 | LC_ALL=C sort)
}

{
cat <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Orv suite" Language="1033" Codepage="1252" Version="$VERSION"
           Manufacturer="Orv" UpgradeCode="$UPGRADE_CODE">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="Orv suite $VERSION: OrvRegistros, OrvEnvio, OrvDigitais, OrvConfig and orvbridge"
             Comments="msiexec /i OrvSuite-win64.msi INSTALLDIR=&quot;C:\\Host\\Programs&quot; /qn"/>
    <Media Id="1" Cabinet="orv.cab" EmbedCab="yes"/>
    <!-- The version installed is removed first, then this one put in its place;
         the same version too (a rebuild is a product of its own), a later one never. -->
    <Upgrade Id="$UPGRADE_CODE">
      <UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" Maximum="$VERSION" IncludeMaximum="yes"
                      Property="ORV_OLDER_INSTALLED"/>
      <UpgradeVersion Minimum="$VERSION" IncludeMinimum="no" OnlyDetect="yes" Property="ORV_LATER_INSTALLED"/>
    </Upgrade>
    <Condition Message="A later version of the Orv suite is already installed.">NOT ORV_LATER_INSTALLED</Condition>
    <InstallExecuteSequence>
      <RemoveExistingProducts After="InstallValidate"/>
    </InstallExecuteSequence>
    <!-- The programs find the host's files in their folder's parent: no folder is guessed. -->
    <Condition Message="Name the host's programs folder, the folder whose parent holds cfglan.ini: msiexec /i OrvSuite-win64.msi INSTALLDIR=&quot;C:\Host\Programs&quot;">Installed OR INSTALLDIR</Condition>

    <!-- The folder of the version installed, for an upgrade that names none. -->
    <Property Id="ORV_INSTALLED_DIR">
      <RegistrySearch Id="InstalledDir" Root="HKLM" Key="Software\\Orv\\Suite" Name="InstallDir" Type="raw" Win64="yes"/>
    </Property>
    <CustomAction Id="UseInstalledDir" Property="INSTALLDIR" Value="[ORV_INSTALLED_DIR]"/>
    <InstallExecuteSequence>
      <Custom Action="UseInstalledDir" After="AppSearch">ORV_INSTALLED_DIR AND NOT INSTALLDIR</Custom>
    </InstallExecuteSequence>
    <InstallUISequence>
      <Custom Action="UseInstalledDir" After="AppSearch">ORV_INSTALLED_DIR AND NOT INSTALLDIR</Custom>
    </InstallUISequence>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Orv">
          <Component Id="InstallDirRecord" Guid="*" Win64="yes">
            <RegistryValue Root="HKLM" Key="Software\\Orv\\Suite" Name="InstallDir" Type="string"
                           Value="[INSTALLDIR]" KeyPath="yes"/>
          </Component>
EOF
emit_folder "" "          "
cat <<EOF
        </Directory>
      </Directory>
    </Directory>

    <Feature Id="Suite" Title="Orv suite" Level="1">
      <ComponentRef Id="InstallDirRecord"/>
EOF
for c in "${components[@]}"; do echo "      <ComponentRef Id=\"$c\"/>"; done
cat <<EOF
    </Feature>
  </Product>
</Wix>
EOF
} >"$WXS"

OUT=$(cd "$(dirname "$OUT")" && pwd)/$(basename "$OUT")
WXS=$(cd "$(dirname "$WXS")" && pwd)/$(basename "$WXS")
# Sources are found from the folder wixl runs in.
(cd "$STAGE" && wixl -a x64 -o "$OUT" "$WXS" 2>&1 | grep -v '^$' >&2) || true
[ -f "$OUT" ] || { echo "msi.sh: wixl made no $OUT" >&2; exit 1; }
# wixl drops IncludeMaximum: the same version's row is set in the table itself.
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
msiinfo export "$OUT" Upgrade >"$T/Upgrade.idt"
sed -i 's/\t256\t\tORV_OLDER_INSTALLED/\t768\t\tORV_OLDER_INSTALLED/' "$T/Upgrade.idt"
msibuild "$OUT" -i "$T/Upgrade.idt"
msiinfo export "$OUT" Upgrade | grep -q $'\t768\t\tORV_OLDER_INSTALLED' \
    || { echo "msi.sh: the upgrade of the same version could not be set" >&2; exit 1; }
echo "$OUT: version $VERSION, ${#components[@]} files, $(du -sh "$OUT" | cut -f1)"
