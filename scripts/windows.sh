#!/usr/bin/env bash
# The Windows program, cross-built on Debian and tested under Wine: bash scripts/windows.sh
# Installs the Debian packages of packages-windows.txt, builds the libraries Debian lacks for
# MinGW from Debian's sources (once per version), builds build/windows/lumerra.exe and the
# Windows tests, runs the tests and the program's jobs under Wine (with Windows builds of
# ffmpeg from the npm registry) and makes and checks build/windows/Lumerra-Setup.exe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/windows"
export LUMERRA_JOBS=2   # two cores, shared: never more

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages-windows.txt" | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$root/scripts/windows-deps.sh" "$out/deps"

# Update packages must be signed for the key the program carries. A deployment names its own
# (LUMERRA_UPDATE_PUBKEY, 64 hex digits); otherwise this build folder gets a key of its own,
# whose secret half never leaves it, so that the installer test can run a whole update.
key_dir=""
pubkey="${LUMERRA_UPDATE_PUBKEY:-}"
if [ -z "$pubkey" ]; then
  key_dir="$out/update-key"
  if [ ! -f "$key_dir/key.pem" ]; then
    mkdir -p "$key_dir" && chmod 700 "$key_dir"
    openssl genpkey -algorithm ed25519 -out "$key_dir/key.pem"
  fi
  pubkey="$(openssl pkey -in "$key_dir/key.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')"
fi
prefix_name="ruredi"
flags=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DLUMERRA_WIN_DEPS="$out/deps"
  -DCMAKE_BUILD_TYPE=Release -DLUMERRA_WINDOW=OFF -DLUMERRA_UPDATE_PUBKEY="$pubkey"
  -DLUMERRA_UPDATE_PREFIX="$prefix_name")
if command -v ccache >/dev/null 2>&1; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$out/program" "${flags[@]}" >/dev/null
cmake --build "$out/program" -j"$LUMERRA_JOBS" --target windows_tests lumerra
cp "$out/program/lumerra.exe" "$out/lumerra.exe"
# What loads before main() must be a DLL the loader takes from the system folder alone (a
# known DLL): any other would first be looked for beside the program. The rest are delay-loaded.
known=" advapi32 gdi32 kernel32 msvcrt ole32 oleaut32 rpcrt4 sechost shell32 shlwapi user32 ws2_32 "
for dll in $(x86_64-w64-mingw32-objdump -p "$out/lumerra.exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  name="$(printf '%s' "${dll%.*}" | tr 'A-Z' 'a-z')"
  case "$known" in *" $name "*) ;; *) echo "lumerra.exe imports $dll at load time: delay-load it" >&2; exit 1 ;; esac
done

bash "$root/scripts/windows-test.sh" "$out"
bash "$root/scripts/windows-integration.sh" "$out"

makensis -V2 -DOUT="$out/Lumerra-Setup.exe" -DPROGRAM="$out/lumerra.exe" -DPREFIX="$prefix_name" \
  -DVERSION="$(sed -n 's/^project(lumerra VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" \
  "$root/installer/lumerra.nsi"
bash "$root/scripts/windows-installer-test.sh" "$out/Lumerra-Setup.exe" "$key_dir"
echo "Windows build done: $out/lumerra.exe, $out/Lumerra-Setup.exe"
