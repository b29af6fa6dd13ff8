#!/bin/sh
# Fake of gdbus: no file manager listens on a session bus where tests run. Appends
# "gdbus <args>" to the file named by LUMERRA_FAKE_DESKTOP_LOG and exits with
# LUMERRA_FAKE_GDBUS_EXIT (default 0, as if the file manager answered).
echo "gdbus $*" >> "$LUMERRA_FAKE_DESKTOP_LOG"
exit "${LUMERRA_FAKE_GDBUS_EXIT:-0}"
