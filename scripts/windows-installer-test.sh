#!/usr/bin/env bash
# The installer under Wine in a fresh prefix: scripts/windows-installer-test.sh SETUP_EXE [KEY_DIR]
# Silent install without administrator rights (the folder's access list of the user's alone
# cannot be seen here: Wine keeps no access lists), the installed program's self-test, then
# (with the build's update key in KEY_DIR) the whole update cycle: a later build of the
# program, signed and served on 127.0.0.1, installed by the running program through its
# bridge; the new one takes the installed name and starts (with a browser profile of its
# own), the Start-menu shortcut still reaches it, and the next start clears the old one away.
# Last, a silent uninstall that leaves nothing of the program and keeps the data folders.
set -euo pipefail
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
key_dir="${2:-}"
out="$(dirname "$setup")"
prefix="$out/wine-installer"
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
unix_of() { "$wine" winepath -u "$("$wine" cmd /c echo "$1" | tr -d '\r')" 2>/dev/null; }
local_app="$(unix_of '%LOCALAPPDATA%')"
app_data="$(unix_of '%APPDATA%')"
install_dir="$local_app/Programs/Lumerra"
program="$install_dir/lumerra.exe"
tests="$out/program/tests/windows_tests.exe"
work="$out/installer-test"
rm -rf "$work"; mkdir -p "$work"
fail() { echo "installer test: $*" >&2; exit 1; }
serve_pid="" http_pid=""
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  [ -z "$http_pid" ] || kill "$http_pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

"$wine" "$setup" /S
[ -f "$program" ] || fail "no program at $program after the silent install"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller"
shortcut="$(find "$app_data/Microsoft/Windows/Start Menu/Programs" -maxdepth 1 -name 'Lumerra.lnk')"
[ -n "$shortcut" ] || fail "no Start-menu shortcut"

# The user's data: made by the program itself where it can, and a marker either way.
# Run from the prefix: the self-test writes its result file into the working folder.
(cd "$prefix" && "$wine" "$program" --selftest) || fail "the installed program's --selftest failed"
mkdir -p "$app_data/Lumerra"
echo keep >"$app_data/Lumerra/user-file.txt"

# The program file the shortcut names (its link target, MS-SHLLINK LocalBasePath).
shortcut_target() {
  python3 - "$shortcut" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
at = 76
if flags & 1:  # HasLinkTargetIDList
    at += 2 + struct.unpack_from("<H", data, at)[0]
info = at
base = info + struct.unpack_from("<I", data, info + 16)[0]
print(data[base:data.index(b"\0", base)].decode("mbcs" if sys.platform == "win32" else "latin-1"))
PY
}

if [ -n "$key_dir" ]; then
  # A later build: the same program with a later version in its stamp, signed with the key the
  # build carries.
  python3 - "$program" "$work/lumerra-next.exe" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
found = re.search(rb"lumerra-version:(\d+)\.(\d+)\.(\d+)\0", data)
assert found, "no version stamp in the program"
later = b"lumerra-version:%d.%d.%d" % (int(found[1]), int(found[2]), int(found[3]) + 1)
field = later + b"\0" * (64 - len(later))
open(sys.argv[2], "wb").write(data[:found.start()] + field + data[found.start() + 64:])
PY
  openssl pkeyutl -sign -rawin -inkey "$key_dir/key.pem" -in "$work/lumerra-next.exe" -out "$work/lumerra-next.exe.sig"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/http.log" 2>&1 &
  http_pid=$!
  for _ in $(seq 100); do grep -q 'port' "$work/http.log" && break; sleep 0.1; done
  http_port="$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)"
  [ -n "$http_port" ] || fail "the package server did not start"

  # Edge, as far as the program can tell: the test program recording what it was given.
  edge_record="$work/edge.txt"
  "$wine" reg add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
    /d "$("$wine" winepath -w "$tests" 2>/dev/null)" /f >/dev/null 2>&1
  export LUMERRA_WIN_TEST_CHILD=record LUMERRA_WIN_TEST_RECORD="$("$wine" winepath -w "$edge_record" 2>/dev/null)"

  "$wine" "$program" --serve --no-browser >"$work/serve.log" 2>&1 &
  serve_pid=$!
  for _ in $(seq 300); do grep -q 'token=' "$work/serve.log" && break; sleep 0.1; done
  bridge="$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/serve.log" | head -1)"
  [ -n "$bridge" ] || { cat "$work/serve.log" >&2; fail "the installed program's bridge did not start"; }
  host="${bridge#http://}"; host="${host%%/*}"; token="${bridge##*token=}"
  answer="$(curl -s -X POST -H "X-Lumerra-Token: $token" -H 'Content-Type: application/json' \
    --data "{\"url\":\"http://127.0.0.1:$http_port/lumerra-next.exe\",\"version\":null}" \
    "http://$host/api/invoke/install_update")"
  case "$answer" in *'"ok":true'*) ;; *) fail "install_update answered $answer" ;; esac
  # The old program ends 1.2 s after its answer; the new one runs under the installed name.
  wait "$serve_pid" || fail "the updated program ended with $?"
  serve_pid=""
  cmp -s "$program" "$work/lumerra-next.exe" || fail "the installed name does not hold the new program"
  for _ in $(seq 300); do grep -q -- '--app=' "$edge_record" 2>/dev/null && break; sleep 0.1; done
  grep -q -- '--app=file:///' "$edge_record" 2>/dev/null || fail "the new program did not open its window"
  grep -qi -- '--user-data-dir=[^ ]*\\Local\\Lumerra\\edge' "$edge_record" ||
    fail "Edge was not given a profile of the program's own: $(cat "$edge_record")"
  /usr/lib/wine/wineserver -k 2>/dev/null || true  # the new program waits for its page, which never comes

  # The shortcut still names the program, which is now the new one, and starts.
  target="$(shortcut_target)"
  [ "$("$wine" winepath -u "$target" 2>/dev/null)" = "$program" ] || fail "the shortcut names $target"
  (cd "$prefix" && "$wine" "$program" --selftest) || fail "the updated program's --selftest failed"
  # A start in window mode takes away the program the update moved aside.
  rm -f "$edge_record"
  "$wine" "$program" >/dev/null 2>&1 &
  for _ in $(seq 300); do grep -q -- '--app=' "$edge_record" 2>/dev/null && break; sleep 0.1; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  unset LUMERRA_WIN_TEST_CHILD LUMERRA_WIN_TEST_RECORD
  left="$(cd "$install_dir" && ls | sort | tr '\n' ' ')"
  [ "$left" = "hwcheck.json lumerra.exe uninstall.exe " ] || [ "$left" = "lumerra.exe uninstall.exe " ] ||
    fail "after the update the program folder holds: $left"
  echo "installer test: the update cycle passed"
else
  echo "installer test: no update key of this build's own (LUMERRA_UPDATE_PUBKEY set): update cycle skipped"
fi

data_before="$( (find "$app_data/Lumerra"; find "$local_app/Lumerra") | sort)"
# The uninstaller copies itself away and returns at once; wait until it is done.
"$wine" "$install_dir/uninstall.exe" /S
for _ in $(seq 60); do [ -e "$install_dir" ] || break; sleep 1; done
[ ! -e "$install_dir" ] || fail "the program folder is still there after the uninstall: $(ls -A "$install_dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there after the uninstall"
[ "$( (find "$app_data/Lumerra"; find "$local_app/Lumerra") | sort)" = "$data_before" ] ||
  fail "the uninstall changed the data folders"
echo "installer test: install, self-test and uninstall passed; the data folders were kept"
