#!/bin/sh
# A fake ffmpeg for encoder detection: there is no GPU here, so which hardware encoders exist
# and which option groups work is set by the test through the environment.
#   FAKE_FFMPEG_ENCODERS         encoder names listed by -encoders on stdout (space-separated)
#   FAKE_FFMPEG_ENCODERS_STDERR  further names listed on stderr
#   FAKE_FFMPEG_PASS             test encodes that succeed: "name opt opt ...", separated by ";"
#   FAKE_FFMPEG_HANG             test encodes that never end (same form)
#   FAKE_FFMPEG_QUIET            test encodes that fail with exit 3 and no error text (same form)
#   FAKE_FFMPEG_CRASH            test encodes that end by a signal (same form)
#   FAKE_FFMPEG_HANG_SECONDS     how long a hang lasts (default 30)
#   FAKE_FFMPEG_ARGLOG           file that receives every call's arguments, one per line, then "--"
# Any other test encode fails with exit 1 and an error line naming the encoder.

if [ -n "$FAKE_FFMPEG_ARGLOG" ]; then
  for a in "$@"; do printf '%s\n' "$a"; done >> "$FAKE_FFMPEG_ARGLOG"
  echo "--" >> "$FAKE_FFMPEG_ARGLOG"
fi

listing_line() {
  printf ' V....D %-20s fake %s encoder (codec h264)\n' "$1" "$1"
}

for a in "$@"; do
  if [ "$a" = "-encoders" ]; then
    printf 'Encoders:\n V..... = Video\n A..... = Audio\n ------\n'
    for e in $FAKE_FFMPEG_ENCODERS; do listing_line "$e"; done
    for e in $FAKE_FFMPEG_ENCODERS_STDERR; do listing_line "$e" >&2; done
    printf ' A....D aac                  AAC (Advanced Audio Coding)\n'
    exit 0
  fi
done

# The encoder and its options: the arguments between "-c:v" and "-pix_fmt".
key=""
taking=0
for a in "$@"; do
  if [ "$a" = "-pix_fmt" ]; then taking=0; fi
  if [ "$taking" = 1 ]; then key="${key:+$key }$a"; fi
  if [ "$a" = "-c:v" ]; then taking=1; fi
done

listed_in() {
  old_ifs=$IFS
  IFS=';'
  for entry in $1; do
    if [ "$entry" = "$key" ]; then IFS=$old_ifs; return 0; fi
  done
  IFS=$old_ifs
  return 1
}

if listed_in "$FAKE_FFMPEG_PASS"; then exit 0; fi
if listed_in "$FAKE_FFMPEG_HANG"; then sleep "${FAKE_FFMPEG_HANG_SECONDS:-30}"; exit 0; fi
if listed_in "$FAKE_FFMPEG_QUIET"; then exit 3; fi
if listed_in "$FAKE_FFMPEG_CRASH"; then kill -KILL $$; fi
echo "[${key%% *} @ 0x0] fake: no such device for ${key%% *}" >&2
echo "Error initializing output stream 0:0 -- Error while opening encoder" >&2
exit 1
