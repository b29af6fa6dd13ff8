#!/bin/sh
# Fake of the desktop's default handler: no browser or file manager exists where tests run.
# Appends "xdg-open <args>" to the file named by LUMERRA_FAKE_DESKTOP_LOG, then stays for
# LUMERRA_FAKE_XDG_OPEN_STAY seconds (default 0; a player that was started) and appends
# "left", or exits at once with LUMERRA_FAKE_XDG_OPEN_EXIT (default 0; 3 is xdg-open's
# "nothing to open it with").
echo "xdg-open $*" >> "$LUMERRA_FAKE_DESKTOP_LOG"
if [ -n "$LUMERRA_FAKE_XDG_OPEN_STAY" ]; then
  sleep "$LUMERRA_FAKE_XDG_OPEN_STAY"
  echo "left" >> "$LUMERRA_FAKE_DESKTOP_LOG"
fi
exit "${LUMERRA_FAKE_XDG_OPEN_EXIT:-0}"
