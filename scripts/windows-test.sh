#!/usr/bin/env bash
# Runs the Windows tests of a cross-build under Wine: scripts/windows-test.sh BUILD_WINDOWS_DIR
# A private Wine prefix inside the build folder; the 64-bit loader is called directly since
# Debian's `wine` wrapper wants the 32-bit Wine as well.
set -euo pipefail
out="$(cd "$1" && pwd)"
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wine" "$out/program/tests/windows_tests.exe" --gtest_brief=1
