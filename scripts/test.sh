#!/usr/bin/env bash
# Sets up, builds the sanitizer build and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" test
# The page tests drive playwright-core from npm (pinned by the lockfile).
(cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
cd "$root/build/test"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure -j"$(nproc)" "$@"
