#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [release|test]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
case "$kind" in
  release) dir="$root/build/release"; flags=(-DCMAKE_BUILD_TYPE=Release -DLUMERRA_TESTS=OFF) ;;
  test) dir="$root/build/test"; flags=(-DCMAKE_BUILD_TYPE=Debug -DLUMERRA_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
# ccache, where installed, lets several checkouts of the tree share one compiler cache.
if command -v ccache >/dev/null 2>&1; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
