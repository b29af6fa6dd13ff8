#!/usr/bin/env bash
# The installer under Wine in a fresh prefix: scripts/windows-installer-test.sh SETUP_EXE
# Silent install without administrator rights, the installed program's self-test, then a
# silent uninstall that removes the program and keeps the user's data folder.
set -euo pipefail
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
prefix="$(dirname "$setup")/wine-installer"
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
unix_of() { "$wine" winepath -u "$("$wine" cmd /c echo "$1" | tr -d '\r')" 2>/dev/null; }
local_app="$(unix_of '%LOCALAPPDATA%')"
app_data="$(unix_of '%APPDATA%')"
program="$local_app/Programs/Lumerra/lumerra.exe"
fail() { echo "installer test: $*" >&2; exit 1; }

"$wine" "$setup" /S
[ -f "$program" ] || fail "no program at $program after the silent install"
[ -f "$local_app/Programs/Lumerra/uninstall.exe" ] || fail "no uninstaller"
[ -n "$(find "$app_data/Microsoft/Windows/Start Menu/Programs" -maxdepth 1 -name 'Lumerra.lnk')" ] ||
  fail "no Start-menu shortcut"

# The user's data: made by the program itself where it can, and a marker either way.
# Run from the prefix: the self-test writes its result file into the working folder.
(cd "$prefix" && "$wine" "$program" --selftest) || fail "the installed program's --selftest failed"
mkdir -p "$app_data/Lumerra"
echo keep >"$app_data/Lumerra/user-file.txt"
data_before="$(find "$app_data/Lumerra" | sort)"

# The uninstaller copies itself away and returns at once; wait until it is done.
"$wine" "$local_app/Programs/Lumerra/uninstall.exe" /S
for _ in $(seq 60); do [ -e "$program" ] || break; sleep 1; done
[ ! -e "$program" ] || fail "the program is still there after the uninstall"
[ "$(find "$app_data/Lumerra" | sort)" = "$data_before" ] || fail "the uninstall changed the data folder"
echo "installer test: install, self-test and uninstall passed; the data folder was kept"
