#!/usr/bin/env bash
# Painted clips benchmark: 12 pictures of 4000x3000 as 3-second zoom-in clips at 1920x1080, 30 fps,
# libx264, all in one run:
#   painting alone, one frame after another on one core (target <= 8 ms per frame);
#   the clip pool cold (empty cache) and warm, against the bare encode of the same frames already
#   painted (raw files, the program's own encoder arguments, one after another; target cold/bare
#   <= 1.1, cold/warm >= 20);
#   the hardware-encoder case: the clips painted into ffmpeg's null muxer on the workers a
#   hardware encoder gets (target >= 120 frames per second on two cores).
# Usage: bench/render.sh [build-dir]   (default build/test; the library must be built there;
# RENDER_PICTURES=N renders N pictures instead of 12, for a quick try)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
# The layer libraries, highest first, so that each one's calls are resolved by those after it.
libs=()
for layer in app selftest shell jobs net render hw media core platform; do
  libs+=("$build/liblumerra_$layer.a")
done
[ -f "${libs[0]}" ] || { echo "no ${libs[0]}: build the project first" >&2; exit 2; }

work=$(mktemp -d /tmp/lumerra-bench-render-XXXXXX)
trap 'rm -rf "$work"' EXIT
export APPDATA=$work/appdata

flags=()
if grep -q '^LUMERRA_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  flags+=(-fsanitize=address,undefined)
fi
g++ -std=c++23 -O2 "${flags[@]}" -I"$root/src" "$root/bench/render_driver.cpp" "${libs[@]}" \
  -lzimg -lcurl -larchive -lsodium -ldl -pthread -o "$work/render_driver"

mkdir -p "$work/pics" "$work/bare" "$work/cache"
pics=()
for i in $(seq 1 "${RENDER_PICTURES:-12}"); do
  p=$work/pics/p$i.jpg
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
    -i "testsrc2=s=4000x3000,hue=h=$((i * 30))" -frames:v 1 -q:v 3 "$p"
  pics+=("$p")
done

now() { date +%s.%N; }

paint=$("$work/render_driver" paint "${pics[0]}")

# Bare: the frames painted into raw files first (not timed), then encoded one after another.
"$work/render_driver" frames "$work/bare" "${pics[@]}" > "$work/commands.txt"
t0=$(now)
args=()
while IFS= read -r line || [ ${#args[@]} -gt 0 ]; do
  if [ -z "$line" ]; then
    ffmpeg "${args[@]}" > /dev/null 2> "$work/bare.log" || { echo "bare ffmpeg failed" >&2; tail -3 "$work/bare.log" >&2; exit 1; }
    args=()
  else
    args+=("$line")
  fi
done < "$work/commands.txt"
bare=$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')
rm -f "$work"/bare/*.yuv

cold_out=$("$work/render_driver" render "$work/cache" "${pics[@]}")
cold=$(echo "$cold_out" | tail -1)
warm_out=$("$work/render_driver" render "$work/cache" "${pics[@]}")
warm=$(echo "$warm_out" | tail -1)
null=$("$work/render_driver" null "${pics[@]}")

echo "clips: $(echo "$cold_out" | head -1) cold, $(echo "$warm_out" | head -1) warm"
echo "workers: ${LUMERRA_CLIP_WORKERS:-default} on $(nproc) processors"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
printf 'painting  : %s (target <= 8 ms CPU per frame)\n' "$paint"
printf 'bare loop : %8.3f s   (the same frames encoded from raw files)\n' "$bare"
printf 'pool cold : %8.3f s   cold/bare = %.3f (target <= 1.1)\n' "$cold" "$(ratio "$cold" "$bare")"
printf 'pool warm : %8.3f s   cold/warm = %.1f (target >= 20)\n' "$warm" "$(ratio "$cold" "$warm")"
printf 'null muxer: %s (target >= 120)\n' "$null"
