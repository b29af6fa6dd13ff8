#!/bin/sh
# A fake lspci: no display adapter exists here, so the test sets what lspci -mm prints.
#   FAKE_LSPCI_OUTPUT  the text printed on stdout
#   FAKE_LSPCI_EXIT    the exit status (default 0)
#   FAKE_LSPCI_HANG    when set, never ends (until killed)
if [ -n "$FAKE_LSPCI_HANG" ]; then sleep 30; fi
printf '%s' "$FAKE_LSPCI_OUTPUT"
exit "${FAKE_LSPCI_EXIT:-0}"
