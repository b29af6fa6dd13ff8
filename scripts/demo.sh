#!/usr/bin/env bash
# Sets up, builds and runs the most complete thing the program does on this machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
"$root/build/release/lumerra" --hwcheck
cat "$root/build/release/hwcheck.json"; echo
