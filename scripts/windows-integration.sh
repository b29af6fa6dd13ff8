#!/usr/bin/env bash
# The Windows program end to end under Wine with real Windows builds of ffmpeg (4.1, which has
# no xfade: transitions fall back; its rawvideo input takes the painted frames) and ffprobe from
# the npm registry:
#   scripts/windows-integration.sh BUILD_WINDOWS_DIR
# The runner and probe tests of windows_tests.exe, a "fixed" job and a "fitMusic" job with a
# fade in folders with Chinese names, blanks and apostrophes, the self-test and the hardware
# check; afterwards no ffmpeg or ffprobe may still run.
set -euo pipefail
out="$(cd "$1" && pwd)"
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
fail() { echo "windows integration: $*" >&2; exit 1; }
win_path() { printf 'Z:%s' "${1//\//\\}"; }
json_text() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

tools="$out/ffmpeg-win"
if [ ! -f "$tools/.done" ]; then
  rm -rf "$tools"; mkdir -p "$tools"
  npm install --prefix "$tools" --no-save --no-audit --no-fund --force --os=win32 --cpu=x64 \
    @ffmpeg-installer/win32-x64@4.1.0 @ffprobe-installer/win32-x64@5.1.0 >/dev/null
  touch "$tools/.done"
fi
# The program runs only tools that no other user can swap: every folder on the way must be
# closed to others, which a checkout below /tmp (sticky, writable by all) is not. Inside the
# prefix's C: drive the way is C:\ alone.
mkdir -p "$WINEPREFIX/drive_c/lumerra-tools"
cp "$tools/node_modules/@ffmpeg-installer/win32-x64/ffmpeg.exe" \
  "$tools/node_modules/@ffprobe-installer/win32-x64/ffprobe.exe" "$WINEPREFIX/drive_c/lumerra-tools/"
export LUMERRA_FFMPEG='C:\lumerra-tools\ffmpeg.exe' LUMERRA_FFPROBE='C:\lumerra-tools\ffprobe.exe'

work="$out/integration"
rm -rf "$work"
material="$work/素材 '甲'"
videos="$work/成片 '乙'"
mkdir -p "$material/图片" "$material/音乐" "$videos"
for i in 1 2 3 4; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=960x540,hue=h=$((i * 70))" -frames:v 1 -q:v 3 \
    "$material/图片/第${i}张 '图'.jpg"
done
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.6*sin(2*PI*110*t)*exp(-mod(t\,0.5)*10):s=44100:d=6" \
  -c:a libmp3lame -b:a 128k "$material/音乐/歌 '丙'.mp3"

# A killed Windows process takes Wine a moment to tear down, and exited ones may wait as
# zombies to be collected: a child still there after five seconds is one left running.
no_children() {
  local _
  for _ in $(seq 50); do
    ps -eo stat=,args= | awk '$1 !~ /^Z/' | grep -qE 'ffmpeg\.exe|ffprobe\.exe' || return 0
    sleep 0.1
  done
  fail "$1: an ffmpeg or ffprobe is still running"
}

"$wine" "$out/program/tests/windows_tests.exe" --gtest_brief=1 --gtest_filter='WindowsFfmpeg.*'
no_children "the runner tests"

run_job() {  # name, request JSON
  local name="$1" request="$work/$1.json"
  printf '%s' "$2" >"$request"
  local before; before="$(find "$videos" -name '*.mp4' | wc -l)"
  LUMERRA_DEBUG=1 "$wine" "$out/lumerra.exe" --run single --req "$(win_path "$request")" >"$work/$name.log" 2>&1 ||
    { local code=$?; cat "$work/$name.log" >&2; fail "$name: the job exited with $code"; }
  no_children "$name"
  local made; made="$(find "$videos" -name '*.mp4' -newer "$request" | head -1)"
  [ -n "$made" ] && [ "$(find "$videos" -name '*.mp4' | wc -l)" -gt "$before" ] ||
    { cat "$work/$name.log" >&2; fail "$name: no video in $videos"; }
  [ -z "$(ffmpeg -v error -i "$made" -f null - 2>&1)" ] || fail "$name: $made does not decode cleanly"
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$made"
}

encode='"width": 640, "height": 360, "fps": 25, "bitrate": "2M"'
fixed_seconds="$(run_job fixed "{\"imageDir\": \"$(json_text "$(win_path "$material/图片")")\",
  \"outputDir\": \"$(json_text "$(win_path "$videos")")\", \"plan\": \"fixed\", \"targetCount\": 1,
  \"encode\": {$encode, \"durMin\": 1, \"durMax\": 1, \"effectMode\": \"random\"}}")"
awk -v d="$fixed_seconds" 'BEGIN { exit !(d > 0.9) }' || fail "fixed: the video lasts $fixed_seconds s"
# The motion is painted by the program and fed to ffmpeg's standard input, and it moves: the
# first and the last frame of a clip differ.
grep -q -- '-i pipe:0' "$work/fixed.log" || fail "fixed: no encode read painted frames"
first_last="$(ffmpeg -v error -i "$(find "$videos" -name '*.mp4' | head -1)" \
  -vf 'select=eq(n\,0)+eq(n\,24)' -vsync 0 -f framemd5 - | grep -v '^#' | cut -d, -f6 | sort -u | wc -l)"
[ "$first_last" = 2 ] || fail "fixed: the clip does not move"

music_seconds="$(run_job fitmusic "{\"imageDir\": \"$(json_text "$(win_path "$material/图片")")\",
  \"audioDir\": \"$(json_text "$(win_path "$material/音乐")")\",
  \"outputDir\": \"$(json_text "$(win_path "$videos")")\", \"plan\": \"fitMusic\", \"targetCount\": 1,
  \"encode\": {$encode, \"durMin\": 1.5, \"durMax\": 2, \"effectMode\": \"random\",
               \"transition\": \"fade\", \"transitionSec\": 0.4}}")"
awk -v d="$music_seconds" 'BEGIN { exit !(d > 5.8 && d < 6.3) }' ||
  fail "fitMusic: the video lasts $music_seconds s for a 6 s track"
grep -q "退回普通拼接" "$work/fitmusic.log" ||
  fail "fitMusic: ffmpeg 4.1 has no xfade, yet the fall-back to the plain join was not logged"

# The self-test over the same material, and the hardware check (no adapters under Wine).
"$wine" "$out/lumerra.exe" --selftest "$(win_path "$work/selftest.json")" \
  --img "$(win_path "$material/图片")" --audio "$(win_path "$material/音乐")" \
  --out "$(win_path "$work/自检 '丁'")" >"$work/selftest.log" 2>&1 || fail "--selftest exited with $?"
no_children "the self-test"
python3 - "$work/selftest.json" <<'PY' || fail "the self-test reported a failed step"
import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
bad = [s["name"] for s in steps[1:] if not s.get("ok") or s.get("produced", 0) < 1]
print("self-test steps:", ", ".join(s["name"] for s in steps))
sys.exit(1 if bad or len(steps) < 2 else 0)
PY
rm -f "$out/hwcheck.json"
"$wine" "$out/lumerra.exe" --hwcheck >"$work/hwcheck.log" 2>&1 || fail "--hwcheck exited with $?"
grep -q '"libx264"' "$out/hwcheck.json" || fail "--hwcheck did not fall back to libx264"
no_children "the hardware check"
echo "windows integration: runner, probes, fixed and fitMusic jobs, self-test and hardware check passed"
