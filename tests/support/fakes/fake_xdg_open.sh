#!/bin/sh
# Fake of the desktop's default handler: no browser or file manager exists where tests run.
# Appends "xdg-open <args>" to the file named by LUMERRA_FAKE_DESKTOP_LOG.
echo "xdg-open $*" >> "$LUMERRA_FAKE_DESKTOP_LOG"
