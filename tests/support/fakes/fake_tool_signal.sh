#!/bin/sh
# Fake tool: ends by a signal instead of an exit code, as a crashing encoder does.
echo "about to crash" >&2
kill -SEGV $$
