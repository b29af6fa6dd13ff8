#!/bin/sh
# Fake tool: says it started, then hangs. Its last argument, a tiny number unique to the
# test, is added to the sleep so the helper process carries the marker too and a test can
# prove that the whole group is gone afterwards.
marker=0
for arg in "$@"; do
  case "$arg" in 0.[0-9]*) marker=$arg ;; esac
done
echo "started"
echo "waiting" >&2
sleep 60 "$marker"
