#!/usr/bin/env bash
# Runs the Windows tests of a cross-build under Wine: scripts/windows-test.sh BUILD_WINDOWS_DIR
# A private Wine prefix inside the build folder; the 64-bit loader is called directly since
# Debian's `wine` wrapper wants the 32-bit Wine as well.
set -euo pipefail
out="$(cd "$1" && pwd)"
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
# Every Chinese Windows has Microsoft YaHei in its fonts folder; Debian's Noto CJK stands in
# for it here, so that titles are drawn with a Chinese font as they are there.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
noto=/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc
if [ -f "$noto" ] && [ ! -e "$fonts/msyhbd.ttc" ]; then mkdir -p "$fonts" && cp "$noto" "$fonts/msyhbd.ttc"; fi
"$wine" "$out/program/tests/windows_tests.exe" --gtest_brief=1
